/*
 * Feeds setup texts straight to readMasterSetup and checks how keys become settings: which section
 * wins, when a key counts as absent, and how sizes, times and decibels are converted and limited.
 * Most of this is one table of cases, each with its text, engine, sample rate and a check run on
 * the resulting settings. The remaining tests cover the default paths, patch lists, unreadable
 * texts and the log of values. Those last two redirect the log, which outlives a single read, and
 * set it back before they open the log file.
 */
#include "core/settings/MasterSetupReader.h"

#include "foundation/DebugLog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace master_setup_reader_test
{

// A time that never moves, so no result depends on when the test runs.
uint32_t fixedClock () { return 1000; }

// The text takes the place of a setup file, so nothing has to be written to the folder. The folder
// still counts: paths and log messages are built from it. The "0" means no file name is given,
// which leads to ZORVAN2.XML.
MasterSetupReading readText (
    const testing_support::TempFolder& temp, const std::string& text, int16_t engine = 1, int32_t rate = 44100)
{
    return readMasterSetup (
        Text (temp.withSlash ().c_str ()), "0", Text (text.c_str ()), engine, rate, CountedRef<FileStore> (), fixedClock);
}

// The engine number selects the SETUP section that applies, for example 2 for SETUP2. The rate is
// in samples per second and turns microseconds into samples.
struct Case
{
    const char* name;
    std::string text;
    int16_t engine;
    int32_t rate;
    std::function<void (const MasterSetup&)> check;
};

TEST (MasterSetupReader, KeysSectionsAndDerivedValues)
{
    // A key whose text is exactly 0 counts as not given and leaves the default, while a 0 with
    // blanks around it is a real zero. That is why many texts below pad their zeros; removing the
    // blanks would change what the case tests.
    const Case cases[] = {
        { "a value of exactly 0 is absent", "<MASTER><SCANBOOT>0</SCANBOOT></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_TRUE (s.scanBoot); } },
        { "a zero the writer wrote is a present zero", "<MASTER><SCANBOOT> 0 </SCANBOOT></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_FALSE (s.scanBoot); } },
        { "an engine section outside MASTER is ignored", "<MASTER><HDIM>3</HDIM></MASTER><SETUP2><HDIM>5</HDIM></SETUP2>", 2,
            44100, [] (const MasterSetup& s) { EXPECT_EQ (s.hDim, 3); } },
        { "the engine section overrides its engine",
            "<MASTER><HDIM>3</HDIM><METERTYPE>4</METERTYPE><SETUP2><HDIM>5</HDIM></SETUP2></MASTER>", 2, 44100,
            [] (const MasterSetup& s)
            {
                // SETUP2 is read on top of MASTER, so it replaces HDIM, and METERTYPE, which it
                // does not name, keeps MASTER's 4.
                EXPECT_EQ (s.hDim, 5);
                EXPECT_EQ (s.meterType, 4);
            } },
        { "another engine keeps MASTER", "<MASTER><HDIM>3</HDIM><SETUP2><HDIM>5</HDIM></SETUP2></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_EQ (s.hDim, 3); } },
        { "rate and lookahead take each other's value per section",
            "<MASTER><PROGRAMRATE>5000</PROGRAMRATE><AHEADLENGTH>2000</AHEADLENGTH><SETUP1><HDIM>2</HDIM></SETUP1></MASTER>", 1,
            44100,
            [] (const MasterSetup& s)
            {
                // Both end at 2000, the value of AHEADLENGTH. Reading each key into its own
                // setting would give 5000 and 2000 here.
                EXPECT_EQ (s.programRateMicros, 2000);
                EXPECT_EQ (s.aheadLengthMicros, 2000);
            } },
        { "a program rate alone is the lookahead too",
            "<MASTER><PROGRAMRATE>5000</PROGRAMRATE><SETUP1><HDIM>2</HDIM></SETUP1></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                EXPECT_EQ (s.programRateMicros, 5000);
                EXPECT_EQ (s.aheadLengthMicros, 5000);
            } },
        { "without a forced offset there is no delay compensation",
            "<MASTER><THREADS>2</THREADS><FORCEOFFSET>0</FORCEOFFSET></MASTER>", 1, 48000,
            [] (const MasterSetup& s)
            {
                // The unpadded 0 counts as no offset, shown by -1. Without an offset the lookahead
                // and the compensation are 0 as well, even though THREADS asks for threads.
                EXPECT_EQ (s.offsetSamples, -1);
                EXPECT_EQ (s.lookaheadSamples, 0);
                EXPECT_EQ (s.delayCompensationSamples, 0);
            } },
        { "DSPBUFFER rounds up and lowers HOSTBUFFER", "<MASTER><DSPBUFFER>1000</DSPBUFFER></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                // The working size is raised from 1000 to 1024, but HOSTBUFFER is lowered to the
                // 1000 that was configured, not to the rounded size.
                EXPECT_EQ (s.dspBufferSamples, 1024);
                EXPECT_EQ (s.configuredDspBufferSamples, 1000);
                EXPECT_EQ (s.hostBufferSamples, 1000);
                EXPECT_FALSE (s.dspBufferAbsent);
            } },
        { "a smaller HOSTBUFFER stays", "<MASTER><HOSTBUFFER>256</HOSTBUFFER><DSPBUFFER>1000</DSPBUFFER></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_EQ (s.hostBufferSamples, 256); } },
        { "DSPBUFFER is at least 16", "<MASTER><DSPBUFFER>5</DSPBUFFER></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_EQ (s.dspBufferSamples, 16); } },
        { "no DSPBUFFER", "<MASTER><HDIM>2</HDIM></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                // The default size alone cannot tell a missing key from a given 8192, hence the
                // separate flag.
                EXPECT_EQ (s.dspBufferSamples, 8192);
                EXPECT_TRUE (s.dspBufferAbsent);
            } },
        { "a huge DSPBUFFER is held to a million samples", "<MASTER><DSPBUFFER>2000000000</DSPBUFFER><WORKBUFFER>99999999999</WORKBUFFER></MASTER>",
            1, 44100,
            [] (const MasterSetup& s)
            {
                // Both values are held to a limit, 1048576 and 1073741824 samples. The WORKBUFFER
                // text does not even fit into 32 bits, so it must be limited before it is
                // narrowed.
                EXPECT_EQ (s.dspBufferSamples, 1 << 20);
                EXPECT_EQ (s.workBufferSamples, 1 << 30);
            } },
        { "a huge threaded DSPBUFFER keeps its latencies whole",
            "<MASTER><THREADS>2</THREADS><DSPBUFFER>99999999999999999999</DSPBUFFER><FORCEOFFSET> 0 </FORCEOFFSET></MASTER>", 1, 48000,
            [] (const MasterSetup& s)
            {
                // The buffer is held to 1048576 samples first. Threads then count two buffers,
                // 2097152, and the lookahead adds 144, which still fits into 32 bits.
                EXPECT_EQ (s.threadLatencySamples, 1 << 20);
                EXPECT_EQ (s.baseLatencySamples, 2 << 20);
                EXPECT_EQ (s.delayCompensationSamples, (2 << 20) + 144);
            } },
        { "WORKBUFFER 1 gives 2", "<MASTER><WORKBUFFER>1</WORKBUFFER></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_EQ (s.workBufferSamples, 2); } },
        { "WORKBUFFER 0 gives 0", "<MASTER><WORKBUFFER> 0 </WORKBUFFER></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_EQ (s.workBufferSamples, 0); } },
        { "zero latency drops the forced offset",
            "<MASTER><ZEROLATENCY>1</ZEROLATENCY><FORCEOFFSET>2000</FORCEOFFSET><THREADS>2</THREADS></MASTER>", 1, 48000,
            [] (const MasterSetup& s)
            {
                // The offset in effect becomes 0 while the configured 2000 is kept beside it.
                // offsetSamples is 0 and not -1, and THREADS has no effect in this mode.
                EXPECT_EQ (s.forceOffsetMicros, 0);
                EXPECT_EQ (s.forceOffsetSettingMicros, 2000);
                EXPECT_EQ (s.offsetSamples, 0);
                EXPECT_EQ (s.lookaheadSamples, 0);
                EXPECT_FALSE (s.threadedMode);
                EXPECT_EQ (s.delayCompensationSamples, 0);
            } },
        { "zero latency preserving the offset",
            "<MASTER><ZEROLATENCY>1</ZEROLATENCY><PRESERVEOFFSET>1</PRESERVEOFFSET><FORCEOFFSET>2000</FORCEOFFSET></MASTER>", 1,
            48000,
            [] (const MasterSetup& s)
            {
                // 2000 microseconds at 48000 samples per second are 96 samples. With zero latency
                // neither buffer nor lookahead is added, so the offset is the whole compensation.
                EXPECT_EQ (s.offsetSamples, 96);
                EXPECT_EQ (s.delayCompensationSamples, 96);
            } },
        { "threaded latencies", "<MASTER><THREADS>2</THREADS><DSPBUFFER>512</DSPBUFFER><FORCEOFFSET> 0 </FORCEOFFSET></MASTER>",
            1, 48000,
            [] (const MasterSetup& s)
            {
                // The padded 0 is a given offset, so compensation is on. One buffer of 512 is the
                // thread latency, two make the base of 1024, and 144 samples of lookahead, 3 ms at
                // 48 kHz, bring the sum to 1168.
                EXPECT_TRUE (s.threadedMode);
                EXPECT_EQ (s.threadLatencySamples, 512);
                EXPECT_EQ (s.baseLatencySamples, 1024);
                EXPECT_EQ (s.lookaheadSamples, 144);
                EXPECT_EQ (s.offsetSamples, 0);
                EXPECT_EQ (s.delayCompensationSamples, 1168);
            } },
        { "unthreaded latencies", "<MASTER><DSPBUFFER>512</DSPBUFFER><FORCEOFFSET> 0 </FORCEOFFSET></MASTER>", 1, 48000,
            [] (const MasterSetup& s)
            {
                // Without threads the base is a single buffer: 512 + 144 + 0 = 656.
                EXPECT_FALSE (s.threadedMode);
                EXPECT_EQ (s.baseLatencySamples, 512);
                EXPECT_EQ (s.delayCompensationSamples, 656);
            } },
        { "a negative lookahead is taken as samples",
            "<MASTER><DSPBUFFER>512</DSPBUFFER><FORCEOFFSET> 0 </FORCEOFFSET><AHEADLENGTH>-5</AHEADLENGTH></MASTER>", 1, 48000,
            [] (const MasterSetup& s)
            {
                // Converted as microseconds, -5 would come to about -0.24 samples and vanish.
                // Taken as samples it shortens the compensation: 512 - 5 = 507.
                EXPECT_EQ (s.lookaheadSamples, -5);
                EXPECT_EQ (s.delayCompensationSamples, 507);
            } },
        { "fades at 44.1 kHz", "<MASTER><FADEOUTBYPASS>500000</FADEOUTBYPASS><FADEINBYPASS>100000</FADEINBYPASS></MASTER>", 1,
            44100,
            [] (const MasterSetup& s)
            {
                // Fades are cut down to a multiple of 512. 500000 microseconds are 22050 samples,
                // which gives 43 x 512 = 22016; 100000 are 4410, which gives 8 x 512 = 4096.
                EXPECT_EQ (s.fadeOutSamples, 22016);
                EXPECT_EQ (s.fadeInSamples, 4096);
            } },
        { "the fade in is at most the fade out",
            "<MASTER><FADEOUTBYPASS>30000</FADEOUTBYPASS><FADEINBYPASS>100000</FADEINBYPASS></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                EXPECT_EQ (s.fadeOutSamples, 1024); // 1323
                // By itself the fade in would be 4096 samples; the fade out of 1024 limits it.
                EXPECT_EQ (s.fadeInSamples, 1024);
            } },
        { "no fade out, no fade in", "<MASTER><FADEOUTBYPASS>-1</FADEOUTBYPASS></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                // The exact value for a negative fade out is left open here; what matters is that
                // it is not positive and that the fade in is then 0.
                EXPECT_LE (s.fadeOutSamples, 0);
                EXPECT_EQ (s.fadeInSamples, 0);
            } },
        { "a long fade at 192 kHz does not overflow", "<MASTER><FADEOUTBYPASS>2000000000</FADEOUTBYPASS></MASTER>", 1, 192000,
            [] (const MasterSetup& s)
            {
                // The result is exactly 750000 x 512, so rounding down takes nothing away. No fade
                // in is given, and its default of 19200 samples is 100 ms at this rate.
                EXPECT_EQ (s.fadeOutSamples, 384000000); // 3.84e14 / 10^6: the product needs 64 bits
                EXPECT_EQ (s.fadeInSamples, 18944); // 19200 down to a multiple of 512
            } },
        { "GAINBYPASS is a factor", "<MASTER><GAINBYPASS>-6</GAINBYPASS></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_NEAR (s.gainBypassFactor, 0.501187, 1e-6); } },
        { "protection and overflow hold",
            "<MASTER><PROTECTIONDB>6,0206</PROTECTIONDB><REFRESHOVERFLOW>86400000000</REFRESHOVERFLOW></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                // Decibels become a factor by 10^(dB / 20): 6.0206 gives 2.0, and the -6 of the
                // case above gives 0.501187. The text also shows that a comma is read as the
                // decimal point.
                EXPECT_NEAR (s.protectionFactor, 2.0, 1e-4);
                EXPECT_EQ (s.refreshOverflowMicros, 2147483647); // saturated
                // The days are worked out from the limited value, about 0.0249, and not from the
                // whole day that the text asks for.
                EXPECT_NEAR (s.refreshOverflowDays, 2147483647.0 / 1e6 / 86400.0, 1e-12);
            } },
        { "a learn toggle in MASTER and the section cancels out",
            "<MASTER><MIDICTRMIX3>-1</MIDICTRMIX3><SETUP1><MIDICTRMIX3>-1</MIDICTRMIX3></SETUP1></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_FALSE (s.midiSlots[2].learning); } },
        { "a controller slot takes its status and a limited controller",
            "<MASTER><MIDISTSMIX2>144</MIDISTSMIX2><MIDICTRMIX2>300</MIDICTRMIX2><MIDISTSMIX5>144</MIDISTSMIX5><MIDICTRMIX4>-1</"
            "MIDICTRMIX4></MASTER>",
            1, 44100,
            [] (const MasterSetup& s)
            {
                // Keys count from 1 and slots from 0, so MIX2 is slot 1. Its controller 300 is
                // held to 127. A controller of -1 is no number but switches learning over, which
                // is why giving it twice in the case above cancels out.
                EXPECT_EQ (s.midiSlots[1].status, 144);
                EXPECT_EQ (s.midiSlots[1].controller, 127);
                EXPECT_TRUE (s.midiSlots[3].learning);
                EXPECT_EQ (s.midiSlots[4].status, 176); // a status without its controller is not applied
            } },
        { "a channel function without FUN",
            "<MASTER><CHANFUN4><A> L+R </A></CHANFUN4><SETUP1><CHANFUN4><FUN>MIX</FUN></CHANFUN4></SETUP1></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                // CHANFUN4 is entry 3. Its fields are merged one by one: A comes from MASTER with
                // its blanks removed, FUN from SETUP1. An entry that no section names has the text
                // NULL as its function.
                EXPECT_EQ (s.channelFunctions[3].a, Text ("L+R"));
                EXPECT_EQ (s.channelFunctions[3].fun, Text ("MIX"));
                EXPECT_EQ (s.channelFunctions[2].fun, Text ("NULL"));
            } },
        { "CHANFUN4 without FUN", "<MASTER><CHANFUN4><A>X</A></CHANFUN4></MASTER>", 1, 44100,
            [] (const MasterSetup& s) { EXPECT_EQ (s.channelFunctions[3].fun, Text ("NULL")); } },
        { "values that are not numbers read as 0",
            "<MASTER><HDIM>abc</HDIM><DSPBUFFER>x</DSPBUFFER><OTIMED>nan</OTIMED><BPMDEFAULT>q</BPMDEFAULT><LEDSPEED>nan</LEDSPEED>"
            "<GAINBYPASS>-inf</GAINBYPASS><PROTECTIONDB>1e999</PROTECTIONDB></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                // Such a key still counts as given, so it yields 0 and not the default, and
                // oTimedAbsent is false. The limits apply afterwards, which lifts DSPBUFFER from 0
                // to 16.
                EXPECT_EQ (s.hDim, 0);
                EXPECT_EQ (s.dspBufferSamples, 16);
                EXPECT_EQ (s.oTimed, 0);
                EXPECT_FALSE (s.oTimedAbsent);
                EXPECT_EQ (s.bpmDefault, 0.0);
                EXPECT_EQ (s.ledSpeed, 0.0);
                // Infinite and too large decibel values are read as 0 dB, and 10^0 is a factor of
                // 1. Otherwise -inf would mute the signal and 1e999 would make the factor
                // infinite.
                EXPECT_EQ (s.gainBypassFactor, 1.0);
                EXPECT_EQ (s.protectionFactor, 1.0);
            } },
        { "a short key keeps the low 16 bits", "<MASTER><HDIMMAX>65537</HDIMMAX><ROW>-2,9</ROW></MASTER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                // 65537 is 65536 + 1, so the low 16 bits hold 1; the value wraps here and is not
                // limited. The -2,9 loses its fraction towards zero, where rounding down would
                // give -3.
                EXPECT_EQ (s.hDimMax, 1);
                EXPECT_EQ (s.row, -2);
            } },
        { "flags of presence and stickiness",
            "<MASTER><FASTBOOT> 0 </FASTBOOT><FIXEDQUALITY>1</FIXEDQUALITY><DISABLEFORCERATE>1</DISABLEFORCERATE><KEEPSEQUENCE> "
            "0 </KEEPSEQUENCE>"
            "<SETUP1><FIXEDQUALITY> 0 </FIXEDQUALITY><BPMDEFAULT>90500</BPMDEFAULT></SETUP1></MASTER>",
            1, 44100,
            [] (const MasterSetup& s)
            {
                EXPECT_FALSE (s.fastBoot);
                EXPECT_FALSE (s.fastBootAbsent);
                EXPECT_TRUE (s.oTimedAbsent);
                // Once MASTER has set this flag, the 0 in SETUP1 does not clear it, unlike
                // ordinary keys, where the later section wins.
                EXPECT_TRUE (s.fixedQuality);
                EXPECT_FALSE (s.forceRate);
                EXPECT_FALSE (s.keepSequence); // given as 0
                EXPECT_TRUE (s.freezeResources); // never given: 1
                EXPECT_TRUE (s.legacyStereoChannel);
                // The key is in thousandths: 90500 is 90.5.
                EXPECT_DOUBLE_EQ (s.bpmDefault, 90.5);
            } },
        { "texts, paths and MASTER-only keys",
            "<MASTER><MAGIC> ABCDEF </MAGIC><PROGRAMSUBPATH> progs\\a\\ "
            "</PROGRAMSUBPATH><ALTERNATESKINNAME>Dark</ALTERNATESKINNAME>"
            "<ALTERNATIVEDATAPATH>/x/one/</ALTERNATIVEDATAPATH><ALTERNATIVEDATAPATH> /y/two/ "
            "</ALTERNATIVEDATAPATH><CACHESUBPATH>cache/</CACHESUBPATH>"
            "<SETUP1><MAGIC>ZZZZ</MAGIC></SETUP1></MASTER>",
            1, 44100,
            [] (const MasterSetup& s)
            {
                // MAGIC loses its blanks and is cut to four characters. It is read from MASTER
                // only, so the ZZZZ of the section has no effect.
                EXPECT_EQ (s.magic, Text ("ABCD"));
                // Backslashes become slashes and the case is kept, whereas the alternative data
                // paths are also turned into capitals.
                EXPECT_EQ (s.programSubPath, Text ("progs/a/"));
                EXPECT_EQ (s.alternateSkinName, Text ("Dark"));
                EXPECT_EQ (s.alternativeSkinName, Text ("Dark"));
                EXPECT_EQ (s.alternativeDataPathCount, 2);
                // Stops this check before the index below if the list is too short. The repeated
                // key adds an entry each time and does not replace the first.
                ASSERT_EQ (s.alternativeDataPaths.size (), 2u);
                EXPECT_EQ (s.alternativeDataPaths[1], Text ("/Y/TWO/"));
                EXPECT_TRUE (s.cacheSubPathGiven);
                EXPECT_EQ (s.librarySettings ().folderList.size (), 2u);
                EXPECT_TRUE (s.librarySettings ().cachingWanted);
            } },
        { "no MASTER", "<OTHER><HDIM>4</HDIM></OTHER>", 1, 44100,
            [] (const MasterSetup& s)
            {
                // The HDIM inside OTHER is not looked at, so the default 1 stands. The path list
                // has one entry although the count is 0, so code that needs the number of given
                // paths has to use the count.
                EXPECT_FALSE (s.masterFound);
                EXPECT_EQ (s.hDim, 1);
                EXPECT_EQ (s.alternativeDataPathCount, 0);
                EXPECT_EQ (s.alternativeDataPaths.size (), 1u);
                EXPECT_EQ (s.dictionaryRomName, Text ("NULL"));
                EXPECT_EQ (s.offsetSamples, -1);
            } },
    };
    testing_support::TempFolder temp;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const MasterSetupReading reading = readText (temp, c.text, c.engine, c.rate);
        // A fatal assertion leaves only the check it stands in, so the loop goes on with the next
        // case, and the trace names the case that failed.
        c.check (reading.settings);
    }
}

