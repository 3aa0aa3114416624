// FileChooserRequest: what a desktop file chooser is asked for: a title,
// the folder it starts in, the file types it offers first (by extension,
// in any case), and the window it belongs to. DesktopChooser names the
// desktop's choosers this platform drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui
{

struct FileChooserRequest
{
    std::string title; // UTF-8
    std::string startFolder; // a native path; empty: the chooser's own choice
    std::string filterName; // the name of the file types offered first
    std::vector<std::string> extensions; // without the dot ("wav"); any case matches
    uint64_t parentWindow = 0; // the X window the dialog belongs to; 0 none

    // The glob patterns of the extensions in lower and upper case
    // ("*.wav", "*.WAV"): the choosers' filters match case by case.
    std::vector<std::string> patterns () const;
};

enum class DesktopChooser
{
    portal, // the XDG desktop portal's FileChooser over D-Bus
    zenity, // the GTK dialog program
    kdialog, // the KDE dialog program
};

} // namespace gui
