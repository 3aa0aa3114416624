// The import as a way in calls it (in-process): every bad input is refused
// with its file and reason and leaves the library byte for byte as it was;
// a good one writes the copy, the program and the list entry, reuses an
// equal copy, never overwrites another file, and writes a program the
// program reader reads back to the same program its save reads back to.
#include "library/import/ResponseImport.h"
#include "library/import/CodePageText.h"
#include "library/import/ResponseFile.h"

#include "library/programfile/ProgramReader.h"
#include "library/programfile/ProgramWriter.h"
#include "library/slots/SetupListUpdate.h"
#include "platform/os/OsFiles.h"
#include "tests/library/programfile/ProgramComparison.h"
#include "tests/program/vectors/WaveFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace response_import_test
{

using namespace wave_fixtures;

// A float WAV of the given channels (frames interleaved from them).
std::string floatWave (const std::vector<std::vector<float>>& channels, int32_t rateHz = 48000)
{
    std::vector<float> interleaved;
    for (size_t i = 0; i < channels.front ().size (); ++i)
        for (const std::vector<float>& channel : channels)
            interleaved.push_back (channel[i]);
    return riffFile (riffChunk ("fmt ", formatPayload (3, static_cast<int> (channels.size ()), rateHz, 32))
        + riffChunk ("data", rawSamples (interleaved)));
}

// A 24-bit PCM WAV, plain or with an extensible format of its own.
std::string pcm24Wave (const std::vector<std::vector<int64_t>>& channels, const std::string& format = std::string ())
{
    std::vector<int64_t> interleaved;
    for (size_t i = 0; i < channels.front ().size (); ++i)
        for (const std::vector<int64_t>& channel : channels)
            interleaved.push_back (channel[i]);
    const std::string fmt = format.empty () ? formatPayload (1, static_cast<int> (channels.size ()), 48000, 24) : format;
    return riffFile (riffChunk ("fmt ", fmt) + riffChunk ("data", rawIntegers (interleaved, 3)));
}

std::vector<int64_t> pcm24Decay (uint32_t seed, size_t frames)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> value (-0.5, 0.5);
    std::vector<int64_t> samples (frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = std::llround ((i == 0 ? 0.9 : value (random)) * std::exp (-static_cast<double> (i) / 1500.0) * 8388607.0);
    return samples;
}

std::vector<float> decay (uint32_t seed, size_t frames, float first = 0.9f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-0.5f, 0.5f);
    std::vector<float> samples (frames);
    for (size_t i = 0; i < frames; ++i)
        samples[i] = (i == 0 ? first : value (random)) * std::exp (-static_cast<float> (i) / 1500.0f);
    return samples;
}

// A library laid out as the factory's, with a list of two programs.
struct Library
{
    testing_support::TempFolder temp;
    ImportLibrary library;

    explicit Library (int64_t longestKernelMicros = 1000000)
    {
        for (const char* folder : { "lib/Zorvan/Programs", "lib/Zorvan/Vectors", "lib/Zorvan/Setups" })
            std::filesystem::create_directories (temp.file (folder));
        temp.writeFile ("lib/Zorvan/Setups/Factory.xml",
            "<SETUP>\r\n  <PROGRAM>\r\n    <SEQUENCE> 0 </SEQUENCE>\r\n    <FILENAME> A.xml </FILENAME>\r\n"
            "    <LOAD> 1 </LOAD>\r\n  </PROGRAM>\r\n  <PROGRAM>\r\n    <SEQUENCE> 1 </SEQUENCE>\r\n"
            "    <FILENAME> B.xml </FILENAME>\r\n  </PROGRAM>\r\n</SETUP>\r\n");
        temp.writeFile ("lib/Zorvan/Programs/A.xml", "<PROGRAM> a </PROGRAM>");
        temp.writeFile ("lib/Zorvan/Vectors/Taken.wav", "another file of that name");
        library.dataFolder = Text (temp.file ("lib/").c_str ());
        library.programSubPath = "Zorvan/Programs/";
        library.vectorSubPath = "Zorvan/Vectors/";
        library.setupSubPath = "Zorvan/Setups/";
        library.setupListName = "Factory.xml";
        library.longestKernelMicros = longestKernelMicros;
        library.rateConversionMicros = 9000000;
    }

