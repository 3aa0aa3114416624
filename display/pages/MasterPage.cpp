/*
 * Shows the engines' settings as a table of caption and field pairs and writes back what the user
 * alters. On entry the skins are listed first, then a field is set up per item from the rack's
 * properties, and the value it shows is noted in known. Each later draw passes the click to the
 * selector list, collects changed fields and sends them through act to the number or choice
 * handler. Those handlers compare with known before writing, except for the mode, which is handled
 * ahead of that comparison. Other pages are requested by name through the cycle.
 */
#include "display/pages/MasterPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/BuildTag.h"
#include "display/pages/PageHelpers.h"
#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr PropertyId aheadLengthId = 19;      // get/set double: microseconds
constexpr PropertyId scanBootId = 20;         // get/set bool
constexpr PropertyId masterFastBootId = 21; // get/set bool
constexpr PropertyId rateConversionId = 30;   // get/set long
using display_property_ids::fontColourId; // get/set short
using display_property_ids::noDropId; // get/set bool: ghost mode
// Read only: it supplies the upper bound of the "*L FREQD" range.
constexpr PropertyId dspBufferMicrosId = 36;  // get double: 64 DSP buffers in microseconds
using display_property_ids::loaderPriorityId; // get/set short
constexpr PropertyId masterModeId = 41; // get/set bool: full pages
constexpr PropertyId variantFallbackId = 42;  // get bool: a slot fell back from its variant
using display_property_ids::hostRateId; // get int
constexpr PropertyId qualityId = 45;          // get/set short
using display_property_ids::versionId; // get text
using display_property_ids::meterTypeId; // get short
constexpr PropertyId timedVariantId = 50;     // get/set short: OTIMED
constexpr PropertyId frequencyVariantId = 51; // get/set short: OFREQD
constexpr PropertyId setupProgramRateId = 52; // get/set long
constexpr PropertyId kernelCountId = 54;      // get/set short: HDIM
constexpr PropertyId skinId = 62;             // get/set text
constexpr PropertyId guiRateId = 65;          // get/set long
constexpr PropertyId forceOffsetId = 70;      // get/set long
constexpr PropertyId variantUsableId = 157;   // get bool, variant
// One property holds two lengths, so reads and writes must pass index arguments, not nullptr.
constexpr PropertyId diagnosticLengthId = 158; // get/set long: index 0 LTIMED, 1 LFREQD
constexpr PropertyId dspBufferId = 236;       // get/set long

constexpr int32_t masterTitleWidth = 58;
// Must not exceed the number of entries in harmonicTexts(), because the kernel list takes its
// first entries up to this count.
constexpr int32_t maxHarmonicTexts = 20;
// 2 to the power 7 is 128, the first entry of dspBufferTexts(); the two must change together.
constexpr int32_t firstDspBufferPower = 7;    // "128"
// Factor between a field's shown value and the microseconds kept in known: 12.5 ms is 12500.
constexpr double masterMillis = 1000.0; // a value shown in ms, in microseconds
constexpr double seconds = 1000000.0;         // a value shown in s

// Where an item stands: its caption, and its field with unit and decimals
// (-1 automatic; choice fields).
struct ItemPlace
{
    const char* caption;
    int16_t captionColumn;
    int16_t row;
    int16_t fieldColumn;
    int16_t width;
    // Carries its own leading blank, as in " ms"; "" where the field has no unit.
    const char* unit;
    int16_t decimals;
};

