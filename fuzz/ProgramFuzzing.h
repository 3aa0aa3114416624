// What the program file fuzz targets share: the input's layout (the program
// text, then up to three element files E1.XML .. E3.XML, each after a line
// "--"), the memory file store they lie in beside a 16-sample wave V.WAV and
// a text vector R.CSV, an engine of four kernel slots (slot lengths of
// 10 ms, FFT blocks up to 1024) as a processing core builds it, and the
// loads and saves as a core makes them.
#pragma once

#include "fuzz/CappedPool.h"
#include "foundation/XmlDocument.h"
#include "library/programfile/ProgramReader.h"
#include "library/programfile/ProgramWriter.h"
#include "program/detectors/EnvelopeDetector.h"
#include "program/engine/ProgramEngine.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace program_fuzzing
{

inline std::string littleEndian (uint32_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out.push_back (static_cast<char> ((value >> (8 * i)) & 0xFF));
    return out;
}

// 16 mono 16-bit samples at 44100 Hz: a decaying alternation.
inline std::string waveFile()
{
    std::string samples;
    int32_t value = 24000;
    for (int i = 0; i < 16; ++i, value = -value * 3 / 4)
        samples += littleEndian (static_cast<uint32_t> (value), 2);
    const std::string format = littleEndian (1, 2) + littleEndian (1, 2) + littleEndian (44100, 4)
                               + littleEndian (88200, 4) + littleEndian (2, 2) + littleEndian (16, 2);
    const std::string chunks = "fmt " + littleEndian (16, 4) + format + "data"
                               + littleEndian (static_cast<uint32_t> (samples.size()), 4) + samples;
    return "RIFF" + littleEndian (static_cast<uint32_t> (chunks.size() + 4), 4) + "WAVE" + chunks;
}

inline constexpr const char* goodProgram = "<PROGRAM><NAME>good</NAME>"
                                "<H1><ELEMENT><VECTOR><COMMON><MINVALUE>-1</MINVALUE><MAXVALUE>1</MAXVALUE></COMMON>"
                                "<ELEMENT><FILENAME>V.WAV</FILENAME><WEIGHT>-1</WEIGHT></ELEMENT>"
                                "<ELEMENT><FILENAME>V.WAV</FILENAME><WEIGHT>1</WEIGHT></ELEMENT>"
                                "</VECTOR></ELEMENT></H1>"
                                "<RAW1><ELEMENT><VECTOR><COMMON><MINVALUE>0</MINVALUE></COMMON>"
                                "<ELEMENT><FILENAME>R.CSV</FILENAME></ELEMENT></VECTOR></ELEMENT></RAW1>"
                                "</PROGRAM>";

// What every input starts from: loads fast (no vector file, no kernel).
inline constexpr const char* resetProgram = "<PROGRAM><NAME>reset</NAME>"
                                 "<A1><CONTROL><GAINPADFACTOR>-6</GAINPADFACTOR></CONTROL></A1></PROGRAM>";

// The input's parts between lines "--" (a CR before the line end counts as
// part of the line end).
inline std::vector<std::string_view> splitParts (std::string_view input)
{
    std::vector<std::string_view> parts;
    size_t partStart = 0;
    size_t lineStart = 0;
    while (lineStart <= input.size())
    {
        size_t lineEnd = input.find ('\n', lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = input.size();
        std::string_view line = input.substr (lineStart, lineEnd - lineStart);
        if (! line.empty() && line.back() == '\r')
            line.remove_suffix (1);
        if (line == "--")
        {
            parts.push_back (input.substr (partStart, lineStart - partStart));
            partStart = lineEnd + 1;
        }
        lineStart = lineEnd + 1;
    }
    parts.push_back (input.substr (std::min (partStart, input.size())));
    return parts;
}

inline void addFile (FileStore& store, const char* name, std::string_view bytes)
{
    const int32_t id = store.registerEntry (name, FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store.setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
}

inline std::unique_ptr<ProgramEngine> makeEngine (CountedRef<MemoryPool> pool, CountedRef<FileStore> store)
{
    EngineSetup setup;
    setup.engineName = "";
    setup.slotCount = 4;
    setup.timeLimitMicros = 10000;
    setup.frequencyLimitMicros = 10000;
    setup.forceOffsetMicros = -1;
    setup.lookaheadRoomSamples = 1024;
    setup.offsetRoomSamples = 1024;
    setup.blockLimit = 1024;
    auto slotTable = makeCounted<SlotTable> (pool);
    auto engine = std::make_unique<ProgramEngine> (pool, std::move (store), setup, makeCounted<BlinkClock>(),
                                                   CountedRef<SharedBufferRegistry>(), std::move (slotTable));
    engine->numbers.rateHz = 44100;
    engine->load.minimumBlock = 16;
    return engine;
}

// The core's save: the writers on the document, then its compact text.
inline std::string save (ProgramEngine& engine, XmlDocument& document)
{
    const ProgramRate rate = engine.numbers.programRate > 0 ? ProgramRate::own : ProgramRate::absent;
    writeProgramDocument (engine, document, rate, engine.numbers.programRate);
    return programDocumentText (document).toStdString();
}

// With saved, the load is also saved into its document, as a core saves
// its program.
inline bool load (ProgramEngine& engine, std::string_view text, ProgramLoadOptions options, std::string* saved = nullptr)
{
    XmlDocument document;
    try
    {
        document.parseText (Text (text));
    }
    catch (const Text&)
    {
        // too deeply nested: read as a document without PROGRAM
    }
    const bool loaded = loadProgramDocument (engine, *document.ensureRoot(), options);
    if (saved != nullptr)
        *saved = save (engine, document);
    return loaded;
}

// A refused program leaves nothing of itself; a loaded one has a tree in
// every slot it counts.
inline void checkEngine (ProgramEngine& engine, bool loaded)
{
    if (engine.load.loaded != loaded)
        std::abort();
    const int32_t slots = engine.load.loadedSlotCount;
    if (slots < 0 || slots > engine.slotCount() || (! loaded && slots != 0))
        std::abort();
    for (int32_t s = 0; s <= engine.slotCount(); ++s)
    {
        const KernelSlot& slot = engine.slot (s);
        if (! loaded && (slot.root || ! slot.leaves.empty() || ! slot.cores.empty()))
            std::abort();
        if (loaded && s < slots && ! slot.root)
            std::abort();
    }
    for (int32_t r = 0; r < ProgramEngine::rawSlotCount; ++r)
        if (! loaded && engine.rawSlot (r).used)
            std::abort();
}

// Followers fed, modules and slot trees ticked as the audio path does.
inline void runTicks (ProgramEngine& engine)
{
    for (int tick = 0; tick < 4; ++tick)
    {
        for (int i = 0; i < 16; ++i)
        {
            const double x = (i % 5 - 2) * 0.3;
            engine.feedEnvelopeFollowers (x, -x, 0.5 * x, 0.25, tick % 2 == 0);
            engine.feedSidechainFollowers (0.1, x, -0.1, x, tick % 2 == 0);
        }
        engine.modulationTick (true, 64.0, 0.25 * tick, 120.0, tick == 3, tick == 2);
        engine.gainPadInTrim();
        engine.gainPadOutTrim();
    }
}

inline bool loadAndTick (ProgramEngine& engine, std::string_view text, ProgramLoadOptions options, std::string* saved = nullptr)
{
    const bool loaded = load (engine, text, options, saved);
    checkEngine (engine, loaded);
    if (loaded)
        runTicks (engine);
    return loaded;
}

// The engine every input is read into, and the store its files lie in: one
// engine serves every input, as a core keeps its engine from program to
// program. Made with the good program loaded, then the reset program.
struct Reader
{
    CountedRef<MemoryPool> pool =
        fuzz_support::makeCappedPool (static_cast<size_t> (EnvelopeDetector::maxRingCells) * sizeof (double));
    CountedRef<FileStore> store = makeCounted<FileStore> (pool);
    std::unique_ptr<ProgramEngine> engine = makeEngine (pool, store);
    const std::string wave = waveFile();

    Reader()
    {
        setFiles ({});
        loadGood();
        loadReset();
    }

    // The good program, which must load whatever came before it.
    void loadGood()
    {
        if (! load (*engine, goodProgram, {FileRate::convert, ForcedRate::ignore, MixValues::read}))
            std::abort();
        checkEngine (*engine, true);
    }

    // Every input ends, and so the next one starts, with the reset program
    // and no element files: the next input's loads find the same engine
    // whatever came before (a crash found is one input), and the blocks an
    // input leaves held are the ones it found (more allocations than frees
    // in a run makes libFuzzer run it again and search the heap for a leak).
    void loadReset()
    {
        if (! load (*engine, resetProgram, {FileRate::convert, ForcedRate::ignore, MixValues::read}))
            std::abort();
        checkEngine (*engine, true);
        setFiles ({});
    }

    // The input's files in place of the last input's.
    void setFiles (const std::vector<std::string_view>& parts)
    {
        store->clear();
        addFile (*store, "V.WAV", wave);
        addFile (*store, "R.CSV", "0.5;-0.25;1;");
        const char* const elementNames[] = {"E1.XML", "E2.XML", "E3.XML"};
        for (size_t i = 1; i < parts.size() && i <= 3; ++i)
            addFile (*store, elementNames[i - 1], parts[i]);
    }
};


} // namespace program_fuzzing
