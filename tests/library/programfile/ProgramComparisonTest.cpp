/*
 * Changes one engine of an otherwise equal pair and checks that program_comparison names the
 * changed field. Each case builds two engines from the same parts and setup, reads the same slot
 * tree into both, makes sure nothing differs yet, and then changes the second engine alone. The
 * tree lets a difference deep inside a kernel slot be tested next to flat settings, flags and
 * numbers. The last test needs one engine only and compares its fields from before and after two
 * edits.
 */
#include "tests/library/programfile/ProgramComparison.h"

#include "foundation/XmlDocument.h"
#include "library/programfile/SlotTreeReader.h"

#include "tests/program/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace program_comparison_test
{

// A slot tree: a root VECTOR over a file and a nested VECTOR of two files.
std::string slotTree (const char* nestedWeight)
{
    // The weight goes to c.wav, the second file of the nested VECTOR, which is itself the second
    // child of the root. Counted from zero that is child 1 of child 1, so the comparer calls it
    // H1.tree.1.1.
    return "<ELEMENT><VECTOR><COMMON><MINVALUE>0</MINVALUE><MAXVALUE>1</MAXVALUE></COMMON>"
           "<ELEMENT><FILENAME>a.wav</FILENAME></ELEMENT>"
           "<ELEMENT><VECTOR><COMMON><MINVALUE>0</MINVALUE><MAXVALUE>1</MAXVALUE></COMMON>"
           "<ELEMENT><FILENAME>b.wav</FILENAME></ELEMENT>"
           "<ELEMENT><FILENAME>c.wav</FILENAME><WEIGHT>"
           + std::string (nestedWeight) + "</WEIGHT></ELEMENT></VECTOR><WEIGHT>1</WEIGHT></ELEMENT></VECTOR></ELEMENT>";
}

// Fills a slot without loading a program, so the reader's depth and element path are set by hand
// here. The slot's leaves and cores are emptied before reading; a second call therefore replaces
// the tree, as the WEIGHT case does. The text must parse and hold an ELEMENT at the top, because
// both pointers are followed without a check.
void readTree (ProgramEngine& engine, int32_t slotIndex, const std::string& xml)
{
    XmlDocument document;
    document.parseText (Text (xml.c_str()));
    engine.load.readerDepth = 1;
    engine.texts.elementPath = "";
    SlotTreeReader reader (engine);
    KernelSlot& slot = engine.slot (slotIndex);
    slot.leaves.clear();
    slot.cores.clear();
    slot.loaded = true;
    slot.root = reader.readKernelSlot (*document.root()->findChild ("ELEMENT"), slotIndex);
}

TEST (ProgramComparison, NamesTheFirstFieldOfEachKindThatDiffers)
{
    // Field names count from one and the accessors from zero: controlRef (3) is control4, slot (1)
    // is H2, rawSlot (2) is RAW3.
    const struct
    {
        const char* field; // what the comparer names
        std::function<void (ProgramEngine&)> change;
    } cases[] = {
        {"texts.DESCRIPTION", [] (ProgramEngine& e) { e.texts.description = "x"; }},
        {"texts.GAINDRYSOURCE", [] (ProgramEngine& e) { e.setGainDrySource ("LFO1"); }},
        {"control4.bank", [] (ProgramEngine& e) { e.controlRef (3)->selectBank (true); }},
        {"control4.bank 0 enabled", [] (ProgramEngine& e) { e.controlRef (3)->setValue (0.0, BankEnable::disabled, TargetBank::bankZero); }},
        {"control10.bank 0 value", [] (ProgramEngine& e) { e.controlRef (9)->setValue (0.3, BankEnable::enabled, TargetBank::bankZero); }},
        {"input.26 feedback hi", [] (ProgramEngine& e) { e.feedbackControl()->setText ("", 1.0, 0.5); }},
        {"input.33 out trim left text", [] (ProgramEngine& e) { e.outTrimSide (0)->setText ("LFO2", 0.0, 1.0); }},
        {"input.AUX6 lo", [] (ProgramEngine& e) { e.auxRef (5)->setText ("", 0.2, 0.4); }},
        {"numbers.GAINIR", [] (ProgramEngine& e) { e.numbers.irGain = 0.5; }},
        {"load.slots", [] (ProgramEngine& e) { e.load.loadedSlotCount = 1; }},
        {"flags.FORCEMONO", [] (ProgramEngine& e) { e.flags.mono = true; }},
        {"H2.train 2", [] (ProgramEngine& e) { e.slot (1).dims.train2 = 8; }},
        {"hybrid H1.loaded", [] (ProgramEngine& e) { e.slot (e.hybridSlotIndex()).loaded = true; }},
        {"H1.tree.1.1 WEIGHT", [] (ProgramEngine& e) { readTree (e, 0, slotTree ("0.25")); }},
        {"A1.present", [] (ProgramEngine& e) { e.setGainPadStage (makeCounted<GainPadGroup> (e.sources())); }},
        {"RAW3.used", [] (ProgramEngine& e) { e.rawSlot (2).used = true; }},
        {"CON2.active", [] (ProgramEngine& e) { e.conRef (1)->setUp (3, "LFO1", "0"); }},
        {"last.raw", [] (ProgramEngine& e) { e.last.raw = 2; }},
        {"last.evf", [] (ProgramEngine& e) { e.last.evf = 1; }},
    };
    for (const auto& c : cases)
    {
        // New parts for each case keep one case's change from reaching the next.
        EngineFixtureParts parts;
        auto a = parts.makeEngine (EngineFixtureParts::defaultSetup());
        auto b = parts.makeEngine (EngineFixtureParts::defaultSetup());
        readTree (*a, 0, slotTree ("0.5"));
        readTree (*b, 0, slotTree ("0.5"));
        // Without this check a difference left by the set-up could pass for the effect of the
        // change.
        ASSERT_EQ (program_comparison::firstDifference (*a, *b), "") << c.field;
        c.change (*b);
        const std::string difference = program_comparison::firstDifference (*a, *b);
        // The name ends at the first colon. If there is none, find returns npos and substr keeps
        // the whole text, so an empty difference fails against the expected name.
        EXPECT_EQ (difference.substr (0, difference.find (':')), c.field) << difference;
    }
}

TEST (ProgramComparison, ListsEveryDifferingField)
{
    EngineFixtureParts parts;
    auto engine = parts.makeEngine (EngineFixtureParts::defaultSetup());
    // Taken before the edits, so the engine can be compared with its own earlier state.
    const auto before = program_comparison::programFields (*engine);
    engine->texts.name = "n";
    engine->numbers.hdim = 2;
    // The whole vector is compared: a further field or another order would fail too.
    EXPECT_EQ (program_comparison::differingFields (before, program_comparison::programFields (*engine)),
               (std::vector<std::string> {"texts.NAME", "numbers.HDIM"}));
}

} // namespace program_comparison_test