// Indexed by MasterPage::Item, so the rows must keep the order of that enum. Swapping two of them
// would put a field beside the wrong caption and give it the wrong unit and decimals.
constexpr ItemPlace places[MasterPage::itemCount] = {
    {"MODE", 0, 3, 13, 16, "", -1},        {"METERS", 30, 3, 43, 15, "", -1},   {"COLOUR", 0, 4, 13, 16, "", -1},
    {"QUALITY", 30, 4, 43, 9, " times", -1}, {"OPT TIMED", 0, 5, 13, 16, "", -1}, {"*L TIMED", 30, 5, 43, 12, " ms", 1},
    {"OPT FREQD", 0, 6, 13, 16, "", -1},   {"*L FREQD", 30, 6, 43, 13, " s", 3}, {"PROG RATE", 0, 7, 13, 13, " ms", 1},
    {"*GUI RATE", 30, 7, 43, 12, " ms", 1}, {"*OFFSET", 0, 8, 13, 13, " ms", 1},  {"*AHEAD", 30, 8, 43, 12, " ms", 1},
    {"KERNELS", 0, 9, 13, 16, "", -1},     {"RATE CNV", 30, 9, 43, 12, " ms", 2}, {"*SCAN BOOT", 0, 10, 13, 16, "", -1},
    {"*BOOT", 30, 10, 43, 15, "", -1},     {"GHOST MODE", 0, 11, 13, 16, "", -1}, {"*DSPBUFFER", 30, 11, 43, 15, "", -1},
    {"LOADER PR", 0, 12, 13, 16, "", -1},  {"*SKIN", 30, 12, 43, 15, "", -1},
};

std::vector<Text> textsOf (std::initializer_list<const char*> texts)
{
    std::vector<Text> list;
    for (const char* text : texts)
        list.emplace_back (text);
    return list;
}

// Position is the variant number minus 1: "6 FFTW 2Mono" stands at index 5. Both variant items
// share this list, and their reads subtract 1 and their writes add 1, so inserting an entry in the
// middle would shift the variants after it. Being static, the list is built once, on first use.
const std::vector<Text>& variantTexts()
{
    static const std::vector<Text> texts = textsOf (
        {"1 FPU 1Stereo  ", "2 SSE2 2Mono   ", "3 FPU 2Mono    ", "4 FPUf 1Stereo ", "5 SSE2f 2Mono  ", "6 FFTW 2Mono   ", "7 FFTW pa 2Mono",
         "8 FFTW ch 2Mono", "9 IPPS 2Mono   ", "10IPPS pa 2Mono", "11IPPS ch 2Mono", "12CUDA pa 2Mono", "13CUDA en 2Mono", "14CUDA ch 2Mono",
         "15CUDA ac 2Mono", "16RESE         ", "17RESE         ", "18IPPS 7b 2Mono", "19IPPS 7t 2Mono", "20IPPS 7z 2Mono", "21IPPS 7t 2Mono",
         "22IPPS 7? 2Mono", "23IPPS 7x 2Mono", "24IPPS 7p 2Mono", "25IPPS 7f 2Mono"});
    return texts;
}

// Index 0 means a kernel count of 1, index 19 a count of 20. The kernels item offers only as many
// leading entries as the server's hdimMax allows.
const std::vector<Text>& harmonicTexts()
{
    static const std::vector<Text> texts = textsOf (
        {"Clean only   ", "2  (1st harm)", "3  (2nd harm)", "4  (3rd harm)", "5  (4th harm)", "6  (5th harm)", "7  (6th harm)",
         "8  (7th harm)", "9  (8th harm)", "10 (9th harm)", "11 (10th hrm)", "12 (11th hrm)", "13 (12th hrm)", "14 (13th hrm)",
         "15 (14th hrm)", "16 (15th hrm)", "17 (16th hrm)", "18 (17th hrm)", "19 (18th hrm)", "20 (19th hrm)"});
    return texts;
}

const std::vector<Text>& qualityTexts()
{
    static const std::vector<Text> texts = textsOf ({"1", "2", "3", "4", "5"});
    return texts;
}

// Entry i is 128 shifted left by i, which both dspBufferChoice and the write in actOnChoice rely
// on. A size that breaks the doubling could not be added here alone.
const std::vector<Text>& dspBufferTexts()
{
    static const std::vector<Text> texts = textsOf ({"128", "256", "512", "1024", "2048", "4096", "8192"});
    return texts;
}

const std::vector<Text>& loaderPriorityTexts()
{
    static const std::vector<Text> texts = textsOf ({"0 lowest", "1 lower", "2 normal", "3 higher", "4 highest"});
    return texts;
}

std::vector<Text> twoChoices (const char* off, const char* on)
{
    return textsOf ({off, on});
}

