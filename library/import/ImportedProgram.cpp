#include "library/import/ImportedProgram.h"

#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace
{

std::string programLeaf (const char* name, const std::string& value)
{
    return std::string ("<") + name + ">" + value + "</" + name + ">";
}
std::string programLeaf (const char* name, const Text& value) { return programLeaf (name, value.toStdString ()); }
std::string programLeaf (const char* name, int64_t value) { return programLeaf (name, std::to_string (value)); }

// The shortest text that reads back as the same double, in the C locale.
std::string shortestNumber (double value)
{
    char text[32];
    const auto result = std::to_chars (text, text + sizeof text, value);
    return std::string (text, result.ptr);
}

// Six significant digits, as a save writes numbers ("%G"): a value the
// program's own save writes back unchanged.
std::string savedNumber (double value)
{
    if (value == 0.0)
        return "0"; // never "-0"
    char text[32];
    const auto result = std::to_chars (text, text + sizeof text, value, std::chars_format::general, 6);
    return std::string (text, result.ptr);
}

// A fader at a gain in dB: its mix value, -1..1 for gain 0..1.
double faderValueOfGain (std::optional<double> gainDb) { return gainDb ? 2.0 * std::pow (10.0, *gainDb / 20.0) - 1.0 : -1.0; }

// A fader named by a program parameter: its value shows the gain of its
// mix control, (MIXn + 1) / 2, in dB ("Db(a)" maps -192.64..0 dB onto
// -1..1); the bar covers the last 60 dB.
std::string faderParameterSection (int32_t fader, const char* label)
{
    const std::string tag = "PRM" + std::to_string (fader);
    return programLeaf (tag.c_str (),
        programLeaf ("PRELABEL", int64_t { fader }) + programLeaf ("LABEL", std::string (label))
            + programLeaf ("UNIT", std::string ("dB"))
            + programLeaf ("MINVALUE", shortestNumber (ImportedProgramSettings::silentDb))
            + programLeaf ("MAXVALUE", std::string ("0")) + programLeaf ("BARMINVALUE", std::string ("-60"))
            + programLeaf ("BARMAXVALUE", std::string ("0")) + programLeaf ("A", "MIX" + std::to_string (fader))
            + programLeaf ("FUN", std::string ("Db(a)")));
}

std::string fileElementSection (const ImportedFile& file, const ImportedProgramSettings& settings)
{
    std::string element = programLeaf ("FILENAME", file.fileName);
    if (file.picksChannels ())
        element += programLeaf ("CHANNELS", std::to_string (file.leftChannel) + " " + std::to_string (file.rightChannel));
    if (settings.startMicros > 0)
        element += programLeaf ("START", settings.startMicros);
    if (settings.predelayMicros > 0)
        element += programLeaf ("PREDELAY", settings.predelayMicros);
    return programLeaf ("ELEMENT", element);
}

// No time-domain head (OT1 of length 0): the whole kernel in the FFT
// stages (OT2), no liquid smoothing, the level on MIX1. Several files of
// one slot sound together (no vector source).
std::string kernelSlotSection (int32_t n, const ImportedSlot& slot, const ImportedProgramSettings& settings)
{
    const std::string stages = programLeaf ("OT1", programLeaf ("FADEOUT", int64_t { 0 }) + programLeaf ("LENGTH", int64_t { 0 }))
        + programLeaf ("OT2", programLeaf ("FADEOUT", settings.fadeOutMicros) + programLeaf ("LENGTH", settings.lengthMicros));
    std::string files;
    for (const ImportedFile& file : slot.files)
        files += fileElementSection (file, settings);
    const std::string element = programLeaf ("ELEMENT",
        programLeaf ("VECTOR", programLeaf ("COMMON", programLeaf ("LIQUIDSOURCE", std::string ("OFF")) + stages) + files)
            + programLeaf ("CONTROL", programLeaf ("GAINSOURCE", std::string ("MIX1"))));
    const std::string tag = "H" + std::to_string (n);
    return programLeaf (tag.c_str (), (slot.swapsInputs ? programLeaf ("SWAPINPUTS", int64_t { 1 }) : std::string ()) + element);
}

} // namespace

Text importedProgramText (const ImportedProgramSettings& settings)
{
    static const char* const categoryTags[3] = { "CATEGORY", "SUBCATEGORY1", "SUBCATEGORY2" };
    std::string children = programLeaf ("NAME", settings.name);
    for (size_t level = 0; level < 3 && !settings.categories[level].isEmpty (); ++level)
        children += programLeaf (categoryTags[level], settings.categories[level]);
    children += programLeaf ("DESCRIPTION", settings.description);
    children += programLeaf ("MIX1", std::string ("1"));
    children += programLeaf ("MIX2", savedNumber (faderValueOfGain (settings.dryDb)));
    // Gain in and out at 0 dB: absent, they would keep the previous program's.
    children += programLeaf ("GAININ", std::string ("0")) + programLeaf ("GAINOUT", std::string ("0"));
    children += programLeaf ("GAINPADOUT", savedNumber (settings.outputGainDb));
    children += programLeaf ("ALIGNOFFSET", settings.alignOffsetMicros);
    children += programLeaf ("GAINDRYFACTOR", std::string ("0")) + programLeaf ("GAINDRYSOURCE", std::string ("MIX2"));
    children += programLeaf ("DISPLAY", faderParameterSection (1, "Level") + faderParameterSection (2, "Dry"));
    for (size_t s = 0; s < settings.slots.size (); ++s)
        children += kernelSlotSection (static_cast<int32_t> (s + 1), settings.slots[s], settings);

    XmlDocument document;
    document.parseText (Text (std::string_view (programLeaf ("PROGRAM", children))));
    const Text body = document.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::no);
    return Text (xmlDeclaration) + "\r\n" + xmlGeneratorLine + body;
}