TEST (MasterSetupReader, TheDataPathDefaultsToTheSetupFolder)
{
    testing_support::TempFolder temp;
    const MasterSetup setup = readText (temp, "<MASTER><HDIM>2</HDIM></MASTER>").settings;
    EXPECT_TRUE (setup.masterFound);
    EXPECT_EQ (setup.dataPath, Text (temp.withSlash ().c_str ()));
    EXPECT_EQ (setup.setupFilePath, Text (temp.file ("ZORVAN2.XML").c_str ()));

    // Here the folder comes from path () and the file name ends in .dll. The name takes the
    // extension .xml, and the resulting data path ends with a slash. A DATAPATH of nothing but
    // blanks counts as not given.
    const MasterSetup named = readMasterSetup (Text (temp.path ().c_str ()), "Studio.dll",
        "<MASTER><DATAPATH> </DATAPATH></MASTER>", 1, 44100, CountedRef<FileStore> (), fixedClock)
                                  .settings;
    EXPECT_EQ (named.setupFileName, Text ("Studio.xml"));
    EXPECT_EQ (named.setupFilePath, Text (temp.file ("Studio.xml").c_str ()));
    EXPECT_EQ (named.dataPath, Text (temp.withSlash ().c_str ()));
}

TEST (MasterSetupReader, PatchListsComeFromTheLastSectionThatHasOne)
{
    testing_support::TempFolder temp;
    // PATCH appears on two levels: the outer one wraps the list and each inner one is an entry
    // with its KEY and CONTENT.
    const std::string patch = "<PATCH><PATCHLIST><PATCH><KEY>A.XML</KEY><CONTENT><X>1</X></CONTENT></PATCH></PATCHLIST></PATCH>";
    const std::string enginePatch = "<PATCH><PATCHLIST><PATCH><KEY>B.XML</KEY><CONTENT><X>2</X></CONTENT></PATCH>"
                                    "<PATCH><KEY>C.XML</KEY><CONTENT><X>3</X></CONTENT></PATCH></PATCHLIST></PATCH>";
    EXPECT_EQ (readText (temp, "<MASTER>" + patch + "</MASTER>").patches->count (), 1);
    // Two and not three: the section's list replaces the one from MASTER and is not added to it.
    EXPECT_EQ (readText (temp, "<MASTER>" + patch + "<SETUP1>" + enginePatch + "</SETUP1></MASTER>").patches->count (), 2);
    // Without a list there is still an object to ask, with a count of 0.
    EXPECT_EQ (readText (temp, "<MASTER><HDIM>2</HDIM></MASTER>").patches->count (), 0);
}

