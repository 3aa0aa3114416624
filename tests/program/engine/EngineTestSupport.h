// Builds program engines for the engine suites: a pool, a memory file
// store, a slot table and the master settings a processing core would give.
#pragma once

#include "program/engine/ProgramEngine.h"

#include <memory>

struct EngineFixtureParts
{
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<FileStore> store = makeCounted<FileStore> (pool);
    CountedRef<BlinkClock> clock = makeCounted<BlinkClock>();
    CountedRef<SlotTable> slotTable = makeCounted<SlotTable> (pool);

    static EngineSetup defaultSetup (bool freeze = false)
    {
        EngineSetup setup;
        setup.engineName = Text ("E1");
        setup.slotCount = 2;
        setup.timeLimitMicros = 1000000;
        setup.frequencyLimitMicros = 2000000;
        setup.forceOffsetMicros = 1000;
        setup.lookaheadRoomSamples = 1000;
        setup.offsetRoomSamples = 1048;
        setup.delayCompensationSamples = 1048; // the offset room, with no base latency
        setup.blockLimit = 4096;
        setup.freezeResources = freeze;
        return setup;
    }

    std::unique_ptr<ProgramEngine> makeEngine (EngineSetup setup,
                                               CountedRef<SharedBufferRegistry> registry = CountedRef<SharedBufferRegistry>())
    {
        return std::make_unique<ProgramEngine> (pool, store, std::move (setup), clock, std::move (registry), slotTable);
    }
};
