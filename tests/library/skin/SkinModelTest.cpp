/*
 * Writes small ROM.XML skins into a temporary folder, loads them and checks the settings, slot
 * map, panel layout and host parameter table that come out. Most cases build the markup with the
 * tag and skin helpers, load it through loadSkinText or loadFolder, and read the model's public
 * state back. Slots, programs and engines are numbered from 1 in the markup and stored from 0, so
 * many expected values are one less than the text beside them. A value that the skin does not give
 * mostly shows as -1, and an absent name as NULL.
 */
#include "library/skin/SkinModel.h"

#include "tests/library/skin/SkinTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WorkTallyScope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace skin_model_test
{

using namespace skin_test;
using testing_support::TempFolder;

// The map is filled with 0x5A bytes before init(), so a field that init() left alone would keep a
// conspicuous wrong value instead of passing by luck.
TEST (SlotMap, InitGivesEveryFieldItsStartingState)
{
    SlotMap map;
    // The cast to void* tells compilers that overwriting the raw bytes of an object is intended
    // here.
    std::memset (static_cast<void*> (&map), 0x5A, sizeof map);
    map.init();
    expectInitialSlotMap (map);
}

// Two of the rejected texts carry a DISPLAYX of 5, while the default skin has -1. Any value that
// leaked out of a file before it was turned down would therefore fail the check.
TEST (SkinModel, AMissingUnreadableOrSkinlessFileLeavesEveryDefault)
{
    const struct
    {
        const char* name;
        const char* romXml; // null: no file
    } cases[] = {
        {"no ROM.XML", nullptr},
        {"no SKIN element", "<OTHER><GLOBAL><DISPLAYX>5</DISPLAYX></GLOBAL></OTHER>"},
        {"stray closing tag", "<SKIN><GLOBAL><DISPLAYX>5</DISPLAYX></GLOBAL></FONTS></SKIN>"},
        {"empty file", ""},
        {"absent value", "0"},
        {"binary bytes", "\x01\xff<\x80>"},
    };
    for (const auto& c : cases)
    {
        // The expectations sit in a shared helper, so without the trace a failure would not tell
        // which case caused it.
        SCOPED_TRACE (c.name);
        TempFolder folder;
        // A null text writes no file at all, which keeps that case apart from the one whose file
        // exists but is empty.
        if (c.romXml != nullptr)
            folder.writeFile ("ROM.XML", c.romXml);
        const CountedRef<SkinModel> model = loadFolder (folder.path());
        expectDefaultSkin (*model);
        EXPECT_FALSE (model->wasRead());
    }
}

// The DISPLAYX of 5 stands before the 2000 opened and never closed elements. It is well formed on
// its own, yet must not reach the model once the rest of the text fails.
TEST (SkinModel, TooDeepNestingLeavesEveryDefault)
{
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "<A>";
    const CountedRef<SkinModel> model = loadSkinText (skin (tag ("GLOBAL", tag ("DISPLAYX", "5")) + text));
    expectDefaultSkin (*model);
    EXPECT_FALSE (model->wasRead());
}

// The file is written in lower case, while other tests write ROM.XML. On a file system that
// distinguishes case, this passes only if the lookup ignores it.
TEST (SkinModel, TheSkinFileIsFoundWhateverTheCaseOfItsName)
{
    TempFolder folder;
    folder.writeFile ("rom.xml", skin (tag ("GLOBAL", tag ("DISPLAYX", "12"))));
    EXPECT_EQ (loadFolder (folder.path())->settings().displayX, 12);
    EXPECT_TRUE (loadFolder (folder.path())->wasRead());
    // The reported folder is the path handed in plus one backslash, whatever separator the
    // platform itself uses.
    EXPECT_EQ (str (loadFolder (folder.path())->folder()), folder.path() + "\\");
}

// Every byte of the file once, in order, zero bytes dropped, also across
// the reader's block boundaries; from disk and from memory.
TEST (SkinModel, TheSkinFileReadsWholeWithZeroBytesDropped)
{
    // The sizes lie one below, at and one above 65536, then 11 past three times that. The
    // smallest, 7, is exactly the length of the closing SKIN tag, so that file has no filler at
    // all.
    const size_t sizes[] = {7, 65535, 65536, 65537, 3 * 65536 + 11};
    for (const size_t size : sizes)
    {
        SCOPED_TRACE (size);
        std::string file;
        std::string expected;
        // Filling stops 7 bytes short, which leaves room for the closing tag to bring the file to
        // exactly the wanted size. For 65536 that means 65529 filler bytes.
        for (size_t i = 0; file.size() + 7 < size; ++i)
        {
            // Zero bytes fall at index 0, 97, 194 and so on, and the letters run with the index. A
            // lost, doubled or swapped block would thus break the pattern. In the 65536 byte file
            // 676 zeros are dropped, which leaves 64860 characters.
            const char c = i % 97 == 0 ? '\0' : static_cast<char> ('A' + i % 26);
            file.push_back (c);
            if (c != '\0')
                expected.push_back (c);
        }
        file += "</SKIN>";
        expected += "</SKIN>";
        ASSERT_EQ (file.size(), size);

        TempFolder folder;
        folder.writeFile ("ROM.XML", file);
        // readSkinFile takes a store and not a path, so the same reader can run here on a store
        // rooted at the folder and below on one that holds the bytes itself.
        FileStore disk (newPool(), Text (std::string_view (folder.withSlash())));
        const SkinModel::SkinFileText fromDisk = SkinModel::readSkinFile (disk);
        EXPECT_TRUE (fromDisk.opened);
        EXPECT_EQ (str (fromDisk.text), expected);

        FileStore memory (newPool());
        // The entry has to be registered first, because setData attaches the bytes to the id that
        // registration returns. This store has no folder, so the text can only come from memory.
        const int32_t id = memory.registerEntry (Text ("ROM.XML"), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        memory.setData (id, file.data(), static_cast<int32_t> (file.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
        const SkinModel::SkinFileText fromMemory = SkinModel::readSkinFile (memory);
        EXPECT_TRUE (fromMemory.opened);
        EXPECT_EQ (str (fromMemory.text), expected);
    }
    FileStore empty (newPool());
    EXPECT_FALSE (SkinModel::readSkinFile (empty).opened);
}

// A large skin costs work in proportion to its size: no text grown a few
// bytes at a time, no lookup that walks every element for every element.
// Its load time is file_load_bench's.
TEST (SkinModel, AFourMegabyteSkinLoadsWithWorkInProportionToItsSize)
{
    std::string filler;
    int32_t elementCount = 0;
    // One NOTE element with its line end takes 48 bytes, so the loop ends after 87382 elements,
    // just past 4 MiB.
    while (filler.size() < 4u * 1024 * 1024)
    {
        filler += tag ("NOTE", "a skin comment that nothing reads") + "\r\n";
        ++elementCount;
    }
    const std::string text = skin (tag ("GLOBAL", tag ("DISPLAYX", "33")) + filler);
    TempFolder folder;
    folder.writeFile ("ROM.XML", text);

    // The tally starts only after the skin has been built and written, so that the preparation
    // does not count against the limits.
    testing_support::WorkTallyScope work;
    const CountedRef<SkinModel> model = loadFolder (folder.path());
    EXPECT_EQ (model->settings().displayX, 33);
    EXPECT_LE (work.tally().textBytesReserved, 16u * text.size()); // growing by small steps: about 1e12
    // With 87382 elements the limit is about 17 million comparisons. Comparing every element with
    // every other would take about 7.6 billion.
    EXPECT_LE (work.tally().textComparisons, 200u * static_cast<uint64_t> (elementCount));
}

// Only the patch whose KEY is SKIN may apply. It turns DISPLAYX from 20 into 100, while DISPLAYY
// keeps the file's 30 because the 9 belongs to another key. The unpatched DISPLAYY also shows that
// merging keeps what the patch does not mention.
TEST (SkinModel, ThePatchListsSkinPatchIsMergedBeforeReading)
{
    const CountedRef<PatchList> patches = PatchList::createFromText (
        Text ("<PATCHLIST><PATCH><KEY>SKIN</KEY><CONTENT><SKIN><GLOBAL><DISPLAYX>100</DISPLAYX></GLOBAL></SKIN></CONTENT></PATCH>"
              "<PATCH><KEY>OTHER</KEY><CONTENT><SKIN><GLOBAL><DISPLAYY>9</DISPLAYY></GLOBAL></SKIN></CONTENT></PATCH></PATCHLIST>"));
    const CountedRef<SkinModel> model = loadSkinText (skin (tag ("GLOBAL", tag ("DISPLAYX", "20") + tag ("DISPLAYY", "30"))), patches);
    EXPECT_EQ (model->settings().displayX, 100);
    EXPECT_EQ (model->settings().displayY, 30);
}

// One GLOBAL section covers several reading rules at once: names are trimmed, a name not given
// becomes NULL, and a fraction is cut off, so 7.9 is read as 7.
TEST (SkinModel, GlobalPlacesTheDisplayAndTheLamps)
{
    const CountedRef<SkinModel> model = loadSkinText (skin (tag (
        "GLOBAL", tag ("BACKGROUND", " back.png ") + tag ("DISPLAYX", "0") + tag ("DISPLAYY", "44") + tag ("DISPLAYMINICHARSX", "40")
                      + tag ("RACKRUHEIGHT", "7.9")
                      + tag ("LEDOVERFLOW", tag ("LED", "over.png") + tag ("LEDX", "3") + tag ("LEDOFF", "overoff.png"))
                      + tag ("LEDBYPASS", tag ("LED", "NULL") + tag ("LEDX", "5") + tag ("BUTTON", "b.png")))));
    const SkinSettings& s = model->settings();
    EXPECT_TRUE (s.globalPresent);
    EXPECT_EQ (str (s.background), "back.png");
    EXPECT_EQ (str (s.backgroundRu), "NULL");
    EXPECT_EQ (s.displayX, -1); // 0 is the absent value
    // This is false because a GLOBAL section was read without a usable DISPLAYX. A skin with no
    // GLOBAL at all reports true, as expectDefaultSkin checks, although its displayX is -1 as
    // well.
    EXPECT_FALSE (s.displayPlaced);
    EXPECT_EQ (s.displayY, 44);
    EXPECT_EQ (s.displayColumns, 40);
    EXPECT_EQ (s.displayRows, -1);
    EXPECT_EQ (s.rackUnitHeight, 7);
    EXPECT_TRUE (s.overflowLedOn);
    EXPECT_EQ (str (s.overflowLed), "over.png");
    EXPECT_EQ (str (s.overflowLedOff), "overoff.png");
    EXPECT_EQ (s.overflowLedPlacement.x, 3);
    // Once a lamp has a bitmap, an absent LEDY reads as 0, whereas an absent frame count stays at
    // -1. The bypass lamp below was never placed, so even its x keeps -1 despite the LEDX of 5.
    EXPECT_EQ (s.overflowLedPlacement.y, 0);
    EXPECT_EQ (s.overflowLedPlacement.frames, -1);
    // A bypass lamp named "NULL" reads nothing further.
    EXPECT_FALSE (s.bypassLed.on);
    EXPECT_FALSE (s.bypassLed.hasButton);
    EXPECT_EQ (s.bypassLedPlacement.x, -1);

    const CountedRef<SkinModel> placed = loadSkinText (skin (tag ("GLOBAL", tag ("DISPLAYX", "12"))));
    EXPECT_TRUE (placed->settings().displayPlaced);
    EXPECT_EQ (placed->settings().displayX, 12);
}

// As soon as sliders ask for extra characters, they take over the whole extra display area.
// GLOBAL's count, position and margins are then replaced, not combined with theirs.
TEST (SkinModel, SlidersWithExtraCharactersSetTheExtraDisplayArea)
{
    const CountedRef<SkinModel> model = loadSkinText (skin (
        tag ("GLOBAL", tag ("DISPLAYADDCHARS", "40") + tag ("DISPLAYADDX", "7") + tag ("DISPLAYADDY", "8") + tag ("DISPLAYADDTOP", "3")
                           + tag ("DISPLAYADDLEFT", "4"))
        + tag ("SLIDERS", tag ("MIX1", tag ("DISPLAYADDCHARS", "10") + tag ("DISPLAYADDX", "70")) + tag ("MIX2", tag ("DISPLAYADDCHARS", "5"))
                              + tag ("MIX3", tag ("DISPLAYADDCHARS", "-4")) + tag ("GAININ", tag ("SLIDERMINX", "1")))));
    const SkinSettings& s = model->settings();
    // The sum is 10 from MIX1 plus 5 from MIX2. GLOBAL's 40 is not added, and MIX3's -4 is not
    // subtracted.
    EXPECT_EQ (s.extraDisplayCharacters, 15);
    EXPECT_EQ (s.extraDisplayX, -1);
    EXPECT_EQ (s.extraDisplayY, -1);
    EXPECT_EQ (s.extraDisplayTop, 0);
    EXPECT_EQ (s.extraDisplayBottom, 0);
    EXPECT_EQ (s.extraDisplayLeft, 0);
    EXPECT_EQ (s.extraDisplayRight, 0);
    const PanelLayout& layout = model->layout();
    // Each slider gets a half-open range of the shared characters, handed out in slot order. MIX1
    // has 0 up to but not including 10, and MIX2 continues from 10 to 15.
    EXPECT_EQ (layout.slots[0].extraCharactersFirst, 0);
    EXPECT_EQ (layout.slots[0].extraCharactersEnd, 10);
    EXPECT_EQ (layout.slots[0].extraX, 70);
    EXPECT_EQ (layout.slots[0].extraY, -1);
    EXPECT_EQ (layout.slots[1].extraCharactersFirst, 10);
    EXPECT_EQ (layout.slots[1].extraCharactersEnd, 15);
    // The loop starts at slot 2, which is MIX3, so a negative count is expected to give no range,
    // just like no count at all.
    for (int32_t k = 2; k < 26; ++k)
    {
        EXPECT_EQ (layout.slots[k].extraCharactersFirst, -1) << k;
        EXPECT_EQ (layout.slots[k].extraCharactersEnd, -1) << k;
    }
    // GAININ sits in slot 8. Being present in the file makes it active even though it asks for no
    // extra characters.
    EXPECT_TRUE (layout.slots[8].active);
    EXPECT_FALSE (layout.slots[9].active);

    // Without slider characters GLOBAL's values stand.
    const CountedRef<SkinModel> global = loadSkinText (skin (tag ("GLOBAL", tag ("DISPLAYADDCHARS", "40") + tag ("DISPLAYADDX", "7"))
                                                             + tag ("SLIDERS", tag ("MIX1", tag ("SLIDER", "s.png")))));
    EXPECT_EQ (global->settings().extraDisplayCharacters, 40);
    EXPECT_EQ (global->settings().extraDisplayX, 7);
    // A margin left out of GLOBAL stays at -1 here, whereas the slider case above forces the
    // margins to 0.
    EXPECT_EQ (global->settings().extraDisplayTop, -1);
}

TEST (SkinModel, OrderedHostParametersComeFirstThenTheOthersInSlotOrder)
{
    const CountedRef<SkinModel> model = loadSkinText (skin (tag (
        "IFACES", tag ("IFACE3", tag ("IFACENAME", "Third") + tag ("ORDER", "1")) + tag ("IFACE1", tag ("IFACENAME", "First") + tag ("ORDER", "2"))
                      + tag ("IFACE2", tag ("IFACENAME", "Second")) + tag ("IFACE26", tag ("IFACENAME", "Last")))));
    const CountedRef<HostParameterTable> table = model->hostParameterTableRef();
    ASSERT_TRUE (table->isActive());
    // ORDER 1 and 2 put slots 2 and 0 first. The remaining slots follow in their own order, so
    // slot 1 becomes parameter 2, and from 3 on parameter and slot numbers agree again. Slots
    // without an element still take a parameter, named NULL.
    const struct
    {
        int32_t parameter;
        const char* name;
        bool named;
        int32_t slot;
    } expected[] = {
        {0, "Third", true, 2}, {1, "First", true, 0}, {2, "Second", true, 1}, {3, "NULL", false, 3}, {4, "NULL", false, 4}, {25, "Last", true, 25},
    };
    for (const auto& e : expected)
    {
        const HostParameterEntry& entry = table->parameter (e.parameter);
        EXPECT_EQ (str (entry.name), e.name) << e.parameter;
        EXPECT_EQ (entry.named, e.named) << e.parameter;
        EXPECT_EQ (entry.slot, e.slot) << e.parameter;
    }
    // As text, the A of an ordered parameter sorts before the Z of the others, and the zero
    // padding makes text order follow number order. The 1 is not taken from the slot, which is 2
    // here.
    EXPECT_EQ (str (table->parameter (0).key), "A00000000000000000001");
    EXPECT_EQ (str (table->parameter (3).key), "Z00000000000000000004");
}

// SETUP is read first and SETUPLED second into the same entries. PROGRAM3 stands in both, PROGRAM5
// only in SETUP and PROGRAM4 only in SETUPLED, which covers each combination.
TEST (SkinModel, ProgramButtonEntriesReadBothSectionsTheLaterWinning)
{
    const std::string setup = tag ("PROGRAM3", tag ("SEQUENCE", "2") + tag ("SHIFT", "4")) + tag ("PROGRAM5", tag ("SEQUENCE", "0") + tag ("SHIFT", "9"));
    const std::string setupLed = tag ("PROGRAM3", tag ("SEQUENCE", "7") + tag ("SEQUENCENOT", "2") + tag ("ROUTINGDISPLACEMENT", "3")
                                                      + tag ("PREOFFSET", "11") + tag ("LOGIC", "1") + tag ("SEQMAPOFFSET", "6")
                                                      + tag ("SEQMAPGROUP", "1") + tag ("BROADCAST", "1"))
                                 + tag ("PROGRAM4", tag ("SEQUENCE", "1"));
    const CountedRef<SkinModel> model = loadSkinText (skin (tag ("SETUP", setup) + tag ("SETUPLED", setupLed)));
    const ProgramButtonBlock& block = model->settings().programButtons;
    EXPECT_EQ (block.lastProgram, 4); // SETUPLED holds programs: its highest
    EXPECT_EQ (model->layout().lastProgram, 4);
    EXPECT_TRUE (block.sequenceGroupsUsed);
    const ProgramButtonEntry& third = block.entries[2];
    // SETUPLED's SEQUENCE of 7 plus its ROUTINGDISPLACEMENT of 3 gives 10, and SEQUENCENOT 2
    // becomes 5 in the same way. SETUP's SEQUENCE of 2 is overwritten.
    EXPECT_EQ (third.sequence, 10);
    EXPECT_EQ (third.sequenceNot, 5);
    EXPECT_EQ (third.preOffset, 11);
    EXPECT_EQ (third.shift, -1); // the second pass read SHIFT's default over the first pass's 4
    EXPECT_EQ (third.logic, 1);
    EXPECT_EQ (third.sequenceMapOffset, 6);
    EXPECT_EQ (third.sequenceMapGroup, 1);
    // The displacement is also kept by itself in the slot map, although the entry's sequence
    // already includes it.
    EXPECT_EQ (model->settings().slotMap.programDisplacement[2], 3);
    EXPECT_TRUE (model->settings().slotMap.programBroadcast[2]);
    // A SEQUENCE of 0 counts as absent: nothing more is read.
    const ProgramButtonEntry& fifth = block.entries[4];
    EXPECT_EQ (fifth.sequence, -1);
    EXPECT_EQ (fifth.shift, -1);

    const ButtonRecord& button = model->layout().programButtons[2];
    // The panel's button record holds the sequence as written in the file, without the
    // displacement that the entry has added.
    EXPECT_EQ (button.sequence, 7);
    EXPECT_EQ (button.sequenceNot, 2);
    EXPECT_TRUE (button.inSetup);
    EXPECT_TRUE (button.inSetupLed);
    // PROGRAM5 does stand in SETUP, but its SEQUENCE of 0 counts as absent, so the button is not
    // marked as set up.
    EXPECT_FALSE (model->layout().programButtons[4].inSetup);

    const CountedRef<SkinModel> setupOnly = loadSkinText (skin (tag ("SETUP", setup)));
    // PROGRAM5 counts as the highest program even though its entry stays unread. With SETUPLED
    // present, that section's 4 was used instead.
    EXPECT_EQ (setupOnly->settings().programButtons.lastProgram, 5);
    EXPECT_FALSE (setupOnly->settings().programButtons.sequenceGroupsUsed);
    EXPECT_EQ (setupOnly->settings().programButtons.entries[4].sequence, -1);
    EXPECT_EQ (setupOnly->settings().programButtons.entries[4].shift, -1);
    // No second pass runs without SETUPLED, so the SHIFT of 4 survives.
    EXPECT_EQ (setupOnly->settings().programButtons.entries[2].shift, 4);
}

TEST (SkinModel, SliderRoutingFillsTheSlotMap)
{
    // Eleven ROUTING elements are one more than the table has rows, so the last must be dropped
    // without writing past the end.
    std::string eleven;
    for (int i = 1; i <= 11; ++i)
        eleven += tag ("ROUTING", std::to_string (i));
    const std::string sliders = tag ("MIX1", tag ("ROUTING", "2") + tag ("ROUTING", "3") + tag ("ROUTINGALT", "2") + tag ("MIXSLAVEALT", "26")
                                                 + tag ("ROUTINGDISPLACEMENT", "-2") + tag ("ROUTINGDISPLACEMENTALT", "4")
                                                 + tag ("BROADCAST", "1"))
                                + tag ("MIX2", tag ("ROUTING7", "4") + tag ("MIXSLAVEALT", "40"))
                                + tag ("MIX3", tag ("ROUTING", "") + tag ("ROUTING", "5") + tag ("routing", "6"))
                                + tag ("MIX4", tag ("ROUTING", "70000"))
                                + tag ("MIX5", tag ("ROUTINGALT", "0")) + tag ("MIX6", eleven);
    const CountedRef<SkinModel> model = loadSkinText (skin (tag ("SLIDERS", sliders)));
    const SlotMap& map = model->settings().slotMap;
    // The first index is the row and the second the slot. Repeated ROUTING elements fill the rows
    // from the top, and engine numbers lose one, so MIX1's 2 and 3 are stored as 1 and 2.
    EXPECT_EQ (map.routing[0][0], 1);
    EXPECT_EQ (map.routing[1][0], 2);
    EXPECT_EQ (map.routingAlt[0], 1);
    // 26 is the highest host parameter that can be named, and it is stored as 25. The 40 given for
    // MIX2 is out of range and leaves -1.
    EXPECT_EQ (map.mixSlaveAlt[0], 25);
    // Displacements are differences and not numbers counted from 1, so they are stored exactly as
    // written.
    EXPECT_EQ (map.routingDisplacement[0], -2);
    EXPECT_EQ (map.routingDisplacementAlt[0], 4);
    EXPECT_TRUE (map.broadcast[0]);
    // A number in the tag picks the row directly: ROUTING7 writes row 6, and its 4 is stored as 3.
    EXPECT_EQ (map.routing[6][1], 3);
    EXPECT_EQ (map.routing[0][1], 0); // rows not named keep their start
    EXPECT_EQ (map.mixSlaveAlt[1], -1); // no host parameter 40
    EXPECT_EQ (map.routing[0][2], 4); // the empty ROUTING is skipped, the lower-case one is no ROUTING
    EXPECT_EQ (map.routing[1][2], -1);
    EXPECT_EQ (map.routing[0][3], 32767); // stored as read, saturated; the rack drops invalid engines
    EXPECT_EQ (map.routingAlt[4], -1);
    // MIX6's values 1 to 10 land in rows 0 to 9, each one less than written, so every row holds
    // its own index.
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ (map.routing[row][5], row) << row;
    EXPECT_EQ (map.routingRows, 10);
    EXPECT_EQ (map.routingAlt[6], -1); // MIX7 absent
    EXPECT_FALSE (map.broadcast[1]);

    // routingRows is the highest row used by any slider plus one, so a lone ROUTING7 gives 7
    // although the rows before it name nothing. In the next skin MIX1 uses two rows and MIX2 one,
    // which gives 2.
    const CountedRef<SkinModel> sevenRows = loadSkinText (skin (tag ("SLIDERS", tag ("MIX2", tag ("ROUTING7", "4")))));
    EXPECT_EQ (sevenRows->settings().slotMap.routingRows, 7);
    const CountedRef<SkinModel> twoRows = loadSkinText (skin (tag ("SLIDERS", tag ("MIX1", tag ("ROUTING", "2") + tag ("ROUTING", "3"))
                                                                                  + tag ("MIX2", tag ("ROUTING", "2")))));
    EXPECT_EQ (twoRows->settings().slotMap.routingRows, 2);
}

// Programs and meters have tables of their own, each with its own row count: the longest program
// list here has two entries and the longest meter list three.
TEST (SkinModel, ProgramAndMeterRoutingFillTheirTables)
{
    const CountedRef<SkinModel> model = loadSkinText (skin (
        tag ("SETUP", tag ("PROGRAM1", tag ("SEQUENCE", "1") + tag ("ROUTING", "2") + tag ("ROUTING", "4")) + tag ("PROGRAM2", tag ("ROUTING", "3")))
        + tag ("METERS", tag ("METER2", tag ("ROUTING", "3")) + tag ("METER20", tag ("ROUTING", "1") + tag ("ROUTING", "2") + tag ("ROUTING", "5")))));
    const SlotMap& map = model->settings().slotMap;
    EXPECT_EQ (map.programRouting[0][0], 1);
    EXPECT_EQ (map.programRouting[1][0], 3);
    EXPECT_EQ (map.programRouting[0][1], 0); // PROGRAM2 has no sequence: its routing is not read
    EXPECT_EQ (map.programRoutingRows, 2);
    EXPECT_EQ (map.meterRouting[0][1], 2);
    // METER1 is not in the file, so its first row keeps the starting value of 0.
    EXPECT_EQ (map.meterRouting[0][0], 0);
    // METER20's third ROUTING is 5, which lands in row 2 and column 19 as 4.
    EXPECT_EQ (map.meterRouting[2][19], 4);
    EXPECT_EQ (map.meterRoutingRows, 3);
}

// A slider's input index is its own slot plus the displacement, as long as the sum lies within 0
// to 25. Otherwise the slider keeps its own slot.
TEST (SkinModel, SlotIndexesFromTheFileStayInsideTheSlots)
{
    const CountedRef<SkinModel> model = loadSkinText (skin (tag (
        "SLIDERS", tag ("MIX1", tag ("ROUTINGINPUTDISPLACEMENT", "30")) + tag ("GAININ", tag ("ROUTINGINPUTDISPLACEMENT", "-3"))
                       + tag ("MIX3", tag ("ROUTINGINPUTDISPLACEMENT", "-3")) + tag ("MIX26", tag ("ROUTINGINPUTDISPLACEMENT", "1"))
                       + tag ("MIX25", tag ("ROUTINGINPUTDISPLACEMENT", "1")) + tag ("MIX4", tag ("MIXSLAVEALT", "-5"))
                       + tag ("MIX5", tag ("MIXSLAVEALT", "1")))));
    const SkinSettings& s = model->settings();
    // 0 + 30 is outside the slots, so slot 0 stays. The slot map still records the 30 as it was
    // read.
    EXPECT_EQ (s.sliderInputIndex[0], 0);
    EXPECT_EQ (s.slotMap.routingInputDisplacement[0], 30);
    // GAININ is slot 8, and 8 - 3 = 5 is a valid slot.
    EXPECT_EQ (s.sliderInputIndex[8], 5);
    EXPECT_EQ (s.sliderInputIndex[2], 2); // 2 - 3 leaves the slots
    EXPECT_EQ (s.sliderInputIndex[25], 25);
    // 24 + 1 just reaches the last slot, whereas MIX26 above would need 26 and stays at 25.
    EXPECT_EQ (s.sliderInputIndex[24], 25);
    EXPECT_EQ (s.slotMap.mixSlaveAlt[3], -1);
    EXPECT_EQ (s.slotMap.mixSlaveAlt[4], 0);
}

TEST (SkinModel, AtMostSixtyFourScreensAreRead)
{
    std::string elements;
    // 70000 elements are also more than 16 bits can count; a wrapped count would show up as 4464.
    // The running number in each name tells which elements were kept, and F63 as the last means
    // the first 64.
    for (int i = 0; i < 70000; ++i)
        elements += "<ELEMENT><FONTNAME>F" + std::to_string (i) + "</FONTNAME></ELEMENT>";
    const CountedRef<SkinModel> model = loadSkinText (skin (tag ("FONTS", elements)));
    EXPECT_EQ (model->settings().screenCount, 64);
    ASSERT_EQ (model->settings().fontNames.size(), 64u);
    EXPECT_EQ (str (model->settings().fontNames[63]), "F63");
    EXPECT_EQ (model->layout().screenFonts.size(), 64u);
}

// The element name matches in either case, so there are two screens, and OTHER adds none. A screen
// without a FONTNAME gets NULL, while screenFontFile answers 0 for a bitmap that is not given.
TEST (SkinModel, ScreensTakeTheirFontsFromTheElements)
{
    const CountedRef<SkinModel> model = loadSkinText (skin (tag (
        "FONTS", tag ("ELEMENT", tag ("FONTNAME", "Big") + tag ("FONT1", "f1.png") + tag ("FONT2", "f2.png") + tag ("FONTWIDTH", "9")
                                     + tag ("FONTHEIGHT", "100000"))
                     + tag ("OTHER", "x") + tag ("element", tag ("FONTNEG", "neg.png")))));
    const SkinSettings& s = model->settings();
    ASSERT_EQ (s.screenCount, 2);
    EXPECT_EQ (str (s.fontNames[0]), "Big");
    EXPECT_EQ (str (s.fontNames[1]), "NULL");
    EXPECT_EQ (str (model->screenFontFile (0, 0)), "f1.png");
    EXPECT_EQ (str (model->screenFontFile (0, 1)), "0");
    EXPECT_EQ (str (model->screenFontFile (0, 2)), "f2.png");
    EXPECT_EQ (str (model->screenFontFile (1, 1)), "neg.png");
    // The model has only screens 0 and 1, so screen 2 is out of range. The next line goes past the
    // last font index, which is 3. Both must answer 0 and not read beyond the tables.
    EXPECT_EQ (str (model->screenFontFile (2, 0)), "0");
    EXPECT_EQ (str (model->screenFontFile (0, 4)), "0");
    EXPECT_EQ (model->layout().screenFonts[0].glyphWidth, 9);
    EXPECT_EQ (model->layout().screenFonts[0].glyphHeight, 32767); // saturated, not wrapped negative
    EXPECT_EQ (model->layout().screenFonts[1].glyphWidth, -1);
}

TEST (SkinModel, PadAxesNameTheirSlidersAndMapPointsAreListed)
{
    // The same tags mean two things here. Directly under the outer MAP, CONTROLX and CONTROLY name
    // sliders; inside each nested MAP, they hold the numeric position of one point.
    const std::string map = tag ("CONTROLX", "MIX2") + tag ("CONTROLY", "mix3") + tag ("MAP", tag ("SLIDERMINX", "10") + tag ("CONTROLX", "0.5"))
                            + tag ("MAP", tag ("SLIDERMINY", "20") + tag ("CONTROLY", "-0.25"));
    const CountedRef<SkinModel> model = loadSkinText (skin (tag (
        "SLIDERS", tag ("PADXY1", tag ("SLIDER", "h.png") + tag ("SLIDERMAXX", "90") + tag ("CONTROLX", "MIX3") + tag ("CONTROLY", "MIX9")
                                      + tag ("MAP", map))
                       + tag ("PADXY2", tag ("CONTROLX", "MIX8") + tag ("CONTROLY", " MIX1 ")))));
    const PadRecord& pad = model->settings().pads[0];
    EXPECT_TRUE (pad.active);
    EXPECT_EQ (str (pad.handleBitmap), "h.png");
    EXPECT_EQ (pad.maxX, 90);
    EXPECT_EQ (pad.xControlSlot, 2);
    // Slot 8 belongs to GAININ, so MIX9 names no slider and gives -1.
    EXPECT_EQ (pad.yControlSlot, -1);
    EXPECT_EQ (pad.mapXControlSlot, 1);
    EXPECT_EQ (pad.mapYControlSlot, -1); // compared exactly
    // The points are only read; the cast gives at() a list that is not const.
    LockedArray<PadMapPoint>& points = const_cast<PadRecord&> (pad).mapPoints;
    ASSERT_EQ (points.count(), 2);
    EXPECT_EQ (points.at (0)->x, 10);
    EXPECT_DOUBLE_EQ (points.at (0)->controlX, 0.5);
    EXPECT_EQ (points.at (1)->y, 20);
    EXPECT_DOUBLE_EQ (points.at (1)->controlY, -0.25);
    const PadRecord& second = model->settings().pads[1];
    EXPECT_EQ (second.xControlSlot, 7);
    EXPECT_EQ (second.yControlSlot, 0); // values are trimmed
    EXPECT_EQ (second.mapXControlSlot, -1);
    EXPECT_EQ (second.mapPoints.count(), 0);
}

} // namespace skin_model_test
