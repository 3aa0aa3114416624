#include "library/programfile/ProgramReader.h"
#include "library/programfile/ProgramValues.h"
#include "library/programfile/ProgramWriter.h"

#include "tests/library/programfile/ProgramComparison.h"
#include "tests/library/programfile/ProgramCorpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace program_round_trip_test
{

using FieldNames = std::set<std::string>;

// Which vectors an engine finds: the corpus's, or the factory library's
// (at its 48 kHz).
enum class Vectors
{
    corpus,
    factory
};

program_corpus::CorpusEngine engineFor (bool freezeResources, Vectors vectors)
{
    if (vectors == Vectors::corpus)
        return program_corpus::CorpusEngine (freezeResources);
    program_corpus::CorpusEngine factory (freezeResources, program_corpus::factoryFolder(), "Vectors/");
    factory.engine->numbers.rateHz = 48000;
    return factory;
}

// One engine and the document its program was read from, as a core keeps them.
struct LoadedProgram
{
    program_corpus::CorpusEngine corpus;
    std::unique_ptr<XmlDocument> document;
    bool loaded = false;

    LoadedProgram (const std::string& text, bool freezeResources, Vectors vectors = Vectors::corpus)
        : corpus (engineFor (freezeResources, vectors)), document (program_corpus::parseProgram (text))
    {
        loaded = document->hasRoot() && loadProgramDocument (*corpus.engine, *document->root(), ProgramLoadOptions());
    }
    ProgramEngine& engine() { return *corpus.engine; }
    const XmlNode& program() const { return *document->root()->findChild ("PROGRAM"); }

    // The core's save: the program's own rate is the one it was loaded with.
    std::string save()
    {
        const ProgramEngine& e = *corpus.engine;
        const ProgramRate rate = e.numbers.programRate > 0 ? ProgramRate::own : ProgramRate::absent;
        writeProgramDocument (e, *document, rate, e.numbers.programRate);
        return programDocumentText (*document).toStdString();
    }
};

// A program read from a save of it differs from the program itself only in
// what the file format keeps apart by design. Taken before the save, which
// changes the document.
FieldNames keptDifferences (const LoadedProgram& first, bool freezeResources)
{
    FieldNames kept;
    const XmlNode& program = first.program();
    ProgramEngine& engine = *first.corpus.engine;
    // A fresh engine's gain of 1.0 is saved as 6.0206 dB (six digits): 1.00000001.
    if (! program_values::isPresent (program, "GAININ"))
        kept.insert ({"control9.bank 0 value", "control9.current value"});
    if (! program_values::isPresent (program, "GAINOUT"))
        kept.insert ({"control10.bank 0 value", "control10.current value"});
    // Every parameter is saved as an entry, which the reader sets up
    // (enables); an unlabelled one is saved hidden.
    for (int16_t i = 0; i < ProgramEngine::prmCount; ++i)
    {
        const CountedRef<ProgramParameterModule> parameter = engine.prmRef (i);
        const std::string prefix = "PRM" + std::to_string (i + 1);
        if (! parameter->isEnabled())
            kept.insert (prefix + ".enabled");
        else if (parameter->label().isEmpty() && parameter->isVisible())
            kept.insert (prefix + ".visible");
    }
    // Every FUN, EVF, ENV and DNM section is saved, the fifth follower copied
    // from EVF1 as a section of its own: a frozen engine then runs the whole
    // family.
    if (freezeResources)
    {
        const struct
        {
            const char* lastSection;
            const char* field;
            int32_t lastIndex;
        } families[] = {{"FUN10", "last.fun", engine.last.fun},
                        {"EVF5", "last.evf", engine.last.evf},
                        {"ENV2", "last.env", engine.last.env},
                        {"DNM2", "last.dnm", engine.last.dnm}};
        for (const auto& family : families)
            if (! program_values::isPresent (program, family.lastSection))
                kept.insert (family.field);
    }
    return kept;
}

FieldNames differingFields (LoadedProgram& a, LoadedProgram& b)
{
    const std::vector<std::string> names = program_comparison::differingFields (program_comparison::programFields (a.engine()),
                                                                                program_comparison::programFields (b.engine()));
    return FieldNames (names.begin(), names.end());
}

// The program with two FUN3 sections: the first save replaces the first and
// keeps the one the reader took; the second removes that one.
bool hasDuplicateSection (const std::string& name)
{
    return name == "04-raw-functions.xml";
}

// Saves once more from a load of the save; the text must not change (from
// the second save on for a program with a duplicate section).
void expectStableSaves (const std::string& name, const std::string& firstSave, bool freezeResources)
{
    LoadedProgram second (firstSave, freezeResources);
    const std::string secondSave = second.save();
    if (! hasDuplicateSection (name))
    {
        EXPECT_EQ (secondSave, firstSave);
        return;
    }
    EXPECT_NE (secondSave, firstSave);
    LoadedProgram third (secondSave, freezeResources);
    EXPECT_EQ (third.save(), secondSave);
}

TEST (ProgramRoundTrip, EveryCorpusProgramReadsBackFromItsSaveAndSavesTheSameText)
{
    for (const bool freezeResources : {false, true})
        for (const std::string& name : program_corpus::programNames())
        {
            SCOPED_TRACE (name + (freezeResources ? " (frozen engine)" : ""));
            LoadedProgram first (program_corpus::programText (name), freezeResources);
            ASSERT_TRUE (first.loaded);
            const FieldNames kept = keptDifferences (first, freezeResources);
            const std::string saved = first.save();
            LoadedProgram second (saved, freezeResources);
            ASSERT_TRUE (second.loaded);

            EXPECT_EQ (differingFields (first, second), kept);
            expectStableSaves (name, saved, freezeResources);
        }
}

// The program with every leaf of the tags written as `zero` at the end of
// each slot tree's COMMON and each raw section (the reader takes the last
// element of a name, so these are the ones read).
std::string withZeros (std::string text, const std::string& zero)
{
    auto insertBefore = [&text] (const std::string& closing, const std::string& leaves)
    {
        for (size_t at = text.find (closing); at != std::string::npos; at = text.find (closing, at + leaves.size() + 1))
            text.insert (at, leaves);
    };
    std::string commonLeaves;
    for (const char* tag : {"SYNCCHAN", "FADEINCURVE", "FADEOUTCURVE", "PROGRAMRATE", "SPOTOFFPROGRAMRATE", "WEIGHT"})
        commonLeaves += std::string ("<") + tag + ">" + zero + "</" + tag + ">";
    insertBefore ("</COMMON>", commonLeaves);
    for (const char* raw : {"</RAW1>", "</RAW2>", "</RAW3>", "</RAW4>"})
        insertBefore (raw, "<SINGLE>" + zero + "</SINGLE>");
    return text;
}

TEST (ProgramRoundTrip, BareZerosInSlotTreesAndRawSectionsReadBackAbsentFromTwoSaves)
{
    bool zerosMattered = false;
    for (const std::string& name : program_corpus::programNames())
    {
        SCOPED_TRACE (name);
        const std::string handWritten = withZeros (program_corpus::programText (name), "0");
        LoadedProgram first (handWritten, false);
        ASSERT_TRUE (first.loaded);
        const FieldNames kept = keptDifferences (first, false);
        const std::string firstSave = first.save();
        LoadedProgram second (firstSave, false);
        ASSERT_TRUE (second.loaded);
        EXPECT_EQ (differingFields (first, second), kept);
        const std::string secondSave = second.save();
        LoadedProgram third (secondSave, false);
        ASSERT_TRUE (third.loaded);
        EXPECT_EQ (differingFields (second, third), FieldNames());
        if (! hasDuplicateSection (name))
        {
            EXPECT_EQ (secondSave, firstSave);
        }

        // The same zeros padded, as the writer writes its own, are present
        // values: the case shows the fault where the two read alike.
        LoadedProgram padded (withZeros (program_corpus::programText (name), " 0 "), false);
        ASSERT_TRUE (padded.loaded);
        zerosMattered = zerosMattered || ! differingFields (first, padded).empty();
    }
    EXPECT_TRUE (zerosMattered);
}

// Edits through the engine, as the display and the host make them.
void edit (LoadedProgram& loaded, bool switchHybrid)
{
    ProgramEngine& e = loaded.engine();
    e.texts.name = "Renamed";
    e.controlRef (0)->setValue (0.3, BankEnable::enabled, TargetBank::bankZero);
    e.controlRef (8)->setValue (0.5 * std::pow (10.0, -6.0 / 20.0), BankEnable::enabled, TargetBank::current);
    e.lfoRef (0)->setShapeKey ("Triang");
    e.lfoRef (0)->apply();
    PrmSettings labelled;
    labelled.label = "Depth";
    labelled.maxValue = 100;
    e.prmRef (3)->setUp (labelled);
    // A slot that names an element file keeps it; its stage data are not
    // saved (the file is not the program's to change).
    const XmlNode* firstSlot = loaded.program().findChild ("H1");
    if (firstSlot != nullptr && firstSlot->findChild ("ELEMENT")->findChild ("VECTOR") != nullptr)
    {
        const SlotDimensions& dims = e.slot (0).dims;
        e.resizeSlot (0, 0, dims.train1 / 2);
        e.resizeSlot (0, 1, dims.train2 * 3 / 4);
        e.setSlotFadeOut (0, dims.fadeOut2 / 2, false);
    }
    if (switchHybrid)
        e.setHybrid (! e.flags.hybrid);
}

// What an edit changes besides the values it sets: the first slot's asked
// lengths and buffers, its root's stage values (now its trains), the parts
// of its vectors a load trims to them, and the hybrid slot, which only a
// load builds or drops.
bool isEditConsequence (const std::string& field, bool switchedHybrid)
{
    static const char* const consequences[] = {"H1.time length", "H1.frequency length", "H1.block", "H1.padded",
                                               "H1.allocation"};
    for (const char* prefix : consequences)
        if (field == prefix)
            return true;
    const bool rootStage = field.rfind ("H1.tree", 0) == 0
                           && (field.find ("LENGTH") != std::string::npos || field.find ("FADEOUT") != std::string::npos
                               || field.find ("lengths") != std::string::npos || field.find (" trim") != std::string::npos);
    return rootStage || (switchedHybrid && field.rfind ("hybrid H1.", 0) == 0);
}

TEST (ProgramRoundTrip, EditsThroughTheEngineReadBackFromTheSave)
{
    for (const bool switchHybrid : {false, true})
        for (const std::string& name : program_corpus::programNames())
        {
            SCOPED_TRACE (name + (switchHybrid ? " (hybrid switched)" : ""));
            LoadedProgram first (program_corpus::programText (name), false);
            ASSERT_TRUE (first.loaded);
            edit (first, switchHybrid);
            const FieldNames kept = keptDifferences (first, false);
            const std::string saved = first.save();
            LoadedProgram second (saved, false);
            ASSERT_TRUE (second.loaded);

            // The edited values themselves, the trains and fade-outs of every
            // slot included, read back as they were set.
            for (const std::string& field : differingFields (first, second))
                EXPECT_TRUE (kept.count (field) == 1 || isEditConsequence (field, switchHybrid)) << field;
            EXPECT_EQ (second.engine().flags.hybrid, first.engine().flags.hybrid);
            EXPECT_EQ (second.engine().slot (second.engine().hybridSlotIndex()).loaded,
                       first.engine().flags.hybrid && first.engine().slot (0).loaded);
            expectStableSaves (name, saved, false);
        }
}

// A slot of one file of the corpus vectors.
const std::string firstSlot = "<H1><ELEMENT><VECTOR><COMMON><MINVALUE>0</MINVALUE></COMMON>"
                              "<ELEMENT><FILENAME>a.wav</FILENAME></ELEMENT></VECTOR></ELEMENT></H1>";

std::vector<std::string> childNames (const XmlNode& node)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < node.childCount(); ++i)
        names.push_back (node.child (i)->text().toStdString());
    return names;
}

