// Helpers of the boot and state-chunk tests: a setup folder with a setup
// list, programs and a vector, a core built on it, and the boot run step by
// step or at once.
#pragma once

#include "core/processing/ProcessingCore.h"
#include "tests/core/processing/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

class BootTestAccess
{
public:
    static EnginePlayer& player (ProcessingCore& core, int16_t slot) { return *core.slots[static_cast<size_t> (slot)].player; }
    static EnvelopeFollowerModule& meter (ProcessingCore& core, int32_t index)
    {
        return *core.meterFollowers[static_cast<size_t> (index)];
    }
    static const MasterSetup& settings (ProcessingCore& core) { return core.setup; }
    static const ProgramRates& rates (ProcessingCore& core) { return core.rates; }
    static const Text& deviceText (ProcessingCore& core) { return core.deviceText; }
    static int32_t configuredDspBuffer (ProcessingCore& core) { return core.setup.configuredDspBufferSamples; }
    static EventLock& loaderLock (ProcessingCore& core) { return core.loaderLock; }
};

namespace boot_testing
{

using core_testing::key;
using core_testing::kernelSlot;
using core_testing::program;
using core_testing::tag;

// One entry of a setup list.
inline std::string listEntry (int sequence, const std::string& fileName, bool load = false)
{
    return tag ("PROGRAM", tag ("SEQUENCE", std::to_string (sequence)) + tag ("FILENAME", fileName)
                               + (load ? tag ("LOAD", "1") : std::string()));
}

inline std::string setupList (const std::vector<std::string>& entries)
{
    std::string body;
    for (const auto& entry : entries)
        body += entry;
    return tag ("SETUP", body);
}

// A program whose first kernel slot plays v.wav, with the mix controls.
inline std::string mixProgram (const std::string& name, const std::string& extra = "")
{
    return program (name, tag ("MIX1", "0.5") + tag ("MIX2", "0.25") + tag ("MIX3", "0.75") + extra + kernelSlot (1));
}

// The keys every boot folder has; OTIMED is given so that no diagnostic runs
// unless a test takes it out. (A value of exactly "0" counts as absent.)
inline std::string baseKeys (bool withTimedVariant = true)
{
    return (withTimedVariant ? key ("OTIMED", "3") : std::string()) + key ("DL", "7") + key ("PROGRAMSUBPATH", "programs/") + key ("VECTORSUBPATH", "vectors/")
           + key ("SETUPSUBPATH", "setups/") + key ("SETUPROMNAME", "List.xml") + key ("SCANBOOT", " 0 ")
           + key ("HDIMMAX", "2") + key ("HDIM", "2") + key ("DSPBUFFER", "1024");
}

// A setup folder with the list List.xml: INIT (location 0) and SECOND
// (location 1), the programs and the vector they play.
struct BootFolder
{
    core_testing::CoreFolder folder;
    core_testing::CoreParts parts;

    explicit BootFolder (const std::string& keys = baseKeys(), const std::string& list = defaultList())
    {
        parts.store = CountedRef<FileStore>();
        folder.writeSetup (keys);
        folder.write ("vectors/v.wav", core_testing::waveBytes (64));
        folder.write ("programs/INIT.xml", mixProgram ("Init"));
        folder.write ("programs/SECOND.xml", mixProgram ("Second"));
        if (! list.empty())
            folder.write ("setups/List.xml", list);
    }
    ~BootFolder()
    {
        initLog (0);
        setLogFolder (Text (""));
    }
    BootFolder (const BootFolder&) = delete;
    BootFolder& operator= (const BootFolder&) = delete;

    static std::string defaultList() { return setupList ({listEntry (0, "INIT.xml"), listEntry (1, "SECOND.xml")}); }

    CountedRef<ProcessingCore> makeCore (int32_t rate = 44100) const
    {
        return core_testing::makeCore (folder, parts, rate);
    }
    std::string path (const std::string& relative) const { return folder.temp.file (relative); }
    bool exists (const std::string& relative) const { return std::filesystem::exists (path (relative)); }
    std::string read (const std::string& relative) const { return folder.temp.readFile (relative); }
    std::vector<std::string> log() const { return core_testing::logTexts (folder.log()); }
    bool logged (const std::string& start) const
    {
        for (const std::string& text : log())
            if (text.rfind (start, 0) == 0)
                return true;
        return false;
    }
};

// One call's outputs.
struct StepResult
{
    bool result = false;
    int32_t step = -1;
    std::string status;
    bool first = false;
    bool late = false;
};

inline StepResult bootOnce (ProcessingCore& core, bool all)
{
    StepResult r;
    Text status ("unchanged");
    r.result = core.bootStep (all, r.step, status, r.first, r.late);
    r.status = status.toStdString();
    return r;
}

// A key's value in a setup file's text, trimmed; "" when absent.
inline std::string savedKey (const std::string& fileText, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t start = fileText.find (open);
    if (start == std::string::npos)
        return "";
    const size_t from = start + open.size();
    const size_t end = fileText.find ("</" + name + ">", from);
    std::string value = fileText.substr (from, end - from);
    const size_t first = value.find_first_not_of (' ');
    const size_t last = value.find_last_not_of (' ');
    return first == std::string::npos ? std::string() : value.substr (first, last - first + 1);
}

// The chunk a core hands out, as bytes with the terminating zero.
inline std::string chunkBytes (ProcessingCore& core)
{
    const char* text = nullptr;
    const int32_t length = core.getChunk (text);
    if (text == nullptr || length <= 0)
        return std::string();
    return std::string (text, static_cast<size_t> (length));
}

} // namespace boot_testing