// The DSP buffer's choice: log2 of the size minus 7, the first choice
// outside the list.
int32_t dspBufferChoice (int32_t size)
{
    // Zero and negative sizes have no usable logarithm, and converting its result to an integer
    // would be undefined.
    if (size <= 0)
        return 0;
    // Rounds down to a power of two: 441 gives floor(8.78) = 8, hence choice 1, "256".
    const int32_t power = static_cast<int32_t> (std::floor (std::log2 (static_cast<double> (size))));
    const int32_t choice = power - firstDspBufferPower;
    // 64 gives choice -1 and 16384 gives 7, one past the last entry; both fall back to 0, "128".
    return choice >= 0 && choice < static_cast<int32_t> (dspBufferTexts().size()) ? choice : 0;
}

// Decides both how known is filled and which handler gets a change. A new item with a range must
// be listed here; otherwise known would hold its choice index and the change would go to
// actOnChoice, which has no case for it.
bool isNumberItem (int32_t item)
{
    switch (item)
    {
        case MasterPage::timedLengthItem:
        case MasterPage::frequencyLengthItem:
        case MasterPage::programRateItem:
        case MasterPage::guiRateItem:
        case MasterPage::offsetItem:
        case MasterPage::aheadItem:
        case MasterPage::rateConversionItem: return true;
        default: return false;
    }
}

// Meaningful for number items only. "*L FREQD" is shown in seconds, so 0.5 becomes 500000
// microseconds; the other number items are shown in milliseconds.
double scaleOf (int32_t item)
{
    return item == MasterPage::frequencyLengthItem ? seconds : masterMillis;
}

} // namespace

// The index doubles as the flag in masterModeId: 0 is false, 1 is true.
std::span<const Text> MasterPage::modeTexts()
{
    static const std::vector<Text> texts = twoChoices ("0 Simple       ", "1 Guru         ");
    return texts;
}

// The index is the meter type itself, read and written without an offset, so the order is fixed by
// the engines' numbering.
std::span<const Text> MasterPage::meterTypeTexts()
{
    static const std::vector<Text> texts =
        textsOf ({"0 Average      ", "1 RMS          ", "2 Peak         ", "3 Average 17   ", "4 RMS 17       ", "5 EVF          ",
                  "6 EVF 17       ", "7 VU           ", "8 TRUE RMS 17  "});
    return texts;
}

// The smaller of the screen count and the size of the name table limits the list, so a skin that
// reports 12 screens against 8 names yields 8 entries and no read past the table. A count of zero
// or less yields an empty list. Positions are kept, since the chosen index is written as the font
// colour.
std::vector<Text> MasterPage::colourNames (const DisplayServer& server)
{
    const SkinSettings& settings = server.skin().settings();
    const int32_t count = std::min<int32_t> (settings.screenCount, static_cast<int32_t> (settings.fontNames.size()));
    std::vector<Text> names;
    for (int32_t i = 0; i < count; ++i)
        names.push_back (settings.fontNames[static_cast<uint32_t> (i)]);
    return names;
}

// Rebuilds the list from the folder of the skin in use. It must run before the skin item is set
// up, which takes its choices and its index from the results.
void MasterPage::listSkins (DisplayServer& server)
{
    const Text skinPath = server.rack().getText (skinId, nullptr);
    CountedArray<Text> names;
    int32_t count = 0;
    listFolder (pathFolder (skinPath), Text ("*.Z2S"), names, count, Text ("*"));
    skins.clear();
    for (int32_t i = 0; i < count; ++i)
        skins.push_back (names[static_cast<uint32_t> (i)]);
    // The search compares the current skin's file name with the listed names; with nothing listed
    // it is skipped and the index is -1.
    currentSkinIndex = skins.empty() ? -1
                                     : pathFileName (skinPath, false).indexIn (static_cast<int32_t> (skins.size()), skins.data(),
                                                                               Text::IndexMode::byText, Text::NotFound::givesMinusOne);
}