    // Every file and folder below the library, with its bytes.
    std::map<std::string, std::string> snapshot () const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator (temp.file ("lib")))
        {
            const std::string name = std::filesystem::relative (entry.path (), temp.file ("lib")).string ();
            if (entry.is_directory ())
                files[name + "/"] = "";
            else
            {
                std::ifstream file (entry.path (), std::ios::binary);
                std::ostringstream bytes;
                bytes << file.rdbuf ();
                files[name] = bytes.str ();
            }
        }
        return files;
    }

    std::string response (const std::string& name, const std::string& bytes) const
    {
        temp.writeFile (name, bytes);
        return temp.file (name);
    }

    std::vector<int32_t> listed () const { return locationsInList (library.listPath (), 0).locations; }
};

ImportRequest requestFor (std::vector<std::string> files)
{
    ImportRequest request;
    request.responseFiles = std::move (files);
    return request;
}

TEST (ResponseImport, EveryBadInputIsRefusedWithItsReasonAndTheLibraryStaysAsItWas)
{
    Library lib (200000); // a kernel of at most 0.2 s
    const std::vector<float> good = decay (1, 4800);
    const std::string stereo = floatWave ({ good, decay (2, 4800) });
    const std::string goodFile = lib.response ("good.wav", stereo);
    const std::string nan = floatWave ({ { 0.5f, std::numeric_limits<float>::quiet_NaN (), 0.25f } });
    const std::string infinite = floatWave ({ { 0.5f, -std::numeric_limits<float>::infinity (), 0.25f } });
    const std::string header = riffChunk ("fmt ", formatPayload (1, 1, 48000, 16));
    // Dither alone: samples of -1, 0 and 1 in 24 bits.
    std::vector<int64_t> dither (4800);
    std::mt19937 random (3);
    for (int64_t& sample : dither)
        sample = static_cast<int64_t> (random () % 3) - 1;
    const std::vector<int64_t> room = pcm24Decay (4, 4800);
    const std::string ambisonicPcm
        = guidBytes ({ 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00 });
    const std::string pcmGuid
        = guidBytes ({ 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 });
    std::filesystem::create_directories (lib.temp.file ("folder.wav"));
    const std::string fifo = lib.temp.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.c_str (), 0600), 0);
    struct Case
    {
        const char* what;
        std::function<ImportRequest ()> request;
        std::string message; // a part of the refusal
    };
    const auto file = [&] (const char* name, const std::string& bytes) { return requestFor ({ lib.response (name, bytes) }); };
    const auto withGood = [&] (const std::function<void (ImportRequest&)>& change)
    {
        ImportRequest request = requestFor ({ goodFile });
        change (request);
        return request;
    };
    const Case cases[] = {
        { "not audio", [&] { return file ("text.wav", "just some text, not a sound file"); }, "text.wav: not a sound file" },
        { "cut short", [&] { return file ("short.wav", riffFile (header + "data" + le32 (4000) + le16 (100) + le16 (200))); },
            "short.wav: cut short" },
        { "no frames", [&] { return file ("empty.wav", riffFile (header + riffChunk ("data", ""))); }, "empty.wav: no frames" },
        { "silent", [&] { return file ("silent.wav", floatWave ({ std::vector<float> (480, 0.0f) })); }, "silent.wav: silent" },
        { "NaN", [&] { return file ("nan.wav", nan); }, "nan.wav: 1 NaN or infinite samples" },
        { "infinite", [&] { return file ("inf.wav", infinite); }, "inf.wav: 1 NaN or infinite samples" },
        { "3 channels",
            [&] {
                return file ("three.wav", floatWave ({ good, good, good }));
            },
            "three.wav: 3 channels" },
        { "6 channels",
            [&] {
                return file ("six.wav", floatWave ({ good, good, good, good, good, good }));
            },
            "six.wav: 6 channels" },
        { "too long", [&] { return file ("long.wav", floatWave ({ decay (3, 14400) })); },
            "long.wav: 0.300 s to play, longer than the engine's longest kernel of 0.200 s" },
        { "too long with its pre-delay", [&] { return withGood ([] (ImportRequest& r) { r.predelayMs = 150.0; }); },
            "good.wav: 0.250 s to play with the pre-delay, longer than the engine's longest kernel" },
        { "missing file", [&] { return requestFor ({ lib.temp.file ("none.wav") }); }, "none.wav: no such file" },
        { "a folder", [&] { return requestFor ({ lib.temp.file ("folder.wav") }); }, "folder.wav: not a file (a folder)" },
        { "a pipe without a writer", [&] { return requestFor ({ fifo }); }, "pipe.wav: not a file (a pipe)" },
        { "a device", [&] { return requestFor ({ "/dev/zero" }); }, "/dev/zero: not a file (a device)" },
        { "noise alone", [&] { return file ("dither.wav", pcm24Wave ({ dither })); },
            "dither.wav: only noise at -138 dBFS: no response to normalise" },
        { "4 channels for speakers",
            [&] {
                return file ("quad.wav",
                    pcm24Wave ({ room, room, room, room }, extensibleFormatPayloadWith (4, 48000, 24, 0x33, pcmGuid)));
            },
            "quad.wav: 4 channels for speakers (left, right, back left, back right)" },
        { "4 channels of ambisonic B-format",
            [&]
            {
                return file ("b-format.wav",
                    pcm24Wave ({ room, room, room, room }, extensibleFormatPayloadWith (4, 48000, 24, 0, ambisonicPcm)));
            },
            "b-format.wav: 4 channels of ambisonic B-format" },
        { "a name with nothing readable in the code page",
            [&] { return withGood ([] (ImportRequest& r) { r.name = "\xD0\x9A\xD0\xB8\xD1\x80\xD1\x85\xD0\xB0"; }); },
            "name \"\xD0\x9A\xD0\xB8\xD1\x80\xD1\x85\xD0\xB0\": nothing readable is left of it in the library's code page" },
        { "a name holding NUL", [&] { return withGood ([] (ImportRequest& r) { r.name = std::string ("a\0b", 3); }); },
            "holds NUL" },
        { "location out of range", [&] { return withGood ([] (ImportRequest& r) { r.location = 10000; }); },
            "location 10000 is out of range (0 to 9999)" },
        { "location below 0", [&] { return withGood ([] (ImportRequest& r) { r.location = -1; }); },
            "location -1 is out of range" },
        { "location in use", [&] { return withGood ([] (ImportRequest& r) { r.location = 1; }); },
            "location 1 holds a program already (give --replace" },
        { "location past the next free one", [&] { return withGood ([] (ImportRequest& r) { r.location = 5; }); },
            "location 5 cannot be reached" },
        { "a pair of a mono file",
            [&] {
                return requestFor ({ goodFile, lib.response ("mono.wav", floatWave ({ good })) });
            },
            "mono.wav: 1 channel (a true-stereo pair is two stereo files" },
        { "a dry above 0 dB", [&] { return withGood ([] (ImportRequest& r) { r.dryDb = 3.0; }); }, "--dry 3.00: expected" },
        { "a fade-out past the length",
            [&]
            {
                return withGood (
                    [] (ImportRequest& r)
                    {
                        r.lengthSeconds = 0.05;
                        r.fadeOutSeconds = 0.06;
                    });
            },
            "--fade-out 0.060 s is longer than --length 0.050 s" },
    };
    const std::map<std::string, std::string> before = lib.snapshot ();
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ImportResult result = importResponse (c.request (), lib.library);
        EXPECT_FALSE (result.done);
        EXPECT_NE (result.message.find (c.message), std::string::npos) << result.message;
        EXPECT_TRUE (lib.snapshot () == before);
    }
}

