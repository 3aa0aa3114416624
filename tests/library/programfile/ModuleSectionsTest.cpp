// The module sections together: the last indices a load raises, where a
// save puts the sections, and a program using every family.
#include "library/programfile/SectionPlacement.h"

#include "tests/library/programfile/SectionTestSupport.h"

#include <gtest/gtest.h>

namespace module_sections_test
{
using section_testing::LoadedProgram;
using section_testing::RoundTrip;
using section_testing::str;

// Collects the names of the direct children in document order, repeats included, so comparing the
// result with a list checks order and count as well as presence.
std::vector<std::string> childNames (const XmlNode& node)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < node.childCount(); ++i)
        names.push_back (str (node.child (i)->name()));
    return names;
}

TEST (ModuleSections, PresentSectionsRaiseTheLastIndexOfTheirFamily)
{
    LoadedProgram loaded (44100, true);
    loaded.read ("<LFO2><SHAPE>Sine</SHAPE></LFO2><EVF3><EXP>3</EXP></EVF3><FUN10></FUN10><DNM1>0</DNM1>"
                 "<RAWFUN1><FUN>RSINGLE</FUN></RAWFUN1><ENV2><CONTROL></CONTROL></ENV2>"
                 "<DISPLAY><PRM4><LABEL>x</LABEL></PRM4></DISPLAY>");
    // A section's number is one above the index it raises (LFO2 gives 1, FUN10 gives 9), and a
    // family without a present section stays at -1. The PRM4 entry raises none of the six indices
    // checked here.
    const LastModuleIndices& last = loaded.engine->last;
    EXPECT_EQ (last.lfo, 1);
    EXPECT_EQ (last.evf, 2);
    EXPECT_EQ (last.fun, 9);  // an empty value is present
    EXPECT_EQ (last.dnm, -1); // "0" is absent
    EXPECT_EQ (last.rawFun, 0);
    EXPECT_EQ (last.env, 1);
}

TEST (ModuleSections, ASaveAppendsTheSectionsInItsOrderBehindWhatItKeeps)
{
    LoadedProgram loaded;
    // The module sections stand scattered, FUN2 even before NAME, so the order found after the
    // save comes from the writer and not from the text.
    loaded.read ("<FUN2><FUN>a</FUN></FUN2><NAME>n</NAME><LFO1><SHAPE>Sine</SHAPE></LFO1><DNM1></DNM1>"
                 "<DISPLAY><X>kept</X><PRM1><LABEL>p</LABEL></PRM1></DISPLAY><RAWFUN1></RAWFUN1>");
    loaded.save();
    // NAME and DISPLAY stay in front, while the module sections leave their old places and
    // reappear behind them. With the 10 + 5 + 2 + 2 sections added below, 23 children are
    // expected.
    std::vector<std::string> expected {"NAME", "DISPLAY", "RAWFUN1", "LFO1"};
    for (const char* family : {"FUN", "EVF", "ENV", "DNM"})
    {
        const int32_t count = std::string (family) == "FUN" ? 10 : std::string (family) == "EVF" ? 5 : 2;
        for (int32_t n = 1; n <= count; ++n)
            expected.push_back (family + std::to_string (n));
    }
    EXPECT_EQ (childNames (loaded.program()), expected);

    // The text held PRM1 alone, yet all sixteen entries are written, behind the foreign element X.
    std::vector<std::string> entries {"X"};
    for (int32_t n = 1; n <= 16; ++n)
        entries.push_back ("PRM" + std::to_string (n));
    EXPECT_EQ (childNames (*loaded.program().findChild ("DISPLAY")), entries);
}

