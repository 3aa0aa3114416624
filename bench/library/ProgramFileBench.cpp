// Loading a parsed program document into an engine (loadProgramDocument),
// with 16-sample vectors in a memory file store and slot lengths of 10 ms,
// so that the figures are the document's work rather than file and kernel
// work. Two programs: a typical one (one slot of eight leaves, two LFOs,
// two functions, one envelope follower) and a large one (ten slots of 16
// leaves in two levels, the hybrid slot, four raw slots, every module
// section). The large one is also saved: the writers with every slot
// changed, and the compact text of the save.
#include "foundation/XmlDocument.h"
#include "library/programfile/ProgramReader.h"
#include "library/programfile/ProgramWriter.h"
#include "program/engine/ProgramEngine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace
{

// Both ends keep to this count: vectorName wraps its index by it and BenchEngine registers files 0
// to 15, so a V name built through vectorName is found in the store.
constexpr int vectorFileCount = 16;

// The value goes in as it is, with no escaping, so that it can be plain text or elements already
// built by other tag calls. Text containing markup characters would therefore change the
// document's structure.
std::string tag (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

std::string numbered (const char* prefix, int n)
{
    std::string name = prefix;
    name += std::to_string (n);
    return name;
}

// The index wraps, so callers may count past the last file: 25 gives V9.WAV. Any 16 consecutive
// indices still name 16 different files.
std::string vectorName (int i)
{
    return numbered ("V", i % vectorFileCount) + ".WAV";
}

// The range must match the weights the caller gives the children, for example -1.5 .. 1.5 in
// twoLevelElement. std::to_string writes six decimals, so -1 becomes "-1.000000".
std::string common (double low, double high)
{
    return tag ("COMMON", tag ("MINVALUE", std::to_string (low)) + tag ("MAXVALUE", std::to_string (high))
                              + tag ("LIQUIDFACTOR", "50") + tag ("OFFSET", "500") + tag ("FADEOUT", "1000"));
}

// A leaf element of count files, weights spread over -1 .. 1.
std::string leafElement (int firstFile, int count, const std::string& control)
{
    std::string children;
    // The first weight is -1 and the last is 1, with equal steps between; for 8 files the second
    // is -1 + 2/7, about -0.714. The divisor is count - 1, so count must be at least 2.
    for (int i = 0; i < count; ++i)
        children += tag ("ELEMENT", tag ("FILENAME", vectorName (firstFile + i))
                                        + tag ("WEIGHT", std::to_string (-1.0 + 2.0 * i / (count - 1))));
    return tag ("ELEMENT", tag ("VECTOR", common (-1, 1) + children) + tag ("CONTROL", control));
}

// Four inner elements of four leaves each under one root.
std::string twoLevelElement (int slot)
{
    std::string children;
    // The file index slot + 4 * i + j covers 16 consecutive values, so the leaves of one slot name
    // different files, while neighbouring slots share all but their start. Weights on both levels
    // are -1.5, -0.5, 0.5 and 1.5.
    for (int i = 0; i < 4; ++i)
    {
        std::string leaves;
        for (int j = 0; j < 4; ++j)
            leaves += tag ("ELEMENT", tag ("FILENAME", vectorName (slot + 4 * i + j)) + tag ("WEIGHT", std::to_string (j - 1.5)));
        // The four inner elements take LFO1 to LFO4 in turn, so a program that uses this element
        // has to define all four; largeProgram does.
        children += tag ("ELEMENT", tag ("VECTOR", common (-1.5, 1.5) + leaves) + tag ("WEIGHT", std::to_string (i - 1.5))
                                        + tag ("CONTROL", tag ("SOURCE", numbered ("LFO", 1 + i % 4))));
    }
    return tag ("ELEMENT", tag ("VECTOR", common (-1.5, 1.5) + children) + tag ("CONTROL", tag ("SOURCE", "FUN1")));
}

std::string lfo (int n)
{
    return tag (numbered ("LFO", n), tag ("MINRATE", "0.1") + tag ("MAXRATE", "2") + tag ("SOURCE", "MIX1")
                                         + tag ("SHAPE", "Sine") + tag ("PHASEFACTOR", "90"));
}

// The operands are fixed to LFO1 and LFO2 whatever n is, so a program needs at least those two
// sections, which is just what typicalProgram has.
std::string fun (int n)
{
    return tag (numbered ("FUN", n), tag ("A", "LFO1") + tag ("B", "LFO2") + tag ("FUN", "a*b"));
}

std::string evf (int n)
{
    return tag (numbered ("EVF", n), tag ("EXP", "3") + tag ("MINATTACK", "5000") + tag ("MAXATTACK", "20000")
                                         + tag ("ATTACKSOURCE", "MIX2") + tag ("MINRELEASE", "50000")
                                         + tag ("MAXRELEASE", "250000") + tag ("RELEASESOURCE", "MIX3")
                                         + tag ("OUTPUTBALANCE", "0.5") + tag ("FILTERSOURCE", "MIX4")
                                         + tag ("FILTERFREQUENCY", "1000"));
}

std::string header()
{
    return tag ("NAME", "Bench") + tag ("CATEGORY", "HAL") + tag ("MIX1", "0.5") + tag ("MIX2", "0.25")
           + tag ("GAININ", "-3") + tag ("GAINOUT", "1");
}

// The one slot reads V0.WAV to V7.WAV and is controlled by FUN2, the product of the two LFOs, so
// the controls form a chain from MIX1 through the LFOs and the function to the slot.
std::string typicalProgram()
{
    return tag ("PROGRAM", header() + lfo (1) + lfo (2) + fun (1) + fun (2) + evf (1)
                               + tag ("H1", leafElement (0, 8, tag ("SOURCE", "FUN2"))));
}

std::string largeProgram()
{
    std::string sections = header() + tag ("FORCEHYBRID", "1");
    // C counts up through the raw slots while D counts down: n = 1 pairs RAW1 with RAW4, and n = 2
    // pairs RAW2 with RAW3. Each raw slot is thus used once as C and once as D.
    for (int n = 1; n <= 4; ++n)
        sections += lfo (n) + tag (numbered ("RAWFUN", n), tag ("A", "MIX1") + tag ("FUN", "RMULTI")
                                                              + tag ("C", numbered ("RAW", n)) + tag ("D", numbered ("RAW", 5 - n)));
    for (int n = 1; n <= 10; ++n)
        sections += fun (n);
    for (int n = 1; n <= 5; ++n)
        sections += evf (n);
    for (int n = 1; n <= 2; ++n)
    {
        sections += tag (numbered ("DNM", n), tag ("RATIOCOMSOURCE", "MIX1") + tag ("THRESHOLDSOURCE", "EVF1")
                                                  + tag ("INPUTSOURCE", "EVF2") + tag ("RATIOCURVE", "4")
                                                  + tag ("RANGELIMIT", "24"));
        // The same modulation block goes into both the LEVEL and the TIME part of the envelope
        // below.
        const std::string modulation = tag ("COMMON", tag ("MODFACTOR", "0.5") + tag ("MODSOURCE", "MIX2"));
        sections += tag (numbered ("ENV", n),
                         tag ("CONTROL", tag ("ACTIVSOURCE", "EVF1") + tag ("DEACTIVSOURCE", "EVF2"))
                             + tag ("LEVEL", tag ("START", "0") + tag ("ATTACK", "1") + tag ("BREAK", "0.5")
                                                 + tag ("SUSTAIN", "0.25") + modulation)
                             + tag ("TIME", tag ("ATTACK", "2000") + tag ("DECAY", "5000") + tag ("SLOPE", "10000")
                                                + tag ("RELEASE", "100000") + modulation)
                             + tag ("CURVE", tag ("ATTACK", "1") + tag ("DECAY", "2") + tag ("SLOPE", "0")
                                                 + tag ("RELEASE", "1")));
    }
    sections += tag ("FEEDBACKFACTOR", "20") + tag ("FEEDBACKSOURCE", "MIX3") + tag ("GAINDRYFACTOR", "-6");
    std::string aux;
    for (int n = 1; n <= 16; ++n)
        aux += tag (numbered ("AUX", n), "MIX1");
    sections += tag ("AUX", aux);
    for (int n = 1; n <= 4; ++n)
        sections += tag (numbered ("CON", n), tag ("SYNC", std::to_string (n)) + tag ("A", "LFO1"));
    std::string display;
    for (int n = 1; n <= 16; ++n)
        display += tag (numbered ("PRM", n), tag ("LABEL", "Size") + tag ("UNIT", "m") + tag ("MINVALUE", "0")
                                                 + tag ("MAXVALUE", "100") + tag ("A", "MIX1") + tag ("FUN", "a"));
    sections += tag ("DISPLAY", display);
    // H1 to H10 fill exactly the slotCount of 10 that BenchEngine sets up; change the two
    // together.
    for (int n = 1; n <= 10; ++n)
        sections += tag (numbered ("H", n), twoLevelElement (n));
    // Both children name the same file, at the two ends of the 0 .. 1 range. BenchEngine must have
    // R.CSV in its store for these slots.
    for (int n = 1; n <= 4; ++n)
        sections += tag (numbered ("RAW", n),
                         tag ("ELEMENT", tag ("VECTOR", common (0, 1) + tag ("ELEMENT", tag ("FILENAME", "R.CSV") + tag ("WEIGHT", "0"))
                                                            + tag ("ELEMENT", tag ("FILENAME", "R.CSV") + tag ("WEIGHT", "1")))));
    return tag ("PROGRAM", sections);
}

// 16 mono 16-bit samples at 44100 Hz.
std::string waveFile (int seed)
{
    // Lowest byte first, as RIFF requires: 44100 is 0xAC44 and gives the bytes 44 AC 00 00.
    auto le = [] (uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back (static_cast<char> ((value >> (8 * i)) & 0xFF));
        return out;
    };
    std::string samples;
    // The seed makes the files differ. Each sample is half the one before with the sign flipped,
    // cut toward zero: 20000, -10000, 5000, and so on down to 0 at the sixteenth. The start stays
    // within 16 bits for the seeds 0 to 15 used here.
    int32_t value = 20000 + seed;
    for (int i = 0; i < 16; ++i, value = -value / 2)
        samples += le (static_cast<uint32_t> (value), 2);
    // The format fields have to agree with each other: 88200 bytes per second is 44100 frames of 2
    // bytes. The data size is 32, from 16 samples of 2 bytes.
    const std::string chunks = "fmt " + le (16, 4) + le (1, 2) + le (1, 2) + le (44100, 4) + le (88200, 4) + le (2, 2)
                               + le (16, 2) + "data" + le (static_cast<uint32_t> (samples.size()), 4) + samples;
    // The RIFF size counts the "WAVE" mark but not the eight bytes before it: 64 bytes of chunks
    // plus 4 gives 68.
    return "RIFF" + le (static_cast<uint32_t> (chunks.size() + 4), 4) + "WAVE" + chunks;
}

struct BenchEngine
{
    // The pool has to be declared before the store, whose initializer uses it. The engine comes
    // last and so is destroyed first.
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<FileStore> store = makeCounted<FileStore> (pool);
    std::unique_ptr<ProgramEngine> engine;

    BenchEngine()
    {
        // The store is filled before the engine exists, so the files are in place before a
        // document naming them is loaded.
        for (int i = 0; i < vectorFileCount; ++i)
            add (vectorName (i), waveFile (i));
        add ("R.CSV", "0.5;0.25;-0.5;1;");
        EngineSetup setup;
        setup.engineName = "";
        setup.slotCount = 10;
        // 10000 microseconds are 441 samples at the 44100 Hz set below.
        setup.timeLimitMicros = 10000;
        setup.frequencyLimitMicros = 10000;
        setup.forceOffsetMicros = -1;
        setup.lookaheadRoomSamples = 1024;
        setup.offsetRoomSamples = 1024;
        setup.blockLimit = 1024;
        engine = std::make_unique<ProgramEngine> (pool, store, setup, makeCounted<BlinkClock>(),
                                                  CountedRef<SharedBufferRegistry>(), makeCounted<SlotTable> (pool));
        // This is the rate that waveFile writes into its headers, so files and engine agree. It is
        // set before the first load.
        engine->numbers.rateHz = 44100;
        engine->load.minimumBlock = 16;
    }

    // The contents are passed with their length because wave files contain zero bytes, which would
    // end a C string early.
    void add (const std::string& name, const std::string& bytes)
    {
        const int32_t id = store->registerEntry (Text (name.c_str()), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        store->setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
    }
};

void loadDocument (benchmark::State& state, const std::string& text)
{
    BenchEngine bench;
    XmlDocument document;
    // Parsing happens once, ahead of the timed loop. The document has to outlive the loop, since
    // every load walks the tree from this root.
    const XmlNode* root = document.parseText (Text (text.c_str()));
    const ProgramLoadOptions options {FileRate::convert, ForcedRate::ignore, MixValues::read};
    // All iterations load into the same engine, so from the second one on a load replaces a
    // program that is already there.
    for (auto _ : state)
        if (! loadProgramDocument (*bench.engine, *root, options))
            state.SkipWithError ("the program did not load");
    // Read after the loop, so it reports the slots of the last load.
    state.counters["slots"] = bench.engine->load.loadedSlotCount;
    state.counters["textBytes"] = static_cast<double> (text.size());
}

void BM_LoadTypicalProgram (benchmark::State& state)
{
    loadDocument (state, typicalProgram());
}

void BM_LoadLargeProgram (benchmark::State& state)
{
    loadDocument (state, largeProgram());
}

// The save of the large program with every slot changed: the writers run
// on a fresh copy of the document the program was read from (the copy is
// parsed outside the timing), as the core's save does under its process
// lock.
void BM_WriteLargeProgram (benchmark::State& state)
{
    const std::string text = largeProgram();
    BenchEngine bench;
    {
        // This tree serves only the load and is gone after the block; the timed writes get their
        // own copies parsed from text.
        XmlDocument document;
        if (! loadProgramDocument (*bench.engine, *document.parseText (Text (text.c_str())), ProgramLoadOptions()))
            state.SkipWithError ("the program did not load");
    }
    // The flags are set once for all iterations, so the figure stands for a full save only as long
    // as the writers leave them set.
    for (int32_t i = 0; i < bench.engine->loadedSlots(); ++i)
        bench.engine->slot (i).changed = true;
    auto document = std::make_unique<XmlDocument>();
    for (auto _ : state)
    {
        state.PauseTiming();
        document = std::make_unique<XmlDocument>(); // the last save's copy goes outside the timing
        // The writers change the tree they are given, so each iteration needs an unwritten copy to
        // do the same work as the first.
        document->parseText (Text (text.c_str()));
        state.ResumeTiming();
        writeProgramDocument (*bench.engine, *document, ProgramRate::own, 5000);
        benchmark::DoNotOptimize (document->root());
    }
}

// Its compact text, which the core takes after releasing the lock.
void BM_LargeProgramText (benchmark::State& state)
{
    const std::string text = largeProgram();
    BenchEngine bench;
    XmlDocument document;
    if (! loadProgramDocument (*bench.engine, *document.parseText (Text (text.c_str())), ProgramLoadOptions()))
        state.SkipWithError ("the program did not load");
    // The flags must be set before the write below, so that the tree turned into text is that of a
    // full save. Here one write is enough, and it stays outside the timing.
    for (int32_t i = 0; i < bench.engine->loadedSlots(); ++i)
        bench.engine->slot (i).changed = true;
    writeProgramDocument (*bench.engine, document, ProgramRate::own, 5000);
    size_t bytes = 0;
    for (auto _ : state)
    {
        // The text is released at the end of each iteration, so the figure includes freeing it as
        // well as building it.
        const Text saved = programDocumentText (document);
        bytes = static_cast<size_t> (saved.characterCount());
        benchmark::DoNotOptimize (saved.text());
    }
    state.counters["textBytes"] = static_cast<double> (bytes);
}

} // namespace

BENCHMARK (BM_LoadTypicalProgram)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LoadLargeProgram)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_WriteLargeProgram)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LargeProgramText)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