TEST (ResponseImport, AMissingFolderAndAFullDiskLeaveTheLibraryAsItWas)
{
    {
        Library lib;
        std::filesystem::remove (lib.temp.file ("lib/Zorvan/Vectors/Taken.wav"));
        std::filesystem::remove (lib.temp.file ("lib/Zorvan/Vectors"));
        const std::map<std::string, std::string> before = lib.snapshot ();
        const ImportResult result
            = importResponse (requestFor ({ lib.response ("r.wav", floatWave ({ decay (4, 2400) })) }), lib.library);
        EXPECT_FALSE (result.done);
        EXPECT_NE (result.message.find ("Zorvan/Vectors/: missing"), std::string::npos) << result.message;
        EXPECT_TRUE (lib.snapshot () == before);
    }
    {
        // The copy (about 40 kB) cannot be written whole.
        Library lib;
        const std::string response = lib.response ("big.wav", floatWave ({ decay (5, 9600) }));
        const std::map<std::string, std::string> before = lib.snapshot ();
        ImportResult result;
        {
            const testing_support::FileSizeLimit limit (16384);
            ASSERT_TRUE (limit.isActive ());
            result = importResponse (requestFor ({ response }), lib.library);
        }
        EXPECT_FALSE (result.done);
        EXPECT_NE (result.message.find ("big.wav: cannot be written (File too large"), std::string::npos) << result.message;
        EXPECT_TRUE (lib.snapshot () == before);
    }
}

