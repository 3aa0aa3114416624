// Reads any bytes as a program file, as a core reads and saves its program:
// the program text, then up to three element files E1.XML .. E3.XML, each
// after a line "--" (fuzz/ProgramFuzzing.h: the files, the engine). Each
// input is read twice into the same engine, once with the vectors' rate
// converted and saved into the document it was read from, as a core saves
// its program, and once with the rates kept; a program that loads runs a
// few modulation ticks, so that the values it hands on are used. Nothing
// may crash, throw or leak, a refused program must leave the engine empty,
// and no pool request may exceed the largest a program can legitimately
// make: an envelope follower's window of EnvelopeDetector::maxRingCells
// doubles.
//
// fuzz_program_round_trip makes the same loads from the same seeds and
// checks more after them: that each new save reads back as the program it
// was made from, and that a good program loads next. Those checks load
// every new save once or twice more, and took about half of each input's
// time here.
//
// One engine and its store serve every input, as a core keeps its engine
// from program to program: each input's files replace the last one's, and
// its first load follows a gain-pad program's, which loads without files or
// kernels.
#include "fuzz/ProgramFuzzing.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace program_fuzzing;

// Freed blocks wait in a smaller quarantine (the default keeps 256 MB).
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=32";
}

// Undefined behaviour found in the values a program hands on stops the run.
extern "C" const char* __ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Reader reader;
    if (size > (1 << 16))
        return 0;
    const std::vector<std::string_view> parts = splitParts (std::string_view (reinterpret_cast<const char*> (data), size));
    reader.setFiles (parts);
    ProgramEngine& engine = *reader.engine;
    std::string saved;
    loadAndTick (engine, parts[0], {FileRate::convert, ForcedRate::allow, MixValues::read}, &saved);
    loadAndTick (engine, parts[0], {FileRate::keep, ForcedRate::ignore, MixValues::keepUnlessMemory});
    reader.loadReset();
    return 0;
}
