/*
 * Lets the LV2 shell call the global chooseResponse and responseOfSession with a HostedEffect:
 * each wrapper fetches the PluginEffect behind it, answers with a message when there is none, and
 * otherwise passes its arguments on.
 */
#include "lv2/ResponseChoice.h"

#include "core/settings/ImportLibrarySetup.h"
#include "foundation/Text.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/slots/SetupListUpdate.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"
#include "plugin/PluginEffect.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

namespace zorvan_lv2
{

namespace fs = std::filesystem;

ChosenResponse chooseResponse (
    const std::string& path, const std::string& dataFolder, const std::string& readOnlyReason, HostedEffect& effect)
{
    PluginEffect* plugin = effect.plugin ();
    if (plugin == nullptr)
    {
        ChosenResponse chosen;
        chosen.message = "the plug-in is not running";
        return chosen;
    }
    // The leading :: selects the global function, which takes the PluginEffect itself. A result
    // that is not done goes back unchanged, its message included.
    ChosenResponse chosen = ::chooseResponse (path, dataFolder, readOnlyReason, *plugin);
    if (!chosen.done)
        return chosen;
    // The import's report, but how a host that loads the plug-in later
    // reaches the program: here it is placed in the effect at once.
    std::vector<std::string> report;
    // rfind from position 0 matches only at the line's start, so a line with "reach it:" further
    // in is kept. Kept lines are moved out, which is why chosen.report is replaced below.
    for (std::string& line : chosen.report)
        if (line.rfind ("reach it:", 0) != 0)
            report.push_back (std::move (line));
    // Location 205 reads as program change 5 in bank 2; location 42 names no bank.
    const std::string bank = chosen.location >= 100 ? " in bank " + std::to_string (chosen.location / 100) : std::string ();
    report.push_back ("reach it: the Program control at location " + std::to_string (chosen.location)
        + ", or MIDI program change " + std::to_string (chosen.location % 100) + bank);
    chosen.report = std::move (report);
    return chosen;
}

SessionResponse responseOfSession (const SessionFile& file, const std::string& chunk, const std::string& dataFolder,
    const std::string& readOnlyReason, HostedEffect& effect)
{
    PluginEffect* plugin = effect.plugin ();
    if (plugin == nullptr)
    {
        // The chunk goes back as it came, so the caller still holds the session's state.
        SessionResponse session;
        session.chunk = chunk;
        session.message = "the plug-in is not running";
        return session;
    }
    return ::responseOfSession (file, chunk, dataFolder, readOnlyReason, *plugin);
}

} // namespace zorvan_lv2