// A program engine on the library, as a core reads its programs.
struct LibraryEngine
{
    CountedRef<MemoryPool> pool = makeCounted<MemoryPool> ();
    CountedRef<FileStore> store;
    CountedRef<BlinkClock> clock = makeCounted<BlinkClock> ();
    CountedRef<SlotTable> slotTable = makeCounted<SlotTable> (pool);
    std::unique_ptr<ProgramEngine> engine;

    explicit LibraryEngine (const ImportLibrary& library)
        : store (makeCounted<FileStore> (pool, library.dataFolder))
    {
        EngineSetup setup;
        setup.engineName = library.vectorSubPath;
        setup.slotCount = 10;
        setup.timeLimitMicros = 10000;
        setup.frequencyLimitMicros = static_cast<int32_t> (library.longestKernelMicros);
        setup.forceOffsetMicros = 0;
        setup.blockLimit = 8192;
        engine = std::make_unique<ProgramEngine> (pool, store, setup, clock, CountedRef<SharedBufferRegistry> (), slotTable);
        engine->numbers.rateHz = 48000;
        engine->load.minimumBlock = 16;
    }

    bool load (const XmlDocument& document) { return loadProgramDocument (*engine, *document.root (), ProgramLoadOptions ()); }
};

std::unique_ptr<XmlDocument> parsed (const std::string& path)
{
    std::string text;
    EXPECT_TRUE (os::readWholeFile (path, text)) << path;
    auto document = std::make_unique<XmlDocument> ();
    document->parseText (Text (std::string_view (text)));
    return document;
}