// Whatever the XML reader refuses (a stray closing tag, nesting deeper
// than it reads) reads as garbage does: no MASTER, every default, logged.
TEST (MasterSetupReader, AnUnreadableSetupTextReadsAsOneWithoutMasterAndIsLogged)
{
    // None of the 100000 tags is closed, but the depth is the point: the reader has to refuse it
    // in an orderly way and not run out of stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<A>";
    const std::string texts[] = {"<MASTER><HDIM>2</HDIM></MASTER></MASTER>", "<MASTER><HDIM>2</HDIM>" + deep};
    for (const std::string& text : texts)
    {
        // A new folder for each text, so that the error logged for the first cannot satisfy the
        // search for the second.
        testing_support::TempFolder temp;
        setLogFolder (Text (temp.withSlash ().c_str ()));
        initLog (0);
        const MasterSetupReading reading = readText (temp, text);
        setLogFolder ("");
        EXPECT_FALSE (reading.settings.masterFound);
        // Compared with a second read and not with a number, so the test holds whatever the
        // default is.
        EXPECT_EQ (reading.settings.hDim, readText (temp, "garbage").settings.hDim);
        const std::string log = temp.readFile ("Zorvan3.log");
        // The message names the setup file although the text was passed in directly and no such
        // file exists.
        EXPECT_NE (log.find ("Error in file " + temp.file ("ZORVAN2.XML")), std::string::npos) << log;
    }
}

