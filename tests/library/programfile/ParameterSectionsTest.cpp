/*
 * Checks how the entries of a DISPLAY section set up the program's parameters and what a save
 * writes for them. A test wraps its entries with display(), then either hands them to a RoundTrip,
 * whose first engine holds the load and whose second holds the load of its save, or steps through
 * a LoadedProgram itself when an edit has to fall between load and save. Entry numbers start at 1
 * and prmRef at 0, so PRM2 is prmRef (1). Parameters without an entry come back enabled after a
 * save, which is why the comparisons tolerate differences in that one field.
 */
#include "library/programfile/ParameterSections.h"

#include "tests/library/programfile/SectionTestSupport.h"

#include <gtest/gtest.h>

namespace parameter_sections_test
{
using section_testing::LoadedProgram;
using section_testing::RoundTrip;
using section_testing::str;

// Joins the entries into the section as they are, without escaping, so several can be passed in
// one string.
std::string display (const std::string& entries)
{
    return "<DISPLAY>" + entries + "</DISPLAY>";
}

TEST (ParameterSections, AnEntryReachesItsParameterAndReadsBackAfterASave)
{
    // The texts all differ from each other, so a value that lands in the wrong field shows up.
    const RoundTrip trip (display ("<PRM2><PRELABEL>3</PRELABEL><LABEL>Room</LABEL><PREUNIT>~</PREUNIT><POSTUNIT>s</POSTUNIT>"
                                   "<UNIT>m</UNIT><MINVALUE>-2</MINVALUE><MAXVALUE>40</MAXVALUE><BARMAXVALUE>20</BARMAXVALUE>"
                                   "<A>LFO1</A><B>0.5</B><FUN>a+b</FUN></PRM2>"));
    const CountedRef<ProgramParameterModule> parameter = trip.first.engine->prmRef (1);
    EXPECT_TRUE (parameter->isShown());
    EXPECT_FALSE (parameter->isCoreSet());
    EXPECT_EQ (str (parameter->preLabel()), "3");
    EXPECT_EQ (str (parameter->label()), "Room");
    EXPECT_EQ (str (parameter->preUnit()), "~");
    EXPECT_EQ (str (parameter->postUnit()), "s");
    EXPECT_EQ (str (parameter->unit()), "m");
    EXPECT_EQ (parameter->minValue(), -2.0);
    EXPECT_EQ (parameter->maxValue(), 40.0);
    EXPECT_EQ (parameter->barMin(), -2.0); // the value range's low end
    EXPECT_EQ (parameter->barMax(), 20.0);
    EXPECT_EQ (str (parameter->functionKey()), "a+b");
    EXPECT_EQ (str (parameter->inputA()->sourceText()), "LFO1");
    // A parameter that is shown is saved without a VISIBLE element.
    EXPECT_EQ (trip.second.program().findChild ("DISPLAY")->findChild ("PRM2")->findChild ("VISIBLE"), nullptr);
    // PRM1 and PRM3-16 were reset; written, they read back enabled.
    const std::vector<std::string> differences = module_comparison::moduleDifferences (*trip.first.engine, *trip.second.engine);
    EXPECT_EQ (differences.size(), 15u);
    for (const std::string& field : differences)
        EXPECT_NE (field.find (".enabled"), std::string::npos) << field;
    // Reading back enabled does not make a parameter shown: PRM1 still has no label.
    EXPECT_FALSE (trip.second.engine->prmRef (0)->isShown());
}

TEST (ParameterSections, TheBarRangeDefaultsToTheValueRange)
{
    const RoundTrip trip (display ("<PRM1><LABEL>x</LABEL><MINVALUE> 0 </MINVALUE><MAXVALUE>100</MAXVALUE></PRM1>"));
    const CountedRef<ProgramParameterModule> parameter = trip.first.engine->prmRef (0);
    EXPECT_EQ (parameter->barMin(), 0.0);
    EXPECT_EQ (parameter->barMax(), 100.0);
    const XmlNode* saved = trip.second.program().findChild ("DISPLAY")->findChild ("PRM1");
    // The save writes the derived bar range out as entries of its own, though the text read held
    // none.
    EXPECT_EQ (str (saved->getString ("BARMINVALUE")), "0");
    EXPECT_EQ (str (saved->getString ("BARMAXVALUE")), "100");
}

TEST (ParameterSections, VisibilityFollowsTheLabelAndAPresentZero)
{
    // One entry and whether its parameter is shown in the first engine (after the read) and in the
    // second (after save and reload).
    struct Case
    {
        const char* entry;
        bool shownAfterRead;
        bool shownAfterSave;
    };
    // A bare "0" counts as absent and leaves the parameter visible. With spaces around it the
    // value is present, and its number, zero, hides the parameter.
    const Case cases[] = {
        {"<PRM1><LABEL>x</LABEL><VISIBLE> 0 </VISIBLE></PRM1>", false, false},
        {"<PRM1><LABEL>x</LABEL><VISIBLE>0</VISIBLE></PRM1>", true, true},
        {"<PRM1><LABEL>x</LABEL><VISIBLE>-1</VISIBLE></PRM1>", true, true},
        // Unlabelled: enabled and visible, but never shown; saved hidden.
        {"<PRM1><UNIT>dB</UNIT></PRM1>", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.entry);
        const RoundTrip trip (display (c.entry));
        EXPECT_TRUE (trip.first.engine->prmRef (0)->isEnabled());
        EXPECT_EQ (trip.first.engine->prmRef (0)->isShown(), c.shownAfterRead);
        EXPECT_EQ (trip.second.engine->prmRef (0)->isShown(), c.shownAfterSave);
    }
    // The table compares isShown, which is false both times without a label. Only isVisible tells
    // that the save turned the unlabelled parameter from visible to hidden.
    const RoundTrip unlabelled (display ("<PRM1><UNIT>dB</UNIT></PRM1>"));
    EXPECT_TRUE (unlabelled.first.engine->prmRef (0)->isVisible());
    EXPECT_FALSE (unlabelled.second.engine->prmRef (0)->isVisible());
}

TEST (ParameterSections, TheCoreSetEntryIsReadAndWrittenBesideAPlainOne)
{
    LoadedProgram loaded;
    loaded.read (display ("<PRM3><LABEL>plain</LABEL></PRM3><VEXAIIPRM3><LABEL>core</LABEL></VEXAIIPRM3>"));
    EXPECT_TRUE (loaded.engine->prmRef (2)->isCoreSet());
    EXPECT_EQ (str (loaded.engine->prmRef (2)->label()), "core");
    // The entry read had no FUN, so the a-b found after the save must come from the engine and
    // shows which of the two entries was written.
    loaded.engine->prmRef (2)->setFunction ("a-b");
    LoadedProgram reread;
    reread.readDocument (loaded.save());
    const XmlNode& saved = *reread.program().findChild ("DISPLAY");
    EXPECT_EQ (str (saved.findChild ("PRM3")->getString ("LABEL")), "plain");
    EXPECT_EQ (str (saved.findChild ("VEXAIIPRM3")->getString ("FUN")), "a-b");
    EXPECT_EQ (str (saved.child (0)->name()), "PRM3"); // left in place
    // PRM3 had an entry, so even its enabled state must survive; the other parameters may differ
    // there.
    for (const std::string& field : module_comparison::moduleDifferences (*loaded.engine, *reread.engine))
        EXPECT_EQ (field.find ("PRM3."), std::string::npos) << field;
}

TEST (ParameterSections, WithoutDisplayTheParametersStayAndTheSaveCreatesIt)
{
    LoadedProgram loaded;
    loaded.read (display ("<PRM5><LABEL>kept</LABEL></PRM5>"));
    // A DISPLAY of "0" counts as absent: the parameters keep what the earlier read gave them
    // instead of being reset.
    loaded.read ("<NAME>n</NAME><DISPLAY>0</DISPLAY>");
    EXPECT_EQ (str (loaded.engine->prmRef (4)->label()), "kept");
    EXPECT_TRUE (loaded.engine->prmRef (4)->isShown());

    loaded.read ("<NAME>n</NAME>");
    loaded.save();
    const XmlNode* saved = loaded.program().findChild ("DISPLAY");
    ASSERT_NE (saved, nullptr);
    // The count has to hold before the loop, which takes the children by index without a check.
    ASSERT_EQ (saved->childCount(), 16);
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_EQ (str (saved->child (i)->name()), "PRM" + std::to_string (i + 1));
    EXPECT_EQ (str (saved->findChild ("PRM5")->getString ("LABEL")), "kept");
}

TEST (ParameterSections, ALabelEditedToHoldALessThanSignIsSavedSoThatItReadsBack)
{
    LoadedProgram loaded;
    loaded.read (display ("<PRM1><LABEL>x</LABEL></PRM1>"));
    PrmSettings edited;
    edited.label = "A<B";
    edited.unit = "<<";
    loaded.engine->prmRef (0)->setUp (edited);
    LoadedProgram reread;
    reread.readDocument (loaded.save());
    // A raw "<" would start a tag in the saved file, so each one is written as "(". The text
    // therefore reads back changed, but whole.
    EXPECT_EQ (str (reread.engine->prmRef (0)->label()), "A(B");
    EXPECT_EQ (str (reread.engine->prmRef (0)->unit()), "((");
}

TEST (ParameterSections, ThePassLeavesTheLastIndicesAlone)
{
    LoadedProgram loaded (44100, true);
    loaded.read (display ("<PRM16><LABEL>x</LABEL></PRM16>"));
    // Proves that the entry was read, so that the untouched indices below mean something.
    EXPECT_TRUE (loaded.engine->prmRef (15)->isShown());
    const LastModuleIndices& last = loaded.engine->last;
    // The round brackets on the expected side matter: they make six elements of -1, where braces
    // would make the two elements 6 and -1.
    EXPECT_EQ (std::vector<int32_t> ({last.lfo, last.rawFun, last.fun, last.evf, last.dnm, last.env}),
               std::vector<int32_t> (6, -1));
}

} // namespace parameter_sections_test
