/*
 * Turns an import's result into panel notices and one log line. The helpers in the unnamed
 * namespace word the gain, the playing data and the MIDI route for both kinds of text, so the two
 * agree. Notices pass their variable text through lcdTextOf, while the log line keeps its strings
 * as they are.
 */
#include "plugin/ResponseWords.h"

#include "editor/ResponseNames.h"

#include <cmath>
#include <cstdio>

namespace
{

std::string decibels (double value)
{
    char text[32];
    const double shown = std::round (value * 10.0) / 10.0;
    // Rounding first catches a tiny negative gain: -0.04 becomes -0.0, which equals 0.0 and is
    // replaced, so the text reads "+0.0 dB" instead of "-0.0 dB".
    std::snprintf (text, sizeof text, "%+.1f dB", shown == 0.0 ? 0.0 : shown);
    return text;
}

// "stereo, 2.500 s, gain -12.3 dB"
std::string howItPlays (const ImportResult& result)
{
    return result.layout + ", " + result.lengthText + ", gain " + decibels (result.level.gainDb);
}

std::string reachedBy (int32_t location)
{
    // Location 207 gives program change 7 in bank 2; below 100 no bank is named.
    std::string text = "MIDI program change " + std::to_string (location % 100);
    if (location >= 100)
        text += " in bank " + std::to_string (location / 100);
    return text;
}

} // namespace

PanelNotice loadingNotice (const std::string& shownName) { return {Text ("LOADING ") + lcdTextOf (shownName), Text ("")}; }

PanelNotice auditionNotice (const ChosenResponse& chosen, const std::string& shownName)
{
    return {lcdTextOf (shownName), lcdTextOf (howItPlays (chosen.result) + "; KEEP adds it")};
}

PanelNotice keptNotice (const ChosenResponse& chosen)
{
    const std::string where = std::to_string (chosen.location) + ": \"" + chosen.name + "\"";
    if (chosen.reused)
        return {lcdTextOf ("ALREADY AT " + where), lcdTextOf ("the library held it: nothing written; " + reachedBy (chosen.location))};
    return {lcdTextOf ("KEPT AT " + where), lcdTextOf (howItPlays (chosen.result) + "; " + reachedBy (chosen.location))};
}

PanelNotice refusalNotice (const std::string& verb, const std::string& shownName, const std::string& message,
                           const std::string& path)
{
    std::string reason = message;
    // Only a path at the very start and followed by ": " is cut: "/a/Hall.wav: no data" leaves "no
    // data". Without the empty check, a message that starts with ": " would lose those two
    // characters.
    if (! path.empty() && reason.rfind (path + ": ", 0) == 0)
        reason.erase (0, path.size() + 2); // the file is named on the first line
    return {lcdTextOf (verb + ": " + shownName), lcdTextOf (reason)};
}

std::string responseLogLine (const ChosenResponse& chosen, const std::string& path)
{
    if (! chosen.done)
        return "response " + path + ": refused: " + chosen.message;
    const ImportResult& result = chosen.result;
    std::string line = "response " + path + ": ";
    // The audition flag is tested first, so a tried file shows no location even if reused is set.
    line += chosen.audition ? std::string ("tried (not in the library's list)")
                            : (chosen.reused ? "the program at location " : "kept at location ") + std::to_string (chosen.location);
    line += ", \"" + chosen.name + "\", " + howItPlays (result) + ", " + result.fileFormat + ", " + std::to_string (result.channels)
            + (result.channels == 1 ? " channel, " : " channels, ") + std::to_string (result.fileRateHz) + " Hz";
    if (! result.copyNote.empty())
        line += " (" + result.copyNote + ")";
    if (! chosen.copyName.empty())
        line += ", copy " + chosen.copyName;
    return line;
}
