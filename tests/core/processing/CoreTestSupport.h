// Helpers of the processing-core tests: a setup folder written by the test
// and a core built on it, the debug log the core writes there, engine rows
// 18 to 25 that fail, throw or share on command, and access to the core's
// private state.
#pragma once

#include "convolution/engine/EngineVariant.h"
#include "core/processing/ProcessingCore.h"
#include "foundation/DebugLog.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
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

inline CountedRef<ProcessingCore> makeCore (const CoreFolder& folder, const CoreParts& parts = {}, int32_t rate = 44100)
{
    return makeCounted<ProcessingCore> (parts.pool, Text (folder.path().c_str()), rate, parts.blinkClock, "0",
                                        parts.store, "0", parts.registry, int16_t (1), parts.slotTable);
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