// Places one field, then gives it choices or a range together with the engines' current value. The
// baseline in known is read back from the field and not from the property, so a value the field
// shows differently, such as a buffer size between two choices, does not count as a user's change
// later.
void MasterPage::setUpItem (DisplayServer& server, int32_t item, LcdValueField& field)
{
    RackAccess& rack = server.rack();
    const ItemPlace& place = places[item];
    field.init (place.fieldColumn, place.row, place.width, Text (place.unit), false, place.decimals);
    // Index arguments for diagnosticLengthId: 0 selects the timed length, 1 the frequency length.
    PropertyArgs timed {0, 0};
    PropertyArgs frequency {1, 0};
    switch (item)
    {
        case modeItem: field.setChoices (modeTexts(), rack.getBool (masterModeId, nullptr) ? 1 : 0); break;
        case metersItem: field.setChoices (meterTypeTexts(), rack.getShort (meterTypeId, nullptr)); break;
        case colourItem: field.setChoices (colourNames (server), rack.getShort (fontColourId, nullptr)); break;
        // The property counts from 1 and the choices from 0: quality 3 selects index 2, the text
        // "3".
        case qualityItem: field.setChoices (qualityTexts(), rack.getShort (qualityId, nullptr) - 1); break;
        case timedVariantItem: field.setChoices (variantTexts(), rack.getShort (timedVariantId, nullptr) - 1); break;
        // Stored in microseconds, shown in milliseconds: 12500 appears as 12.5.
        case timedLengthItem: field.setRange (6.0, 30.0, rack.getLong (diagnosticLengthId, &timed) * 0.001); break;
        case frequencyVariantItem: field.setChoices (variantTexts(), rack.getShort (frequencyVariantId, nullptr) - 1); break;
        case frequencyLengthItem:
            // The upper bound follows the DSP buffer: 170667 microseconds give about 0.171 s. At
            // 6000 or less the range has no width, and actOnNumber then writes nothing.
            field.setRange (0.006, rack.getDouble (dspBufferMicrosId, nullptr) * 0.000001,
                            rack.getLong (diagnosticLengthId, &frequency) * 0.000001);
            break;
        case programRateItem: field.setRange (1.0, 40.0, rack.getLong (setupProgramRateId, nullptr) * 0.001); break;
        case guiRateItem: field.setRange (5.0, 150.0, rack.getLong (guiRateId, nullptr) * 0.001); break;
        case offsetItem: field.setRange (0.5, 2.0, rack.getLong (forceOffsetId, nullptr) * 0.001); break;
        case aheadItem: field.setRange (0.0, 6.0, rack.getDouble (aheadLengthId, nullptr) * 0.001); break;
        case kernelsItem:
        {
            // Keeps first() inside the text list: a hdimMax of 25 offers 20 entries, a negative
            // one offers none. An empty list is caught in actOnChoice by its choice count.
            const int32_t count = std::clamp<int32_t> (server.hdimMax, 0, maxHarmonicTexts);
            field.setChoices (std::span<const Text> (harmonicTexts()).first (static_cast<size_t> (count)),
                              rack.getShort (kernelCountId, nullptr) - 1);
            break;
        }
        case rateConversionItem: field.setRange (0.0, 9000.0, rack.getLong (rateConversionId, nullptr) * 0.001); break;
        case scanBootItem: field.setChoices (twoChoices ("0 fast", "1 recovery"), rack.getBool (scanBootId, nullptr) ? 1 : 0); break;
        case bootItem: field.setChoices (twoChoices ("0 slow", "1 fast"), rack.getBool (masterFastBootId, nullptr) ? 1 : 0); break;
        case ghostModeItem: field.setChoices (twoChoices ("0 no", "1 yes"), rack.getBool (noDropId, nullptr) ? 1 : 0); break;
        case dspBufferItem: field.setChoices (dspBufferTexts(), dspBufferChoice (rack.getLong (dspBufferId, nullptr))); break;
        case loaderPriorityItem: field.setChoices (loaderPriorityTexts(), rack.getShort (loaderPriorityId, nullptr)); break;
        // An unlisted skin has index -1, which is raised to 0 to give the field a valid choice.
        case skinItem: field.setChoices (skins, std::max (currentSkinIndex, 0)); break;
        default: break;
    }
    // A skin that is not listed shows the first entry, which is written only
    // once the user chooses another one.
    known[static_cast<size_t> (item)] = isNumberItem (item) ? wholeMicros (field.value(), scaleOf (item)) : field.choiceIndex();
}

