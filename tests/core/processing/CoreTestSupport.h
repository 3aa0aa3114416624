// Helpers of the processing-core tests: a setup folder written by the test
// and a core built on it, the debug log the core writes there, engine rows
// 18 to 25 that fail, throw or share on command, and access to the core's
// private state.
#pragma once

#include "convolution/engine/EngineVariant.h"
#include "core/processing/ProcessingCore.h"
#include "foundation/DebugLog.h"
#include "library/packages/PackageWriter.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ProcessingCoreTestAccess
{
public:
    using Job = ProcessingCore::Job;

    // Engine work as the core's own operations do it (loader lock, standby,
    // job lock, install); the core stays in standby.
    static bool withEngines (ProcessingCore& core, const std::function<bool()>& work)
    {
        return core.withEnginesReserved (ProcessingCore::Standby::keep, work);
    }
    // Runs inside every later engine work, with the engines reserved (loader
    // and job locks held, the core in standby), before the work itself.
    static void setEngineWorkHook (ProcessingCore& core, std::function<void()> hook)
    {
        core.engineWorkHook = std::move (hook);
    }
    static void setChunkSaveHook (ProcessingCore& core, std::function<void()> hook)
    {
        core.chunkSaveHook = std::move (hook);
    }
    static EngineLayout& next (ProcessingCore& core) { return core.next; }
    static const EngineLayout& live (ProcessingCore& core) { return core.live; }
    static const ProgramRates& rates (ProcessingCore& core) { return core.rates; }
    static RingPositions& rings (ProcessingCore& core) { return core.rings; }
    static const RampTables& slowRamp (ProcessingCore& core) { return core.slowRamp; }
    static const RampTables& fastRamp (ProcessingCore& core) { return core.fastRamp; }
    static const double* rampFirst (ProcessingCore& core) { return core.rampFirst; }
    static const double* rampSecond (ProcessingCore& core) { return core.rampSecond; }
    static PlayerSlot& slot (ProcessingCore& core, int16_t index) { return core.slots[static_cast<size_t> (index)]; }
    static const SharedWorkBuffer& shared (ProcessingCore& core, int16_t index)
    {
        return core.sharedBuffers[static_cast<size_t> (index)];
    }
    static EventLock& processLock (ProcessingCore& core) { return core.processLock; }
    static EventLock& jobLock (ProcessingCore& core) { return core.jobLock; }
    // Waits until the kernels the real-time ticks handed to the kernel-mix
    // worker are written and handed to the players (a host's period gives
    // the worker that time; blocks run back to back may outrun it).
    static void finishKernelWrites (ProcessingCore& core)
    {
        if (core.isDead())
            return;
        core.lockBoth();
        core.unlockBoth();
    }
    static int64_t jobsRun (ProcessingCore& core) { return core.jobsRun.load(); }
    static void postJob (ProcessingCore& core, Job job, int16_t slot) { core.postJob (job, slot); }
    static void setBaseLatency (ProcessingCore& core, int32_t samples) { core.baseLatencySamples = samples; }
    static bool hasFadeTables (ProcessingCore& core)
    {
        return ! core.fadeOutTable.isEmpty() || ! core.fadeInTable.isEmpty() || core.fadeBypassResult != nullptr
               || core.fadeProcessResult != nullptr;
    }
    static const PoolBuffer& fadeOutTable (ProcessingCore& core) { return core.fadeOutTable; }
    static const PoolBuffer& fadeInTable (ProcessingCore& core) { return core.fadeInTable; }
    static int32_t workBuffer (ProcessingCore& core) { return core.setup.workBufferSamples; }
    static void leaveStandby (ProcessingCore& core) { core.standbyOn.set (0); }
    // What the loader marks for a program read out of an archive package.
    static void setCameFromArchive (ProcessingCore& core, bool on) { core.cameFromArchive = on; }
    static void markStarted (ProcessingCore& core) { core.notStarted.set (0); }
    // The audio path's marks: a finished block, an overflow set at a clock time.
    static void markBlockFinished (ProcessingCore& core) { core.processedFlag.store (true); }
    static void setOverflowAt (ProcessingCore& core, uint64_t clockMicros)
    {
        core.overflowSinceMicros.store (clockMicros);
        core.overflowFlag.set (1);
    }
    static bool overflowFlag (ProcessingCore& core) { return core.overflowFlag.get() != 0; }
    static EnvelopeFollowerModule& meterFollower (ProcessingCore& core, int32_t meter)
    {
        return *core.meterFollowers[static_cast<size_t> (meter)];
    }
    static const PoolBuffer& sideChain (ProcessingCore& core, int32_t channel)
    {
        return core.sideChain[static_cast<size_t> (channel)];
    }
    static void setChunkChanged (ProcessingCore& core, bool value) { core.chunkChanged.store (value); }
};

