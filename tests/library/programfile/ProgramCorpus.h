// The program corpus (tests/library/programfile/corpus/): programs under
// programs/ that together use every tag of the program file, with their
// element files and vectors under vectors/ (made by
// tools/make-program-corpus.sh), and the engine they are written for.
#pragma once

#include "foundation/XmlDocument.h"
#include "program/engine/ProgramEngine.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace program_corpus
{

// The corpus folder, ending with '/'.
inline std::string folder()
{
    return ZORVAN_PROGRAM_CORPUS;
}

// The program files' names, sorted.
inline std::vector<std::string> programNames()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (folder() + "programs"))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

inline std::string programText (const std::string& name)
{
    std::ifstream file (folder() + "programs/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The factory library's folder of programs and vectors, ending with '/'.
inline std::string factoryFolder()
{
    return ZORVAN_FACTORY_LIBRARY;
}

// A core's engine for the corpus: ten kernel slots at 44100 Hz, vectors
// named below "vectors/" of a disk store on the corpus folder (or below
// another vector folder of another folder).
struct CorpusEngine
{
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
    CountedRef<FileStore> store;
    CountedRef<BlinkClock> clock = makeCounted<BlinkClock>();
    CountedRef<SlotTable> slotTable = makeCounted<SlotTable> (pool);
    std::unique_ptr<ProgramEngine> engine;

    // freezeResources: the engine runs only the modules a program uses.
    explicit CorpusEngine (bool freezeResources = false, const std::string& root = folder(), const char* vectorFolder = "vectors/")
        : store (makeCounted<FileStore> (pool, Text (root.c_str())))
    {
        EngineSetup setup;
        setup.freezeResources = freezeResources;
        setup.engineName = vectorFolder;
        setup.slotCount = 10;
        setup.timeLimitMicros = 1000000;
        setup.frequencyLimitMicros = 1000000;
        setup.forceOffsetMicros = -1;
        setup.lookaheadRoomSamples = 4096;
        setup.offsetRoomSamples = 4096;
        setup.blockLimit = 4096;
        engine = std::make_unique<ProgramEngine> (pool, store, setup, clock, CountedRef<SharedBufferRegistry>(), slotTable);
        engine->numbers.rateHz = 44100;
        engine->load.minimumBlock = 16;
    }
};

// A parsed program; null root when the text does not parse.
inline std::unique_ptr<XmlDocument> parseProgram (const std::string& text)
{
    auto document = std::make_unique<XmlDocument>();
    document->parseText (Text (text.c_str()));
    return document;
}

} // namespace program_corpus