// The text mixes plain keys with ones that are rounded, limited or overridden by SETUP1, so the
// log shows derived values too. A change to a default, a conversion or the order of logged lines
// makes this test fail until the golden file matches again.
TEST (MasterSetupReader, TheValueLogMatchesTheGoldenFile)
{
    testing_support::TempFolder temp;
    readText (temp,
        "<MASTER><DL>3</DL><MAGIC>MGC1X</MAGIC><SKINNAME>Night</SKINNAME><PROGRAMSUBPATH>P\\</PROGRAMSUBPATH>"
        "<ZEROLATENCY>1</ZEROLATENCY><FORCEOFFSET>2000</FORCEOFFSET><PROTECTIONDB>12</PROTECTIONDB><GAINBYPASS>-6</GAINBYPASS>"
        "<DSPBUFFER>1000</DSPBUFFER><WORKBUFFER>1</WORKBUFFER><DISABLEFORCERATE>1</DISABLEFORCERATE><LEDSPEED>1500000</LEDSPEED>"
        "<SETUP1><FREEZERESOURCES> 0 </FREEZERESOURCES><BPMDEFAULT>140000</BPMDEFAULT></SETUP1></MASTER>",
        1, 48000);
    // The read has left the log pointing at this folder. Detaching it before the file is opened
    // also keeps later tests from writing there.
    setLogFolder ("");
    initLog (0);
    // Each line starts with "<process>-<thread> ".
    std::string withoutIds;
    const std::string log = temp.readFile ("Zorvan3.log");
    size_t start = 0;
    while (start < log.size ())
    {
        const size_t end = log.find ('\n', start);
        const std::string line = log.substr (start, end == std::string::npos ? std::string::npos : end + 1 - start);
        // Process and thread numbers differ between runs, so everything up to the first blank is
        // dropped: "12-34 A" becomes "A". In a line without a blank, find gives npos, adding 1
        // wraps it to 0, and the whole line is kept.
        withoutIds += line.substr (line.find (' ') + 1);
        // A last line without a line break ends the loop by moving start to the end of the log.
        start = end == std::string::npos ? log.size () : end + 1;
    }
    testing_support::TempFolder expected;
    const std::string golden = []
    {
        // Opened as binary so that line ends arrive unchanged, because the comparison is byte for
        // byte.
        std::FILE* file = std::fopen (ZORVAN_CORE_TEST_DATA "/setup-log-level3.txt", "rb");
        std::string contents;
        if (file == nullptr)
            return contents;
        char buffer[4096];
        size_t read = 0;
        // The buffer has no terminating zero, so exactly the number of bytes read is appended. A
        // result of 0 ends the loop, at the end of the file or on an error.
        while ((read = std::fread (buffer, 1, sizeof buffer, file)) > 0)
            contents.append (buffer, read);
        std::fclose (file);
        return contents;
    }();
    // A golden file that cannot be opened gives an empty text and stops here, which is clearer
    // than a difference over the whole log.
    ASSERT_FALSE (golden.empty ());
    EXPECT_EQ (withoutIds, golden);
}

} // namespace master_setup_reader_test