namespace core_testing
{

inline std::string key (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

// A setup folder; the core's data path and log folder.
struct CoreFolder
{
    testing_support::TempFolder temp;

    std::string path() const { return temp.withSlash(); }
    void write (const std::string& relativePath, const std::string& contents) const
    {
        std::filesystem::create_directories (std::filesystem::path (temp.file (relativePath)).parent_path());
        temp.writeFile (relativePath, contents);
    }
    // ZORVAN2.XML with MASTER holding the keys.
    void writeSetup (const std::string& keys) const { write ("ZORVAN2.XML", "<MASTER>" + keys + "</MASTER>"); }
    std::string log() const
    {
        return std::filesystem::exists (temp.file (logFileName)) ? temp.readFile (logFileName) : std::string();
    }
    bool logHolds (const std::string& line) const { return log().find (line) != std::string::npos; }
};

// What the rack gives a core.
struct CoreParts
{
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<BlinkClock> blinkClock = makeCounted<BlinkClock>();
    CountedRef<SharedBufferRegistry> registry = makeCounted<SharedBufferRegistry> (pool);
    CountedRef<SlotTable> slotTable = makeCounted<SlotTable> (pool);
    CountedRef<FileStore> store = makeCounted<FileStore> (pool);
};

// The cores of these tests keep FFTW's first plans: outputs compare to the
// bit, and no measuring thread runs beside the suite.
inline void withoutFftWisdom() { ProcessingCore::setFftWisdomUse (false); }

inline CountedRef<ProcessingCore> makeCore (const CoreFolder& folder, const CoreParts& parts = {}, int32_t rate = 44100)
{
    withoutFftWisdom();
    return makeCounted<ProcessingCore> (parts.pool, Text (folder.path().c_str()), rate, parts.blinkClock, "0",
                                        parts.store, "0", parts.registry, int16_t (1), parts.slotTable);
}

// A pool that has no memory to give: a core built on it cannot be built and
// is dead (every request fails at once, without the retry pauses).
inline CountedRef<MemoryPool> exhaustedPool()
{
    return makeCounted<MemoryPool> (PoolAllocator {[] (size_t) -> void* { return nullptr; }, [] (void*) {}, 0});
}

// A pool that gives small blocks but none of the size of a core's rings:
// a rack on it is built, its core is dead.
inline CountedRef<MemoryPool> poolWithoutLargeBlocks()
{
    return makeCounted<MemoryPool> (PoolAllocator {
        [] (size_t bytes) -> void* { return bytes > (size_t (1) << 17) ? nullptr : std::malloc (bytes); },
        [] (void* block) { std::free (block); }, 0});
}

// The parts of a dead core: an exhausted pool for the core, working parts
// around it.
inline CoreParts deadCoreParts()
{
    CoreParts parts;
    parts.pool = exhaustedPool();
    return parts;
}

// Rows 18 to 25 run on these callbacks while a TestRows scope lives
// (players built meanwhile take them). An init takes the next sharing key
// (none when the list is empty) and reports the block; a start records
// what it was given and adopts the buffer (a publishing one its own).
class TestRows
{
public:
    struct Start
    {
        void* buffer;
        ProcessMode mode;
        int32_t size;
        void* inUse;
    };

    TestRows()
    {
        state().reset();
        ConvolverModuleRows rows;
        for (auto& create : rows.createRows)
            create = &init;
        rows.process = &process;
        rows.release = &release;
        rows.start = &start;
        rows.stop = &stop;
        registerConvolverModuleRows (rows);
    }
    ~TestRows() { unregisterConvolverModuleRows(); }
    TestRows (const TestRows&) = delete;
    TestRows& operator= (const TestRows&) = delete;

    struct State
    {
        std::atomic<bool> failInit {false};
        std::atomic<bool> throwInit {false};
        std::atomic<bool> throwProcess {false};
        std::atomic<bool> failStart {false};
        std::atomic<int32_t> block {64};
        std::atomic<int32_t> failStartAt {-1}; // the start call (counted from 0) that fails
        std::mutex mutex;
        std::deque<int32_t> keys;
        std::vector<Start> starts;
        double ownBuffers[8][64] {};

        void reset()
        {
            failInit = false;
            throwInit = false;
            throwProcess = false;
            failStart = false;
            block = 64;
            failStartAt = -1;
            std::lock_guard<std::mutex> hold (mutex);
            keys.clear();
            starts.clear();
        }
    };
    static State& state()
    {
        static State shared;
        return shared;
    }

private:
    static bool init (int32_t, VariantSettings& settings, CallContext&, int32_t, int32_t* block)
    {
        State& s = state();
        if (s.throwInit.load())
            throw Text ("test row init");
        if (s.failInit.load())
            return false;
        std::lock_guard<std::mutex> hold (s.mutex);
        settings.sharing = ! s.keys.empty();
        if (! s.keys.empty())
        {
            settings.sharedSize = s.keys.front();
            s.keys.pop_front();
        }
        *block = s.block.load();
        return true;
    }
    static int process (double*, double*, double*, double*, const double*, const double*, double*, double*, int32_t,
                        int32_t, CallContext&)
    {
        if (state().throwProcess.load())
            throw Text ("test row process");
        return 0;
    }
    static void release (VariantSettings& settings, CallContext&) { settings.sharing = false; }
    static bool start (VariantSettings& settings, CallContext&, void* buffer, ProcessMode mode, int32_t size)
    {
        State& s = state();
        std::lock_guard<std::mutex> hold (s.mutex);
        const auto call = static_cast<int32_t> (s.starts.size());
        settings.bufferInUse = mode == ProcessMode::publishSpectrum ? s.ownBuffers[call % 8] : buffer;
        s.starts.push_back ({buffer, mode, size, settings.bufferInUse});
        return ! s.failStart.load() && call != s.failStartAt.load();
    }
    static void stop (VariantSettings&, CallContext&) {}
};

} // namespace core_testing

namespace core_testing
{

// A RIFF/WAVE file of 16-bit samples: an impulse of half scale at frame 0
// in every channel, then a small tail, the rest silent.
inline std::string waveBytes (int32_t frames, int32_t channels = 1, int32_t rateHz = 44100)
{
    const auto le = [] (uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back (static_cast<char> ((value >> (8 * i)) & 0xFF));
        return out;
    };
    std::string data;
    data.reserve (static_cast<size_t> (frames) * static_cast<size_t> (channels) * 2);
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < channels; ++c)
        {
            const int16_t sample = f == 0 ? int16_t (16384) : f == 5 ? int16_t (-4096) : int16_t (0);
            data += le (static_cast<uint16_t> (sample), 2);
        }
    const std::string format = le (1, 2) + le (static_cast<uint32_t> (channels), 2) + le (static_cast<uint32_t> (rateHz), 4)
                               + le (static_cast<uint32_t> (rateHz * channels * 2), 4)
                               + le (static_cast<uint32_t> (channels * 2), 2) + le (16, 2);
    const std::string chunks = "fmt " + le (static_cast<uint32_t> (format.size()), 4) + format + "data"
                               + le (static_cast<uint32_t> (data.size()), 4) + data;
    return "RIFF" + le (static_cast<uint32_t> (chunks.size() + 4), 4) + "WAVE" + chunks;
}

// A stereo RIFF/WAVE file of 32-bit float samples.
inline std::string floatWaveBytes (const std::vector<float>& left, const std::vector<float>& right, int32_t rateHz = 44100)
{
    const auto le = [] (std::string& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back (static_cast<char> ((value >> (8 * i)) & 0xFF));
    };
    std::string data;
    for (size_t i = 0; i < left.size(); ++i)
        for (const float value : {left[i], right[i]})
        {
            uint32_t bits = 0;
            std::memcpy (&bits, &value, 4);
            le (data, bits, 4);
        }
    std::string format;
    le (format, 3, 2);
    le (format, 2, 2);
    le (format, static_cast<uint32_t> (rateHz), 4);
    le (format, static_cast<uint32_t> (rateHz * 8), 4);
    le (format, 8, 2);
    le (format, 32, 2);
    std::string chunks = "fmt ";
    le (chunks, static_cast<uint32_t> (format.size()), 4);
    chunks += format + "data";
    le (chunks, static_cast<uint32_t> (data.size()), 4);
    chunks += data;
    std::string file = "RIFF";
    le (file, static_cast<uint32_t> (chunks.size() + 4), 4);
    return file + "WAVE" + chunks;
}

// The bytes of a package holding the items (name, bytes), as the package writer makes it.
inline std::string packageBytes (const std::vector<std::pair<std::string, std::string>>& items)
{
    FileStore store (makeCounted<MemoryPool>());
    for (const auto& [name, bytes] : items)
    {
        const int32_t id = store.registerEntry (Text (name.c_str()), FileStore::Lookup::exactOnly,
                                                FileStore::Indexing::byName).id;
        store.setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"),
                       FileStore::PackagePathUpdate::replace);
    }
    MemoryByteSink sink;
    writePackage (store, sink);
    return sink.bytes();
}