TEST (ProgramSave, RewrittenElementsFollowTheUntouchedOnesInTheSavesOrder)
{
    LoadedProgram program ("<PROGRAM><NAME>n</NAME>" + firstSlot + "<X>1</X></PROGRAM>", false);
    ASSERT_TRUE (program.loaded);
    LoadedProgram saved (program.save(), false);
    ASSERT_TRUE (saved.loaded);
    const std::vector<std::string> expected {
        "H1",        "X",          "GAININ",         "GAINOUT",       "NAME",           "CATEGORY",
        "SUBCATEGORY1", "SUBCATEGORY2", "DESCRIPTION", "GAINPADIN",     "GAINPADOUT",     "LOOKAHEAD",
        "FEEDBACKFACTOR", "FEEDBACKSOURCE", "LOOKAHEADSOURCE", "GAINDRYFACTOR", "GAINDRYSOURCE",
        "SMOOTH",   "FORCEOT2",      "INVISIBLETHREAD", "FORCEHYBRID",
        "FORCEMONO", "HDIM",       "SOFTWAREBYPASS", "FORCERATE",     "FORCEQUADRORUNNING", "FUN1",
        "FUN2",      "FUN3",       "FUN4",           "FUN5",          "FUN6",           "FUN7",
        "FUN8",      "FUN9",       "FUN10",          "EVF1",          "EVF2",           "EVF3",
        "EVF4",      "EVF5",       "ENV1",           "ENV2",          "DNM1",           "DNM2",
        "DISPLAY"};
    EXPECT_EQ (childNames (saved.program()), expected);
}