// A true-stereo pair with every option: the files are copied, the program
// file holds what was asked, the list has its entry at the next location,
// and the program reads back from its own save as it read.
TEST (ResponseImport, ATrueStereoPairBecomesAProgramThatReadsBackFromItsSave)
{
    Library lib;
    const std::string left = lib.response ("Hall L.wav", floatWave ({ decay (6, 2400), decay (7, 2400) }));
    const std::string right = lib.response ("Hall R.wav", floatWave ({ decay (8, 2400), decay (9, 2400) }));
    ImportRequest request = requestFor ({ left, right });
    request.name = "Big Hall";
    request.categories = { "REV", "Hall" };
    request.predelayMs = 20.0;
    request.startMs = 1.0;
    request.lengthSeconds = 0.04;
    request.fadeOutSeconds = 0.01;
    request.gainDb = -3.0;
    request.dryDb = -6.0;
    const ImportResult result = importResponse (request, lib.library);
    ASSERT_TRUE (result.done) << result.message;
    EXPECT_EQ (result.location, 2);
    EXPECT_EQ (lib.listed (), (std::vector<int32_t> { 0, 1, 2 }));
    EXPECT_EQ (result.programFile, lib.temp.file ("lib/Zorvan/Programs/Big Hall.xml"));
    ASSERT_EQ (result.vectorFiles.size (), 2u);
    EXPECT_EQ (lib.temp.readFile ("lib/Zorvan/Vectors/Hall L.wav"), lib.temp.readFile ("Hall L.wav"));
    EXPECT_EQ (lib.temp.readFile ("lib/Zorvan/Vectors/Hall R.wav"), lib.temp.readFile ("Hall R.wav"));
    EXPECT_EQ (result.report.front (), "location 2: \"Big Hall\" (true stereo from two files, 0.040 s)");

    LibraryEngine first (lib.library);
    const auto document = parsed (result.programFile);
    ASSERT_TRUE (first.load (*document));
    ProgramEngine& engine = *first.engine;
    EXPECT_EQ (engine.texts.name, "Big Hall");
    EXPECT_EQ (engine.texts.categories[0], "REV");
    EXPECT_EQ (engine.texts.categories[1], "Hall");
    EXPECT_EQ (engine.texts.description, "From Hall L.wav");
    EXPECT_NEAR (20.0 * std::log10 (engine.numbers.gainPadOut), result.level.gainDb, 1e-4); // six digits
    EXPECT_NEAR (engine.controlRef (1)->value (TargetBank::bankZero), 2.0 * std::pow (10.0, -6.0 / 20.0) - 1.0, 1e-6); // DRY
    EXPECT_EQ (engine.numbers.dryGainFactor, 1.0);
    ASSERT_EQ (engine.load.loadedSlotCount, 2);
    EXPECT_FALSE (engine.slot (0).swapsInputs);
    EXPECT_TRUE (engine.slot (1).swapsInputs);
    const struct
    {
        int32_t slot, child;
        const char* file;
        int16_t left, right;
    } files[] = { { 0, 0, "Hall L.wav", 0, FileShaping::silent }, { 0, 1, "Hall R.wav", FileShaping::silent, 1 },
        { 1, 0, "Hall R.wav", 0, FileShaping::silent }, { 1, 1, "Hall L.wav", FileShaping::silent, 1 } };
    for (const auto& f : files)
    {
        const VectorElement& root = *engine.slot (f.slot).root;
        const FileShaping shaping = root.fileShaping (f.child);
        EXPECT_EQ (root.childName (f.child), Text ("Zorvan/Vectors/") + f.file);
        EXPECT_EQ (shaping.leftChannel, f.left);
        EXPECT_EQ (shaping.rightChannel, f.right);
        EXPECT_EQ (shaping.startMicros, 1000);
        EXPECT_EQ (shaping.predelayMicros, 20000);
        EXPECT_EQ (root.length (1), 60000); // pre-delay and length
        EXPECT_EQ (root.fadeOut (1), 10000);
    }

    // Saved as a core saves, read back: the same program, but for what a
    // save changes in every program (an absent FEEDBACKFACTOR written as 0,
    // every program parameter written as an entry, which enables it).
    writeProgramDocument (engine, *document, ProgramRate::absent, -1);
    auto saved = std::make_unique<XmlDocument> ();
    saved->parseText (programDocumentText (*document));
    LibraryEngine second (lib.library);
    ASSERT_TRUE (second.load (*saved));
    using namespace program_comparison;
    for (const std::string& field : differingFields (programFields (engine), programFields (*second.engine)))
        if (!field.starts_with ("input.26 feedback") && !(field.starts_with ("PRM") && field.ends_with (".enabled")))
            ADD_FAILURE () << "differs after a save: " << field;
}