// Puts "!" beside the "OPT FREQD" field when the variant cannot be used. The blank in the other
// case is needed to erase a mark left by the previous choice. The property counts variants from 1,
// hence index + 1.
void MasterPage::drawFrequencyVariantMarker (DisplayServer& server, int32_t index)
{
    PropertyArgs variant {index + 1, 0};
    const bool usable = server.rack().getBool (variantUsableId, &variant);
    server.screen().printAt (Text (usable ? " " : "!"), 11, 6, GlyphMap::smallNormal, usable ? 0 : 1, Wrap::no);
}

// Draws what stays fixed while the page is open, then builds and fills the selector list. Fields
// must be filled before they are acknowledged, or their starting values would be reported as
// changes in the first draw.
void MasterPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    screen.printAt (Text ("VERSION:"), 0, 1, GlyphMap::smallNormal, 0, Wrap::no);
    screen.printAt (server.rack().getText (versionId, nullptr) + " " + displayBuildTag(), 13, 1, GlyphMap::smallNormal, 0, Wrap::no);
    for (const ItemPlace& place : places)
        server.drawCaption (Text (""), Text (place.caption) + ":", place.captionColumn, place.row);

    // Comes before the loop below, because setUpItem reads the skin list for the last item.
    listSkins (server);
    LcdSelectorList& list = server.selector();
    list.build (itemCount, ControlBank::second, Selection::active, GlyphMap::smallInverse);
    for (int32_t item = 0; item < itemCount; ++item)
        if (const CountedRef<LcdValueField> field = list.itemAt (item))
            setUpItem (server, item, *field);

    // Only the mode acts on entry: in the simple mode the page gives way to
    // the compact master page. Every other item waits for the user.
    acknowledgeFields (list, metersItem);
    // Uses the field's choice, so it has to follow the setup loop; after this the mark is redrawn
    // only when the user picks another variant.
    if (const CountedRef<LcdValueField> field = list.itemAt (frequencyVariantItem))
        drawFrequencyVariantMarker (server, field->choiceIndex());
}

