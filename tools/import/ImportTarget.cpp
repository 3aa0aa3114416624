#include "tools/import/ImportTarget.h"

#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace import_tool
{

namespace
{

std::string withSlash (std::string folder)
{
    if (folder.empty () || folder.back () != '/')
        folder += '/';
    return folder;
}

double realOption (const std::string& option, std::string_view text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data (), text.data () + text.size (), value);
    if (error != std::errc () || end != text.data () + text.size () || !std::isfinite (value))
        throw Text (std::string_view (option + " " + std::string (text) + ": expected a number"));
    return value;
}

// Keys that would point the copy's library away from its own folder.
constexpr const char* keysOfAnotherLibrary[] = { "DATAPATH", "ALTERNATIVEDATAPATH", "REDIRECT", "REDIRECTPARENTLEVEL" };

void removeKeys (XmlNode& section)
{
    for (int32_t i = section.childCount () - 1; i >= 0; --i)
    {
        XmlNode& child = *section.child (i);
        const Text name = child.text ().trim ().upper ();
        bool drop = false;
        for (const char* key : keysOfAnotherLibrary)
            drop = drop || name == key;
        if (drop)
            section.detachChild (i);
        else if (name.view ().starts_with ("SETUP"))
            removeKeys (child);
    }
}

} // namespace

const char* const shapingOptionsHelp
    = "  --predelay MS      silence before the response (default 0)\n"
      "  --start MS         skip the response's first milliseconds\n"
      "  --length S         play S seconds of it (default: all of it)\n"
      "  --fade-out S       fade its last S seconds out, linearly, to silence\n"
      "  --gain DB          on top of the level (default 0)\n"
      "  --dry DB           the input beside it, in dB, at most 0 (default: no input, fader DRY at the bottom)\n"
      "  --no-normalise     keep the file's own level (by default the gain makes pink noise at -18 dBFS RMS\n"
      "                     come out at its own loudness, its peak below -1 dBFS)\n";

std::string installedPluginFolder ()
{
    const char* home = std::getenv ("HOME");
    return withSlash (std::string (home != nullptr ? home : "")) + ".vst/";
}

TemporaryLibrary::TemporaryLibrary (const std::string& pluginFolder)
{
    const std::string setupPath = withSlash (pluginFolder) + "ZORVAN2.XML";
    std::string text;
    if (!os::readWholeFile (setupPath, text))
        throw Text (std::string_view (setupPath + ": cannot be read"));
    XmlDocument document;
    XmlNode* root = nullptr;
    try
    {
        root = document.parseText (Text (std::string_view (text)));
    }
    catch (const Text& error)
    {
        throw Text (std::string_view (setupPath + ": not readable (" + error.toStdString () + ")"));
    }
    XmlNode* master = root != nullptr ? root->findChild ("MASTER") : nullptr;
    if (master == nullptr)
        throw Text (std::string_view (setupPath + ": no MASTER section"));
    removeKeys (*master);

    const char* base = std::getenv ("TMPDIR");
    std::string pattern = withSlash (base != nullptr && *base != '\0' ? base : "/tmp") + "zorvan-ir-XXXXXX";
    if (::mkdtemp (pattern.data ()) == nullptr)
        throw Text (std::string_view ("cannot make a temporary folder in " + withSlash (base != nullptr ? base : "/tmp")));
    path = withSlash (pattern);
    const Text body = document.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::no);
    if (!writeXmlFile (Text (std::string_view (path + "ZORVAN2.XML")), body))
        throw Text (std::string_view (path + "ZORVAN2.XML: cannot be written"));
    importLibrary = libraryOfFolder (path, SetupLog::off);
    for (const Text& sub : { importLibrary.programSubPath, importLibrary.vectorSubPath, importLibrary.setupSubPath })
    {
        std::error_code error;
        std::filesystem::create_directories (os::latin1ToUtf8 ((importLibrary.dataFolder + sub).view ()), error);
    }
}

TemporaryLibrary::~TemporaryLibrary ()
{
    std::error_code error;
    if (!path.empty ())
        std::filesystem::remove_all (path, error);
}

bool parseShapingOption (int argc, char** argv, int& i, ImportRequest& request)
{
    const std::string option = argv[i];
    const auto value = [&] () -> std::string_view
    {
        if (i + 1 >= argc)
            throw Text (std::string_view (option + ": needs a value"));
        return argv[++i];
    };
    if (option == "--predelay")
        request.predelayMs = realOption (option, value ());
    else if (option == "--start")
        request.startMs = realOption (option, value ());
    else if (option == "--length")
        request.lengthSeconds = realOption (option, value ());
    else if (option == "--fade-out")
        request.fadeOutSeconds = realOption (option, value ());
    else if (option == "--gain")
        request.gainDb = realOption (option, value ());
    else if (option == "--dry")
        request.dryDb = realOption (option, value ());
    else if (option == "--no-normalise" || option == "--no-normalize")
        request.normalise = false;
    else
        return false;
    return true;
}

} // namespace import_tool
