// Reads any bytes as a master setup text and writes the settings back into
// the document: reading must never crash, throw anything but Text, or
// leave a derived size out of its range. Inputs that name other files
// (REDIRECT, REDIRECTPARENTLEVEL, DATAPATH) are skipped, so that a run
// touches no file: the setup folder does not exist, so no log file,
// installer file or skin folder is found.
#include "core/settings/MasterSetupReader.h"
#include "core/settings/MasterSetupWriter.h"
#include "foundation/TextUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

uint32_t fixedClock () { return 123456; }

void check (bool condition)
{
    if (!condition)
        std::abort ();
}

bool namesAnotherFile (const std::string& text)
{
    std::string upper (text);
    for (char& c : upper)
        c = static_cast<char> (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return upper.find ("REDIRECT") != std::string::npos || upper.find ("DATAPATH") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::string text (reinterpret_cast<const char*> (data), size);
    text = text.substr (0, text.find ('\0'));
    if (text.empty () || text == "0" || namesAnotherFile (text))
        return 0;
    MasterSetupReading reading;
    try
    {
        reading = readMasterSetup (
            "/nonexistent-zorvan-fuzz/", "0", Text (std::string_view (text)), 2, 44100, CountedRef<FileStore> (), fixedClock);
    }
    catch (const Text&)
    {
        return 0; // unreadable XML: the engine would be dead
    }
    const MasterSetup& setup = reading.settings;
    check (isPowerOfTwo (setup.dspBufferSamples) && setup.dspBufferSamples >= 16);
    check (setup.workBufferSamples == 0 || isPowerOfTwo (setup.workBufferSamples));
    check (setup.fadeOutSamples % 512 == 0 && setup.fadeInSamples % 512 == 0);
    check (setup.fadeInSamples >= 0 && (setup.fadeOutSamples <= 0 || setup.fadeInSamples <= setup.fadeOutSamples));
    check (setup.alternativeDataPaths.size ()
        == static_cast<size_t> (setup.alternativeDataPathCount > 0 ? setup.alternativeDataPathCount : 1));
    for (const MidiLearnSlot& slot : setup.midiSlots)
        check (slot.controller <= 127);

    MidiControllerMap map;
    map.setSlots (setup.midiSlots);
    writeMasterSetup (*reading.document, setup, map);
    (void) reading.document->toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::no);
    return 0;
}