void MasterPage::draw (DisplayServer& server, PageCycle& cycle)
{
    RackAccess& rack = server.rack();
    LcdScreen& screen = server.screen();
    // The title is padded to the full width and would wipe out the two rates, so it is printed
    // before them.
    screen.printAt (fittedText (Text ("  MasterMode"), masterTitleWidth), 0, 0, GlyphMap::smallInverse, 0, Wrap::no);
    screen.printAt (programRateText (rack), 16, 0, GlyphMap::smallInverse, 0, Wrap::no);
    screen.printAt (padLeft (Text (rack.getInt (hostRateId, nullptr)), 5, ' ') + " Hz", 48, 0, GlyphMap::smallInverse, 0, Wrap::no);

    LcdSelectorList& list = server.selector();
    // The click is passed on before changes are collected, so that what it alters can be acted on
    // in the same update.
    list.click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
    list.refresh();
    for (int32_t item = 0; item < itemCount; ++item)
        if (const CountedRef<LcdValueField> field = list.itemAt (item))
            if (takeFieldChange (*field))
                act (server, cycle, item, *field);

    // Asked anew in every update, unlike the mark one row below, since a fallback is reported by
    // the engines and not caused by a choice on this page.
    const bool fellBack = rack.getBool (variantFallbackId, nullptr);
    screen.printAt (Text (fellBack ? "!" : " "), 11, 5, GlyphMap::smallNormal, fellBack ? 1 : 0, Wrap::no);

    if (server.drawButton (50, 1, Text ("  SAVE  "), cycle.clickColumn, cycle.clickRow))
        server.saveSetup();
    // Only the name of the wanted page is left in the cycle; the page does not switch by itself.
    if (server.drawButton (40, 1, Text ("  ABOUT "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "ABOUT";
    if (server.drawButton (55, 2, Text (" T "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "TEST";
}

void MasterPage::act (DisplayServer& server, PageCycle& cycle, int32_t item, LcdValueField& field)
{
    if (isNumberItem (item))
        actOnNumber (server, item, field);
    else
        actOnChoice (server, cycle, item, field);
}

// Works in whole microseconds, so tiny differences in the field's floating-point value do not lead
// to a write. A field moved away and back to 12.5 ms gives 12500 again and matches known.
void MasterPage::actOnNumber (DisplayServer& server, int32_t item, LcdValueField& field)
{
    // A range without width cannot place a value: the field shows its
    // bound, which is nothing the user chose.
    if (! (field.maximum() > field.minimum()))
        return;
    const int32_t micros = wholeMicros (field.value(), scaleOf (item));
    int64_t& held = known[static_cast<size_t> (item)];
    if (micros == held)
        return;
    // Becomes the new baseline, so the same value is not written again by a later change report.
    held = micros;
    RackAccess& rack = server.rack();
    PropertyArgs timed {0, 0};
    PropertyArgs frequency {1, 0};
    switch (item)
    {
        case timedLengthItem: rack.setLong (diagnosticLengthId, micros, &timed); break;
        case frequencyLengthItem: rack.setLong (diagnosticLengthId, micros, &frequency); break;
        case programRateItem: rack.setLong (setupProgramRateId, micros, nullptr); break;
        case guiRateItem: rack.setLong (guiRateId, micros, nullptr); break;
        case offsetItem: rack.setLong (forceOffsetId, micros, nullptr); break;
        // This property takes a double, but still in whole microseconds: 1.5 ms is written as
        // 1500.0.
        case aheadItem: rack.setDouble (aheadLengthId, micros, nullptr); break;
        case rateConversionItem: rack.setLong (rateConversionId, micros, nullptr); break;
        default: break;
    }
}

void MasterPage::actOnChoice (DisplayServer& server, PageCycle& cycle, int32_t item, LcdValueField& field)
{
    RackAccess& rack = server.rack();
    const int32_t index = field.choiceIndex();
    // Must stay ahead of the comparison with known. On entry in the simple mode known already
    // holds 0, so the comparison would return early and the page would never give way to "MAS2".
    if (item == modeItem)
    {
        if (index == 0)
        {
            rack.setBool (masterModeId, false, nullptr);
            cycle.pageRequest = "MAS2";
        }
        return;
    }
    int64_t& held = known[static_cast<size_t> (item)];
    // An empty list has no entry to write, as with kernels when hdimMax is 0 or with skins when
    // none were found.
    if (field.choiceCount() == 0 || index == held)
        return;
    held = index;
    const int16_t shortIndex = static_cast<int16_t> (index);
    switch (item)
    {
        case metersItem: rack.setMeterType (shortIndex); break;
        case colourItem:
            // The server keeps its own copy of the colour, which has to change along with the
            // engines' property.
            server.fontColour = shortIndex;
            rack.setShort (fontColourId, shortIndex, nullptr);
            break;
        case qualityItem: rack.setShort (qualityId, static_cast<int16_t> (index + 1), nullptr); break;
        case timedVariantItem:
            // known is only this page's view, so the engines are asked as well, and a variant they
            // already hold is not set again.
            if (index != rack.getShort (timedVariantId, nullptr) - 1)
                rack.setShort (timedVariantId, static_cast<int16_t> (index + 1), nullptr);
            break;
        case frequencyVariantItem:
            rack.setShort (frequencyVariantId, static_cast<int16_t> (index + 1), nullptr);
            drawFrequencyVariantMarker (server, index);
            break;
        case kernelsItem: rack.setShort (kernelCountId, static_cast<int16_t> (index + 1), nullptr); break;
        case scanBootItem: rack.setBool (scanBootId, index != 0, nullptr); break;
        case bootItem: rack.setBool (masterFastBootId, index != 0, nullptr); break;
        case ghostModeItem: rack.setBool (noDropId, index != 0, nullptr); break;
        // The reverse of dspBufferChoice: index 3 gives 1 shifted left by 10, which is 1024.
        case dspBufferItem: rack.setLong (dspBufferId, int32_t (1) << (index + firstDspBufferPower), nullptr); break;
        case loaderPriorityItem:
            // The level goes to two places: the engines' property and the server's own thread.
            // Writing just one would leave them with different priorities.
            rack.setShort (loaderPriorityId, shortIndex, nullptr);
            server.setThreadPriority (threadPriorityFromLevel (index)); // the job thread's priority from its next pass
            break;
        // Written as the listed name, not as an index, because positions depend on what the folder
        // held on entry.
        case skinItem: rack.setText (skinId, field.choiceText (index), nullptr); break;
        default: break;
    }
}