// The texts of a debug log, without process and thread numbers and depth marks.
inline std::vector<std::string> logTexts (const std::string& log)
{
    std::vector<std::string> texts;
    size_t start = 0;
    while (start < log.size())
    {
        size_t end = log.find ('\n', start);
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr (start, end - start);
        start = end + 1;
        if (! line.empty() && line.back() == '\r')
            line.pop_back();
        line = line.substr (line.find (' ') + 1);
        if (line.rfind (">", 0) == 0 && line.size() >= 2 && line.back() == '<')
        {
            const size_t first = line.find_first_not_of (">-");
            line = first == std::string::npos ? std::string() : line.substr (first, line.size() - first - 1);
        }
        texts.push_back (line);
    }
    return texts;
}

// Whether the texts hold the wanted lines in this order (others between them).
inline bool holdsInOrder (const std::vector<std::string>& texts, const std::vector<std::string>& wanted,
                          size_t from = 0)
{
    size_t w = 0;
    for (size_t i = from; i < texts.size() && w < wanted.size(); ++i)
        if (texts[i].rfind (wanted[w], 0) == 0)
            ++w;
    return w == wanted.size();
}

inline std::string tag (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

// Kernel slot n: one element mixing one file; common adds to its COMMON.
inline std::string kernelSlot (int n, const std::string& file = "v.wav", const std::string& common = "")
{
    std::string name = "H";
    name += std::to_string (n);
    return tag (name, tag ("ELEMENT", tag ("VECTOR", tag ("COMMON", tag ("MINVALUE", "-1") + tag ("MAXVALUE", "1") + common)
                                                         + tag ("ELEMENT", tag ("FILENAME", file)))));
}

inline std::string program (const std::string& name, const std::string& body)
{
    return tag ("PROGRAM", tag ("NAME", name) + body);
}

// A core on a data folder with programs/ and vectors/, location 0 holding INIT.
struct Loader
{
    CoreFolder folder;
    CoreParts parts;
    CountedRef<ProcessingCore> core;

    explicit Loader (const std::string& keys = "", int32_t rate = 44100,
                     const std::string& initProgram = program ("Init", kernelSlot (1)))
    {
        parts.store = CountedRef<FileStore>();
        folder.writeSetup (key ("DL", "5") + key ("PROGRAMSUBPATH", "programs/") + key ("VECTORSUBPATH", "vectors/")
                           + key ("HDIMMAX", "4") + key ("HDIM", "4") + keys);
        folder.write ("vectors/v.wav", waveBytes (16));
        writeProgram ("INIT.xml", initProgram);
        core = makeCore (folder, parts, rate);
        EXPECT_FALSE (core->isDead());
        place (0, "INIT");
    }
    ~Loader()
    {
        core.reset();
        initLog (0);
        setLogFolder (Text (""));
    }
    Loader (const Loader&) = delete;
    Loader& operator= (const Loader&) = delete;

    void writeProgram (const std::string& fileName, const std::string& text) const
    {
        folder.write ("programs/" + fileName, text);
    }
    void place (uint32_t location, const std::string& fileName) const
    {
        FileSystemManager& library = *core->library();
        LibraryLock::Scoped hold (library.lock());
        library.loadProgram (location, Text (fileName.c_str()), "0", FileSystemManager::SaveIndex::no);
    }
    bool load (int32_t location) const
    {
        return core->loadProgramsLocked (location, ProcessingCore::Standby::restoreAfter, ForcedRate::ignore,
                                         MixValues::read);
    }
    std::vector<std::string> log() const { return logTexts (folder.log()); }
    Text programName() const { return core->programEngine()->programName(); }
};

} // namespace core_testing