TEST (ResponseImport, AnEqualCopyIsUsedAndAnotherFileOfTheNameIsNeverOverwritten)
{
    Library lib;
    const std::string bytes = floatWave ({ decay (10, 2400) });
    const std::string first = lib.response ("Taken.wav", bytes);
    ImportResult one = importResponse (requestFor ({ first }), lib.library);
    ASSERT_TRUE (one.done) << one.message;
    EXPECT_EQ (lib.temp.readFile ("lib/Zorvan/Vectors/Taken.wav"), "another file of that name");
    EXPECT_EQ (one.vectorFiles, std::vector<std::string> { lib.temp.file ("lib/Zorvan/Vectors/Taken-2.wav") });
    EXPECT_EQ (lib.temp.readFile ("lib/Zorvan/Vectors/Taken-2.wav"), bytes);

    // The same file again: the program the first import made, nothing written.
    const std::map<std::string, std::string> before = lib.snapshot ();
    const ImportResult again = importResponse (requestFor ({ first }), lib.library);
    ASSERT_TRUE (again.done) << again.message;
    EXPECT_TRUE (again.reused);
    EXPECT_EQ (again.location, one.location);
    EXPECT_EQ (again.programFile, one.programFile);
    EXPECT_EQ (again.report.front (), "location 2: \"Taken\", the program this response made before (nothing written)");
    EXPECT_TRUE (lib.snapshot () == before);

    // Another program of it when asked for: the equal copy, a new program file.
    ImportRequest another = requestFor ({ first });
    another.reuseEqualProgram = false;
    ImportResult two = importResponse (another, lib.library);
    ASSERT_TRUE (two.done) << two.message;
    EXPECT_EQ (two.vectorFiles, one.vectorFiles); // the equal copy, not a third
    EXPECT_NE (two.report[1].find ("the same file was there already"), std::string::npos) << two.report[1];
    EXPECT_EQ (two.programFile, lib.temp.file ("lib/Zorvan/Programs/Taken-2.xml"));
    EXPECT_EQ (lib.listed (), (std::vector<int32_t> { 0, 1, 2, 3 }));
    EXPECT_EQ (lib.snapshot ().count ("Zorvan/Vectors/Taken-3.wav"), 0u);

    // --replace: the entry at 1 names the new program, nothing else moves.
    ImportRequest replacing = requestFor ({ first });
    replacing.location = 1;
    replacing.replace = true;
    const ImportResult three = importResponse (replacing, lib.library);
    ASSERT_TRUE (three.done) << three.message;
    EXPECT_EQ (three.location, 1);
    EXPECT_EQ (lib.listed (), (std::vector<int32_t> { 0, 1, 2, 3 }));
    EXPECT_EQ (lib.temp.readFile ("lib/Zorvan/Setups/Factory.xml").find ("B.xml"), std::string::npos);
}

// A name in UTF-8 with Latin-1 letters: found, kept as the library's code
// page holds it, and its copy found by the platform layer under that name.
TEST (ResponseImport, ANameWithLatinLettersIsTakenInTheLibrarysCodePage)
{
    Library lib;
    const std::string response = lib.response ("Hall\xC3\xA9.wav", floatWave ({ decay (11, 2400) }));
    const ImportResult result = importResponse (requestFor ({ response }), lib.library);
    ASSERT_TRUE (result.done) << result.message;
    EXPECT_EQ (result.name, "Hall\xC3\xA9");
    std::string copy;
    EXPECT_TRUE (os::readWholeFile ((lib.library.dataFolder + "Zorvan/Vectors/Hall\xE9.wav").view (), copy));
    EXPECT_TRUE (std::filesystem::exists (lib.temp.file ("lib/Zorvan/Vectors/Hall\xC3\xA9.wav"))); // UTF-8 on disk
    LibraryEngine reader (lib.library);
    std::string text;
    ASSERT_TRUE (os::readWholeFile ((lib.library.dataFolder + "Zorvan/Programs/Hall\xE9.xml").view (), text));
    auto document = std::make_unique<XmlDocument> ();
    document->parseText (Text (std::string_view (text)));
    ASSERT_TRUE (reader.load (*document));
    EXPECT_EQ (reader.engine->texts.name, "Hall\xE9");
}