TEST (ModuleSections, SectionsAreWrittenIntoTheProgramElementTheReaderTakes)
{
    LoadedProgram loaded;
    // The label c shows that the last PROGRAM, and the last DISPLAY in it, is the one read. An
    // edit has to be saved into that same place, or the next load would miss it.
    loaded.readDocument ("<PROGRAM><NAME>first</NAME><DISPLAY><PRM1><LABEL>old</LABEL></PRM1></DISPLAY></PROGRAM>"
                         "<PROGRAM><NAME>second</NAME><DISPLAY><PRM1><LABEL>b</LABEL></PRM1></DISPLAY>"
                         "<DISPLAY><PRM1><LABEL>c</LABEL></PRM1></DISPLAY></PROGRAM>");
    EXPECT_EQ (str (loaded.engine->prmRef (0)->label()), "c");
    PrmSettings edited;
    edited.label = "edited";
    loaded.engine->prmRef (0)->setUp (edited);
    loaded.engine->funRef (0)->setFunction ("a-b");

    LoadedProgram reread;
    reread.readDocument (loaded.save());
    EXPECT_EQ (str (reread.engine->prmRef (0)->label()), "edited");
    EXPECT_EQ (str (reread.engine->funRef (0)->functionKey()), "a-b");
    // The first PROGRAM has to come through as it was: no FUN section added, its label still old.
    const XmlNode& first = *reread.document.root()->child (0);
    EXPECT_EQ (childNames (first), (std::vector<std::string> {"NAME", "DISPLAY"}));
    EXPECT_EQ (str (first.findChild ("DISPLAY")->findChild ("PRM1")->getString ("LABEL")), "old");
}

TEST (ModuleSections, ADocumentWithoutProgramGetsOne)
{
    LoadedProgram loaded;
    XmlDocument empty;
    // The first writer creates PROGRAM and the second has to find it again: only a shared parent
    // holds 10 FUN sections and one DISPLAY, 11 children in all.
    writeFunSections (*loaded.engine, empty);
    writePrmSections (*loaded.engine, empty);
    const XmlNode* program = empty.root()->findChild ("PROGRAM");
    ASSERT_NE (program, nullptr);
    EXPECT_EQ (program->childCount(), 11); // ten FUN sections and DISPLAY
    EXPECT_EQ (program->findChild ("DISPLAY")->childCount(), 16);
}

TEST (ModuleSections, AProgramUsingEveryFamilyReadsBackAfterASave)
{
    // The sources form loops: FUN4 takes EVF1, whose release source is FUN4, and PRM1 leads back
    // to itself through LFO1, EVF1, DNM1 and ENV1. Whatever order the sections are read in, some
    // name points to a section read later.
    const RoundTrip trip ("<LFO1><MINRATE>0.1</MINRATE><MAXRATE>8</MAXRATE><SOURCE>PRM1</SOURCE><SHAPE>+Rise</SHAPE></LFO1>"
                          "<RAWFUN1><A>LFO1</A><FUN>RMULTI</FUN><C>RAW1</C></RAWFUN1>"
                          "<FUN4><A>EVF1</A><B>DNM1</B><FUN>a-b</FUN></FUN4>"
                          "<EVF1><EXP>5</EXP><MINATTACK>3000</MINATTACK><MAXATTACK>30000</MAXATTACK>"
                          "<ATTACKSOURCE>LFO1</ATTACKSOURCE>"
                          "<MINRELEASE>7000</MINRELEASE><MAXRELEASE>70000</MAXRELEASE><RELEASESOURCE>FUN4</RELEASESOURCE></EVF1>"
                          "<DNM1><RATIOCOMSOURCE>0.25</RATIOCOMSOURCE><INPUTSOURCE>EVF1</INPUTSOURCE>"
                          "<RATIOCURVE>2</RATIOCURVE></DNM1>"
                          "<ENV1><CONTROL><ACTIVSOURCE>DNM1</ACTIVSOURCE></CONTROL>"
                          "<LEVEL><ATTACK>1</ATTACK><COMMON></COMMON></LEVEL>"
                          "<TIME><ATTACK>1234</ATTACK><COMMON><MODFACTOR>1</MODFACTOR></COMMON></TIME><CURVE></CURVE></ENV1>"
                          "<DISPLAY><VEXAIIPRM1><LABEL>Mix</LABEL><A>ENV1</A><FUN>a</FUN></VEXAIIPRM1></DISPLAY>",
                          96000);
    const std::vector<std::string> differences = module_comparison::moduleDifferences (*trip.first.engine, *trip.second.engine);
    for (const std::string& field : differences) // only parameters that were reset differ: they read back enabled
        EXPECT_TRUE (field.rfind ("PRM", 0) == 0 && field.find (".enabled") != std::string::npos) << field;
    // Fifteen is the sixteen parameters less the one the text sets up. The exact count also
    // catches a reset parameter that stops reading back as enabled.
    EXPECT_EQ (differences.size(), 15u);
}

} // namespace module_sections_test
