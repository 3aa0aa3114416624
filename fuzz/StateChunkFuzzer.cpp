// Hands any bytes, as a host's state chunk (pointer and length), to a one-
// and a three-engine rack whose engines play gain-pad programs from a setup
// folder made here. Afterwards a command exchange must still complete,
// every engine's location must lie inside its library, the state must be
// either unchanged (the chunk the rack saves is the one it saved before) or
// the input's whole (the input passes the state check and the first engine
// plays its selection), and the chunk the rack saves must load again and
// then save itself. The racks are built once
// and reused, and a saved text is loaded back only when it differs from the
// last one that was: most inputs are refused and leave the saved text as it
// was, and a loaded text is a whole program load per engine (the target ran
// at a few inputs a second under ASan when it reloaded every save).
#include "core/processing/ProcessingCore.h"
#include "core/processing/StateTextCheck.h"
#include "core/properties/PropertyIds.h"
#include "core/rack/EngineRack.h"
#include "foundation/DebugLog.h"
#include "library/slots/FileSystemManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace
{

void check (bool condition)
{
    if (! condition)
        std::abort();
}

std::string tag (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

void writeFile (const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories (path.parent_path());
    std::ofstream (path, std::ios::binary) << text;
}

std::string padProgram (const std::string& name, const std::string& decibels)
{
    return tag ("PROGRAM", tag ("NAME", name) + tag ("A1", tag ("CONTROL", tag ("GAINPADFACTOR", decibels))));
}

// A setup folder: two gain-pad programs in the list, one section per engine.
std::string makeSetupFolder()
{
    char pattern[] = "/tmp/zorvan-fuzz-chunk-XXXXXX";
    const char* made = mkdtemp (pattern);
    check (made != nullptr);
    const std::filesystem::path folder (made);
    const std::string keys = tag ("PROGRAMSUBPATH", "programs/") + tag ("VECTORSUBPATH", "vectors/")
                             + tag ("SETUPSUBPATH", "setups/") + tag ("SETUPROMNAME", "List.xml")
                             + tag ("SCANBOOT", " 0 ") + tag ("HDIMMAX", "2") + tag ("HDIM", "2")
                             + tag ("DSPBUFFER", "64") + tag ("OTIMED", "3") + tag ("HOSTBUFFER", "64")
                             // Small delay rings: a load, and each batch step
                             // leaving standby, copies and clears them whole.
                             + tag ("WORKBUFFER", "512")
                             + tag ("FADEOUTBYPASS", " 0 ") + tag ("FADEINBYPASS", " 0 "); // no audio runs: no fade to wait for
    writeFile (folder / "ZORVAN2.XML", tag ("MASTER", keys));
    writeFile (folder / "programs/INIT.xml", padProgram ("Init", "-6"));
    writeFile (folder / "programs/SECOND.xml", padProgram ("Second", "-12"));
    const std::string list = tag ("SETUP", tag ("PROGRAM", tag ("SEQUENCE", " 0 ") + tag ("FILENAME", "INIT.xml"))
                                               + tag ("PROGRAM", tag ("SEQUENCE", "1") + tag ("FILENAME", "SECOND.xml")));
    writeFile (folder / "setups/List.xml", list);
    return folder.string() + "/";
}

std::string savedChunk (EngineRack& rack);

// A rack, its chunk as it saves it now, and the last saved text that was
// loaded back into it.
struct CheckedRack
{
    std::unique_ptr<EngineRack> rack;
    std::string saved;
    std::string lastReloaded;
};

struct Racks
{
    std::string folder = makeSetupFolder();
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CheckedRack one;
    CheckedRack three;

    Racks()
    {
        initLog (0);
        EngineArguments arguments;
        arguments.pool = pool;
        arguments.setupFolder = Text (folder.c_str());
        arguments.blinkClock = makeCounted<BlinkClock>();
        arguments.registry = makeCounted<SharedBufferRegistry> (pool);
        one.rack = std::make_unique<EngineRack> (arguments);
        three.rack = std::make_unique<EngineRack> (arguments);
        three.rack->addEngine (arguments);
        three.rack->addEngine (arguments);
        for (CheckedRack* checked : {&one, &three})
        {
            checked->rack->setBool (PropertyIds::bootStep, true, nullptr);
            checked->saved = savedChunk (*checked->rack);
        }
    }
    ~Racks()
    {
        one.rack.reset();
        three.rack.reset();
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
    Racks (const Racks&) = delete;
    Racks& operator= (const Racks&) = delete;
};

std::string reloadAndSave (EngineRack& rack, const std::string& text)
{
    rack.loadChunk (text.data(), static_cast<int32_t> (text.size()));
    const char* saved = nullptr;
    const int32_t savedLength = rack.saveChunk (&saved);
    check (savedLength >= 0 && (savedLength == 0 || saved != nullptr));
    return savedLength > 0 ? std::string (saved, static_cast<size_t> (savedLength)) : std::string();
}

std::string savedChunk (EngineRack& rack)
{
    const char* saved = nullptr;
    const int32_t savedLength = rack.saveChunk (&saved);
    return savedLength > 0 && saved != nullptr ? std::string (saved, static_cast<size_t> (savedLength)) : std::string();
}

// The input as the rack reads it: up to its length or its first zero byte.
Text inputText (const char* bytes, int32_t length)
{
    const std::string_view view (bytes, static_cast<size_t> (length));
    return Text (view.substr (0, view.find ('\0')));
}

// One save per input: the chunk before the input is the one saved after
// the previous input (a save changes nothing that a save shows).
void exercise (CheckedRack& checked, const char* bytes, int32_t length)
{
    EngineRack& rack = *checked.rack;
    rack.loadChunk (bytes, length);
    const char* saved = nullptr;
    const int32_t savedLength = rack.saveChunk (&saved);
    check (savedLength >= 0 && (savedLength == 0 || saved != nullptr));
    std::string copy = savedLength > 0 ? std::string (saved, static_cast<size_t> (savedLength)) : std::string();
    const Text input = inputText (bytes, length);
    if (copy != checked.saved && input.trim() != "NOCHUNK") // "NOCHUNK" only marks a selection
    {
        // Taken: the whole input passed the check, and the first engine
        // plays its selection.
        check (whyStateTextIsRefused (input).isEmpty());
        XmlDocument document;
        const XmlNode* setup = document.parseText (input)->findChild (Text ("SETUP"));
        check (rack.core (0)->currentLocation() == setup->getIntOr (Text ("SELECTEDPROGRAM"), 0));
    }
    (void) rack.getBool (PropertyIds::batchStep, nullptr); // an exchange completes
    for (int32_t e = 0; e < rack.count(); ++e)
    {
        const CountedRef<ProcessingCore> core = rack.core (e);
        check (core->currentLocation() >= 0
               && static_cast<uint32_t> (core->currentLocation()) < FileSystemManager::maxSlotCount);
    }
    if (savedLength > 0)
    {
        if (copy != checked.lastReloaded)
        {
            // Taken: the rack saves the same text again, at the latest after
            // one more round. The first save of a damaged program can still
            // carry elements the lenient reader left in odd places (a section
            // copied into another); the text saved after loading it once more
            // is the settled form.
            std::string again = reloadAndSave (rack, copy);
            if (again != copy)
            {
                std::string settled = reloadAndSave (rack, again);
                check (settled == again);
                copy = std::move (again);
            }
            checked.lastReloaded = copy;
        }
    }
    checked.saved = std::move (copy);
}

} // namespace

// Freed blocks wait in a smaller quarantine (the default keeps 256 MB).
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Racks racks;
    if (size > (1u << 20))
        return 0;
    const auto* bytes = reinterpret_cast<const char*> (data);
    exercise (racks.one, bytes, static_cast<int32_t> (size));
    exercise (racks.three, bytes, static_cast<int32_t> (size));
    return 0;
}