// Names as musicians' files have them: every character Latin-1 lacks takes
// its nearest form, said in one line; '<', which a program file cannot
// hold, takes a guillemet; '&' and '>' are taken as they are.
TEST (ResponseImport, TextsBeyondTheCodePageTakeTheirNearestFormInOneLine)
{
    Library lib;
    // "Kirche – Orgel.wav", an en dash.
    const std::string response = lib.response ("Kirche \xE2\x80\x93 Orgel.wav", floatWave ({ decay (12, 2400) }));
    ImportRequest request = requestFor ({ response });
    request.categories = { "Dvo\xC5\x99\xC3\xA1k" }; // Dvořák: ř loses its caron, á stays
    request.description = "\xE2\x80\x9CNave\xE2\x80\x9D & <choir> \xE2\x80\x94 St Mary\xE2\x80\x99s";
    const ImportResult result = importResponse (request, lib.library);
    ASSERT_TRUE (result.done) << result.message;
    EXPECT_EQ (result.name, "Kirche - Orgel");
    EXPECT_EQ (result.programFile, lib.temp.file ("lib/Zorvan/Programs/Kirche - Orgel.xml"));
    EXPECT_EQ (result.vectorFiles, std::vector<std::string> { lib.temp.file ("lib/Zorvan/Vectors/Kirche - Orgel.wav") });
    size_t lines = 0;
    for (const std::string& line : result.report)
        if (line.starts_with ("in the library's code page (Latin-1):"))
        {
            ++lines;
            EXPECT_NE (line.find ("\"Kirche \xE2\x80\x93 Orgel\" as \"Kirche - Orgel\""), std::string::npos) << line;
        }
    EXPECT_EQ (lines, 1u);

    LibraryEngine reader (lib.library);
    const auto document = parsed (result.programFile);
    ASSERT_TRUE (reader.load (*document));
    EXPECT_EQ (reader.engine->texts.name, "Kirche - Orgel");
    EXPECT_EQ (reader.engine->texts.categories[0], "Dvor\xE1k");
    EXPECT_EQ (reader.engine->texts.description,
        "\"Nave\" & \xAB"
        "choir> - St Mary's");
}

// A file whose name has nothing readable in the code page: the program and
// the copy take the plain replacement name, said in the code page's line.
TEST (ResponseImport, AFileNameWithNothingReadableTakesThePlainName)
{
    Library lib;
    const std::string response = lib.response ("\xD0\x9A\xD0\xB8\xD1\x80\xD1\x85\xD0\xB0.wav", floatWave ({ decay (13, 2400) }));
    const ImportResult result = importResponse (requestFor ({ response }), lib.library);
    ASSERT_TRUE (result.done) << result.message;
    EXPECT_EQ (result.name, "Response");
    EXPECT_EQ (result.vectorFiles, std::vector<std::string> { lib.temp.file ("lib/Zorvan/Vectors/Response.wav") });
    EXPECT_EQ (result.programFile, lib.temp.file ("lib/Zorvan/Programs/Response.xml"));
}

TEST (ResponseImport, TheDefaultDescriptionSaysWhereItCameFromWithinThirtyTwoCharacters)
{
    EXPECT_EQ (defaultDescription ("hall.wav"), "From hall.wav");
    EXPECT_EQ (defaultDescription ("St Mary's church, north aisle.wav"), "From St Mary's church, north");
    EXPECT_EQ (defaultDescription ("Averyveryveryverylongfilenamewithoutspaces.wav"), "From Averyveryveryverylongfilena");
    EXPECT_EQ (defaultDescription ("Chap\xC3\xA9l de la Sorbonne, nef.wav"), "From Chap\xC3\xA9l de la Sorbonne,");
    // Beyond the code page: fourteen characters of three bytes each, then
    // " north aisle.wav", cut at thirty-two characters, then at the space.
    EXPECT_EQ (defaultDescription ("東京カテドラル聖マリア大聖堂 north aisle.wav"), "From 東京カテドラル聖マリア大聖堂 north");
    EXPECT_EQ (defaultDescription ("東京.wav"), "From 東京.wav");
}

