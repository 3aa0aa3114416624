// Lv2Panel: the bundle's LV2 UI, the effect's own editor panel (the VST
// module's) embedded in the host's window. It drives the effect's editor
// through the binary interface as a VST host does: editorGetRect for the
// size, editorOpen with the host's parent window, editorIdle from the
// host's idle calls, editorClose when the host lets the UI go. The effect
// comes from the instance the host hands over (instance-access) and the
// module's PanelAccess table (data-access); the editor's child window is
// the UI's widget, and its size goes to the host through ui:resize.
// Controls, both ways (ControlPortSync decides):
// - a fader moved in the panel moves the effect, which reports the move as
//   automation; each idle writes the reports since the last one to the
//   host's control ports (so the host shows and records them), each value
//   noted first on both sides, so that neither the shell's run() nor this
//   UI takes the host's copy of it back as a move;
// - a port event that is the host's own move (its automation, its
//   controls) sets the effect's parameter, and the panel shows it.
// Threads: everything on the host's UI thread.
#pragma once

#include "lv2/PanelAccess.h"
#include "lv2/ui/ControlPortSync.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvan_lv2
{

class Lv2Panel
{
public:
    // [ui] Null (with the reason in `problem`) when the host gives no parent
    // window, no instance or no data access, or the effect has no editor,
    // has it open in another UI already or cannot open it there.
    static std::unique_ptr<Lv2Panel> create (LV2UI_Write_Function write, LV2UI_Controller controller,
        const LV2_Feature* const* features, LV2UI_Widget* widget, std::string& problem);
    ~Lv2Panel (); // [ui] closes the editor
    Lv2Panel (const Lv2Panel&) = delete;
    Lv2Panel& operator= (const Lv2Panel&) = delete;

    // [ui] The host's port event (format 0: a control port's float).
    void portEvent (uint32_t port, uint32_t bufferBytes, uint32_t format, const void* buffer);
    // [ui] The host's idle call: the editor's idle, then the effect's moves
    // to the host's ports. 0 while the panel is shown.
    int idle ();

    uint64_t windowId () const { return window; }
    int32_t width () const { return panelWidth; }
    int32_t height () const { return panelHeight; }

private:
    Lv2Panel (LV2UI_Write_Function write, LV2UI_Controller controller, LV2_Handle instance, const PanelAccess& access,
        vst::Effect& effect);
    static std::array<uint32_t, ControlPortSync::parameterCount> reportCounts (const PanelAccess& access, LV2_Handle instance);
    void writeEffectMoves ();

    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2_Handle instance;
    const PanelAccess& access;
    vst::Effect& effect;
    bool opened = false; // the editor is open in the host's window
    uint64_t window = 0; // the editor's child window: our widget
    int32_t panelWidth = 0;
    int32_t panelHeight = 0;
    ControlPortSync portSync; // which reports to write, which port events to take
};

} // namespace zorvan_lv2
