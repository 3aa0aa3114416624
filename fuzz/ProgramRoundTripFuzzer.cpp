// Reads any bytes as a program file as fuzz_program_reader does, with its
// two loads (fuzz/ProgramFuzzing.h: the layout, the files, the engine), and
// checks that what a core saves reads back as the program it saved: T1 =
// save (load (input)), T2 = save (load (T1)), T3 = save (load (T2)), each
// save made into the document its load was read from. A program that
// loaded must load from its save; load (T1) and load (T2) must not differ
// in any field the program comparer reads; T3 must equal T2. Only when a
// parent holds the same name three times or more may the text take longer
// to settle (each save replaces the first copy of a name and the reader
// takes the last): it must then settle within one save per copy. Last, a
// fixed good program must load on the same engine. Nothing may crash,
// throw or leak.
//
// Most inputs give a T1 that an earlier input gave too (a mutation the
// reader ignores, or one it reads the same way): such an input is one the
// saves and the good program were checked after already, and neither is
// checked again.
//
// The seeds are fuzz_program_reader's (tools/run-fuzzers.sh), which makes
// the loads and the first save of every input without these checks, about
// twice as fast.
#include "fuzz/ProgramFuzzing.h"
#include "tests/library/programfile/ProgramComparison.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace program_fuzzing;

namespace
{

struct SavedLoad
{
    bool loaded = false;
    std::string saved; // the save of that load
};

// Loads a text and saves it, as a core does with its program.
SavedLoad loadAndSave (ProgramEngine& engine, std::string_view text)
{
    SavedLoad result;
    result.loaded = load (engine, text, {FileRate::convert, ForcedRate::allow, MixValues::read}, &result.saved);
    return result;
}

// The largest number of element children of one parent that share a name.
int32_t mostCopiesOfAName (std::string_view text)
{
    XmlDocument document;
    try
    {
        document.parseText (Text (text));
    }
    catch (const Text&)
    {
        return 0;
    }
    int32_t most = 0;
    std::vector<const XmlNode*> open;
    if (document.hasRoot())
        open.push_back (document.root());
    while (! open.empty())
    {
        const XmlNode* node = open.back();
        open.pop_back();
        for (int32_t i = 0; i < node->childCount(); ++i)
        {
            const XmlNode* child = node->child (i);
            if (! child->hasChildren())
                continue;
            open.push_back (child);
            int32_t copies = 0;
            for (int32_t j = 0; j < node->childCount(); ++j)
                copies += node->child (j)->hasChildren() && node->child (j)->hasName (child->text().view()) ? 1 : 0;
            most = std::max (most, copies);
        }
    }
    return most;
}

// firstSave: T1, the save of the input's load (loaded: whether it loaded).
// The later loads follow the input's on the same engine: from T1 on every
// value a load takes is in the text, so what an earlier load left does not
// count; and so a T2 equal to T1 is settled (its load is T1's, its save
// T2 again) without another round.
void checkSaves (ProgramEngine& engine, const std::string& firstSave, bool loaded)
{
    const SavedLoad first = loadAndSave (engine, firstSave);
    if (loaded && ! first.loaded)
        std::abort();
    if (first.saved == firstSave)
        return;
    const std::vector<program_comparison::Field> firstFields = program_comparison::programFields (engine);
    const SavedLoad second = loadAndSave (engine, first.saved);
    if (! program_comparison::firstDifference (firstFields, program_comparison::programFields (engine)).empty())
        std::abort();
    if (second.saved == first.saved)
        return;
    // Each save replaces the first copy of a name and the reader takes the
    // last: with n copies in one parent the text settles n - 2 saves later.
    std::string previous = second.saved;
    for (int32_t extraSaves = mostCopiesOfAName (firstSave) - 2; extraSaves > 0; --extraSaves)
    {
        const std::string next = loadAndSave (engine, previous).saved;
        if (next == previous)
            return;
        previous = next;
    }
    std::abort();
}

// The first saves already checked, by a hash of their text, in a table
// made once (an input that allocated more than it freed would be run again
// to look for a leak). Full, it starts over.
class CheckedSaves
{
public:
    // Whether text was checked before; remembers it from now on.
    bool checkedBefore (const std::string& text)
    {
        const uint64_t hash = std::hash<std::string> {}(text) | 1; // 0 marks a free slot
        size_t slot = hash % slotCount;
        for (; slots[slot] != 0; slot = (slot + 1) % slotCount)
            if (slots[slot] == hash)
                return true;
        if (++used > slotCount / 2)
        {
            std::fill (slots.begin(), slots.end(), 0);
            used = 1;
            slot = hash % slotCount;
        }
        slots[slot] = hash;
        return false;
    }

private:
    static constexpr size_t slotCount = 1 << 16;
    std::vector<uint64_t> slots = std::vector<uint64_t> (slotCount, 0);
    size_t used = 0;
};

} // namespace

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
    static CheckedSaves checkedSaves;
    if (size > (1 << 16))
        return 0;
    const std::vector<std::string_view> parts = splitParts (std::string_view (reinterpret_cast<const char*> (data), size));
    reader.setFiles (parts);
    ProgramEngine& engine = *reader.engine;
    std::string firstSave;
    const bool loaded = loadAndTick (engine, parts[0], {FileRate::convert, ForcedRate::allow, MixValues::read}, &firstSave);
    loadAndTick (engine, parts[0], {FileRate::keep, ForcedRate::ignore, MixValues::keepUnlessMemory});
    if (! checkedSaves.checkedBefore (firstSave))
    {
        checkSaves (engine, firstSave, loaded);
        reader.loadGood();
    }
    reader.loadReset();
    return 0;
}