// An AU file whose header names its data inside the header (at byte 21 of
// 24; its size the 20 bytes from there to the end, a larger one would be a
// file cut short), of two 64-bit floats far beyond full scale, so that the import reads
// it twice (once for their scale): libsndfile's first read starts past the
// header, a seek back to its first frame at byte 21. Both reads must see
// the same samples: they play finite and scaled within full scale, from a
// path and from bytes, at the file's rate and converted at import (the
// second read's other samples came out infinite).
TEST (ResponseFile, AFileReadTwiceGivesTheSameSamplesBothTimes)
{
    const testing_support::TempFolder temp;
    const auto be32 = [] (uint32_t value)
    {
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char> ((value >> shift) & 0xFF);
        return out;
    };
    const std::string samples ("Processed@\x00\xC0\x00\x3F\xFF\xC0\x01", 17);
    for (const uint32_t rate : { 44100u, 22050u })
    {
        const std::string bytes = ".snd" + be32 (21) + be32 (20) + be32 (7) + be32 (rate) + be32 (1) + samples;
        const std::string path = temp.file ("beyond-" + std::to_string (rate) + ".au");
        std::ofstream (path, std::ios::binary) << bytes;
        for (const bool fromBytes : { false, true })
        {
            SCOPED_TRACE (std::to_string (rate) + (fromBytes ? " Hz, from bytes" : " Hz, from a path"));
            try
            {
                const ResponseFile file = fromBytes ? decodeResponseFile (path, bytes, {}) : readResponseFile (path, {});
                ASSERT_EQ (file.kept.size (), 1u);
                EXPECT_GT (file.keptFrames (), 0);
                for (const double sample : file.kept.front ())
                    EXPECT_TRUE (std::isfinite (sample) && std::abs (sample) <= 1.0) << sample;
            }
            catch (const Text& refusal)
            {
                ADD_FAILURE () << refusal.toStdString ();
            }
        }
    }
}

TEST (CodePageText, CharactersBeyondLatin1TakeTheirNearestForm)
{
    struct Case
    {
        const char* given;
        const char* kept; // Latin-1
        bool readable;
    };
    const Case cases[] = {
        { "Kirche \xE2\x80\x93 Orgel", "Kirche - Orgel", true }, // en dash
        { "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98single\xE2\x80\x99", "\"quoted\" 'single'", true },
        { "\xC5\x81\xC3\xB3"
          "d\xC5\xBA",
            "L\xF3"
            "dz",
            true }, // Łódź: ó stays, ł and ź lose theirs
        { "Vi\xE1\xBB\x87t", "Vi\xEAt", true }, // ệ: the circumflex Latin-1 has, not the dot below
        { "e\xCC\x81t\xC3\xA9", "\xE9t\xE9", true }, // a combining acute joins its letter
        { "Hall\xE2\x80\xAF\xE2\x82\xAC 5", "Hall EUR 5", true }, // narrow no-break space, euro sign
        { "\xEF\xBC\xA8\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x8C", "Hall", true }, // full-width letters
        { "\xCE\xA9\xCE\xA9", "", false }, // Greek: nothing left
        { "\xE2\x80\x94", "-", false }, { "Caf\xE9", "Caf\xE9", true }, // not UTF-8: its bytes, unchanged
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.given);
        const std::optional<NearestCodePageText> nearest = nearestCodePageText (c.given);
        ASSERT_TRUE (nearest.has_value ());
        EXPECT_EQ (nearest->text, Text (c.kept));
        EXPECT_EQ (nearest->readable, c.readable);
        EXPECT_EQ (nearest->changed, std::string (c.given) != c.kept);
    }
    EXPECT_FALSE (nearestCodePageText (std::string_view ("a\0b", 3)).has_value ());
}

TEST (CodePageText, UserTextsTakeTheCodePageAsNamesFromTheDiskDoAndTheCharacterThatDoesNotFitIsNamed)
{
    EXPECT_EQ (*codePageTextOf ("Hall\xC3\xA9 \xC3\xA4"), "Hall\xE9 \xE4"); // UTF-8 decoded
    EXPECT_EQ (*codePageTextOf ("Hall\xE9"), "Hall\xE9"); // not UTF-8: its bytes
    EXPECT_FALSE (codePageTextOf ("Hall \xE2\x82\xAC"));
    EXPECT_EQ (characterOutsideCodePage ("a\xC3\xA9\xE2\x82\xAC"), "\xE2\x82\xAC");
    EXPECT_EQ (characterOutsideCodePage ("Hall\xE9"), "");
    EXPECT_FALSE (codePageTextOf (std::string_view ("a\0b", 3))); // no text holds NUL
    EXPECT_EQ (characterOutsideCodePage (std::string_view ("a\0b", 3)), "\\x00");
}

} // namespace response_import_test