TEST (ProgramSave, WhatASaveMendsReadsBack)
{
    const struct
    {
        const char* program;                           // children of PROGRAM besides the slot
        std::function<void (ProgramEngine&)> edit;
        std::function<std::string (ProgramEngine&)> readBack;
        const char* expected;
    } cases[] = {
        // The feedback without a source takes the whole factor (control 26
        // at 1): the save's empty FEEDBACKSOURCE binds as a missing one.
        {"<FEEDBACKFACTOR>50</FEEDBACKFACTOR>", [] (ProgramEngine&) {},
         [] (ProgramEngine& e) { return std::to_string (e.feedbackControl()->value()) + " " + std::to_string (e.numbers.feedbackFactor); },
         "1.000000 0.500000"},
        {"<GAINDRYFACTOR>-6</GAINDRYFACTOR>", [] (ProgramEngine&) {},
         [] (ProgramEngine& e) { return std::to_string (e.gainDryControl()->value()) + " " + std::to_string (e.numbers.dryGainFactor); },
         "1.000000 0.501187"},
        // No dry path stays none, saved as -192.64 dB (not a quiet one).
        {"", [] (ProgramEngine&) {}, [] (ProgramEngine& e) { return e.numbers.dryGainFactor == 0.0 ? "none" : "quiet"; }, "none"},
        {"<NAME>n</NAME>", [] (ProgramEngine& e) { e.texts.name = "A<B"; }, [] (ProgramEngine& e) { return e.texts.name.toStdString(); },
         "A(B"},
        // Two parameters swapped: the core-set entry read for the first is
        // not read back in place of the plain parameter now saved there.
        {"<DISPLAY><VEXAIIPRM1><LABEL>core</LABEL></VEXAIIPRM1><PRM2><LABEL>plain</LABEL></PRM2></DISPLAY>",
         [] (ProgramEngine& e)
         {
             CountedRef<ProgramParameterModule> first = e.prmRef (0);
             e.setPrmRef (0, e.prmRef (1));
             e.setPrmRef (1, std::move (first));
         },
         [] (ProgramEngine& e)
         {
             auto describe = [&e] (int16_t i)
             { return e.prmRef (i)->label().toStdString() + (e.prmRef (i)->isCoreSet() ? " (core set)" : " (plain)"); };
             return describe (0) + ", " + describe (1);
         },
         "plain (plain), core (core set)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program);
        LoadedProgram program (std::string ("<PROGRAM>") + c.program + firstSlot + "</PROGRAM>", false);
        ASSERT_TRUE (program.loaded);
        c.edit (program.engine());
        LoadedProgram saved (program.save(), false);
        ASSERT_TRUE (saved.loaded);
        EXPECT_EQ (c.readBack (saved.engine()), c.expected);
    }
}

// What a save writes of the header, the mix and the gains: every key of
// the writer's table (the header in its order, then the mix and gains),
// each as an element the reader finds present, whatever the value (an
// empty text, a flag 0, no dry path). VECTORFILENAME applies to a program
// with a vector package, MIXn to an enabled control and PROGRAMRATE to a
// program with a rate of its own.
std::vector<std::string> keysThatApply (const ProgramEngine& engine)
{
    std::vector<std::string> keys {"NAME", "CATEGORY", "SUBCATEGORY1", "SUBCATEGORY2", "DESCRIPTION", "GAINPADIN",
                                   "GAINPADOUT", "LOOKAHEAD", "FEEDBACKFACTOR", "FEEDBACKSOURCE", "LOOKAHEADSOURCE",
                                   "GAINDRYFACTOR", "GAINDRYSOURCE", "SMOOTH", "FORCEOT2", "INVISIBLETHREAD", "FORCEHYBRID",
                                   "FORCEMONO", "HDIM", "SOFTWAREBYPASS", "FORCERATE", "FORCEQUADRORUNNING", "GAININ", "GAINOUT"};
    if (engine.texts.vectorFileName != "0")
        keys.push_back ("VECTORFILENAME");
    for (int32_t n = 1; n <= 8; ++n)
        if (engine.controlRef (n - 1)->isEnabled())
            keys.push_back ("MIX" + std::to_string (n));
    if (engine.numbers.programRate > 0)
        keys.push_back ("PROGRAMRATE");
    return keys;
}

// The factory programs as committed, and one whose every source is empty
// (none given) while the feedback and the dry path it feeds have a factor.
std::vector<std::pair<std::string, std::string>> writerTablePrograms()
{
    std::vector<std::pair<std::string, std::string>> programs;
    for (const char* file : {"SmallRoom.xml", "BrightPlate.xml", "SwayingRoom.xml", "LevelRoom.xml", "RoomBlend.xml", "Chamber44k.xml"})
    {
        std::ifstream in (program_corpus::factoryFolder() + "Programs/" + file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        programs.emplace_back (file, text.str());
    }
    programs.emplace_back ("every source empty",
                           "<PROGRAM><NAME>Sources empty</NAME><MIX1>0.5</MIX1><FEEDBACKFACTOR>30</FEEDBACKFACTOR>"
                           "<GAINDRYFACTOR>-6</GAINDRYFACTOR><GAINDRYCOMPENSATION>1</GAINDRYCOMPENSATION><LOOKAHEAD>1000</LOOKAHEAD>"
                           "<LOOKAHEADSOURCE> </LOOKAHEADSOURCE><AUX><AUX1> </AUX1></AUX><LFO1><SHAPE>Sine</SHAPE></LFO1>"
                           "<EVF1><EXP>1</EXP></EVF1><H1><ELEMENT><VECTOR><COMMON><LIQUIDSOURCE>OFF</LIQUIDSOURCE></COMMON>"
                           "<ELEMENT><FILENAME>SmallRoom.wav</FILENAME></ELEMENT></VECTOR><CONTROL></CONTROL></ELEMENT></H1>"
                           "</PROGRAM>");
    return programs;
}

// The writer writes every key of its table, and the program read from the
// save binds every control as the program saved did: controls, sources and
// ranges (with the feedback and the dry path whose sources are empty at
// their whole factor), all but what the round trip keeps apart by design.
TEST (ProgramSave, EveryKeyOfTheWritersTableIsWrittenAndTheSaveReadsBackAsSaved)
{
    for (const auto& [name, text] : writerTablePrograms())
    {
        SCOPED_TRACE (name);
        LoadedProgram first (text, false, Vectors::factory);
        ASSERT_TRUE (first.loaded);
        const FieldNames kept = keptDifferences (first, false);
        const std::vector<std::string> keys = keysThatApply (first.engine());
        const std::string saved = first.save();

        const std::unique_ptr<XmlDocument> savedDocument = program_corpus::parseProgram (saved);
        ASSERT_TRUE (savedDocument->hasRoot());
        const XmlNode* program = savedDocument->root()->findChild ("PROGRAM");
        ASSERT_NE (program, nullptr);
        for (const std::string& key : keys)
            EXPECT_TRUE (program_values::isPresent (*program, Text (key.c_str()))) << key << " is not in the saved text";

        LoadedProgram second (saved, false, Vectors::factory);
        ASSERT_TRUE (second.loaded);
        EXPECT_EQ (differingFields (first, second), kept);
        if (name == "every source empty")
        {
            const ProgramEngine& reread = second.engine();
            EXPECT_EQ (reread.feedbackControl()->value(), 1.0) << "the feedback lost its factor";
            EXPECT_EQ (reread.gainDryControl()->value(), 1.0) << "the dry path lost its factor";
        }
    }
}

// A file cut short inside a vector's element is refused, and its engine
// keeps reset parameters; the save leaves the unclosed element out, so the
// saved program loads. Its core-set entry without LABEL (visible when read,
// hidden when saved) must not outlive the plain entry saved in its place,
// or each save would read back as another program.
TEST (ProgramSave, TheSaveOfARefusedProgramIsAFixedPointAfterOneRound)
{
    const std::string cutShort = "<PROGRAM><NAME>cut short</NAME>"
                                 "<DISPLAY><VEXAIIPRM1><PRELABEL>1</PRELABEL><A>MIX1</A></VEXAIIPRM1></DISPLAY>"
                                 "<H1><ELEMENT><VECTOR><COMMON><MINVALUE>0</MINVALUE></COMMON><ELEMENT>";
    LoadedProgram refused (cutShort, false);
    ASSERT_FALSE (refused.loaded);
    const std::string firstSave = refused.save();
    EXPECT_EQ (refused.program().findChild ("DISPLAY")->findChild ("VEXAIIPRM1"), nullptr);

    LoadedProgram first (firstSave, false);
    ASSERT_TRUE (first.loaded);
    const std::string secondSave = first.save();
    LoadedProgram second (secondSave, false);
    ASSERT_TRUE (second.loaded);
    EXPECT_EQ (differingFields (first, second), FieldNames());
    EXPECT_FALSE (second.engine().prmRef (0)->isCoreSet());
    EXPECT_FALSE (second.engine().prmRef (0)->isVisible());
    EXPECT_EQ (second.save(), secondSave);
}

TEST (ProgramSave, AnEditOfAProgramWithTwoProgramElementsReadsBack)
{
    const std::string stale = "<PROGRAM><NAME>stale</NAME>" + firstSlot + "</PROGRAM>";
    LoadedProgram program (stale + "<PROGRAM><NAME>read</NAME>" + firstSlot + "</PROGRAM>", false);
    ASSERT_TRUE (program.loaded);
    EXPECT_EQ (program.engine().texts.name.toStdString(), "read");
    program.engine().texts.name = "edited";
    const std::string saved = program.save();
    const std::string staleText = programDocumentText (*program_corpus::parseProgram (stale)).toStdString();
    EXPECT_EQ (saved.substr (0, staleText.size()), staleText); // the one the reader ignores is left as it was
    LoadedProgram reloaded (saved, false);
    EXPECT_EQ (reloaded.engine().texts.name.toStdString(), "edited");
}

} // namespace program_round_trip_test
