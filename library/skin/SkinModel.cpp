/*
 * Loads a skin from a folder or a package into settings and a panel layout. Loading mounts the
 * package, reads the XML text through the file store, parses it, applies patches and then lets one
 * reader per section copy the values out; a step that fails leaves the defaults, and a default
 * screen is added if none was read. Drawing data goes to the layout object, while engine routing
 * for sliders, program buttons and meters goes to one slot map whose row counts only grow. The
 * order of sections matters where two write the same fields.
 */
#include "library/skin/SkinModel.h"

#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlNode.h"
#include "library/packages/PackageReader.h"
#include "library/skin/SkinValues.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace skin_values;

namespace
{

constexpr const char* skinFileName = "ROM.XML";
constexpr const char* defaultFontName = "Zorvan Classic";
constexpr int32_t readBlockBytes = 64 * 1024;

// Appends the bytes of a block, zero bytes dropped.
void appendWithoutZeros (std::string& text, const char* bytes, int32_t count)
{
    // Dropping zeros also reduces ASCII text stored in two bytes per character to one: the bytes
    // 4D 00 49 00 become 4D 49.
    for (int32_t i = 0; i < count; ++i)
        if (bytes[i] != '\0')
            text.push_back (bytes[i]);
}

// The slider MIX1..MIX8 a pad axis names (0-7), compared exactly; -1 for
// any other text.
int32_t padControlSlot (const Text& control)
{
    for (int32_t i = 0; i < 8; ++i)
        if (control == numberedTag ("MIX", i + 1))
            return i;
    return -1;
}

// The repeated ROUTING children of element, in order, at most the table's
// rows: row i gets the engine of the i-th child that holds a value.
// Returns the number of rows set.
template <typename SetRow>
int32_t readRoutingChildren (const XmlNode& element, SetRow setRow)
{
    // The row moves on only when a child holds a value, so an unusable child leaves no gap.
    // ROUTING children holding 2, nothing and 5 set row 0 from 2 and row 1 from 5, and 2 is
    // returned. Once the table's rows are full the remaining children are not looked at.
    int32_t row = 0;
    for (int32_t i = 0; i < element.childCount() && row < SlotMap::routingRowCount; ++i)
    {
        const XmlNode& child = *element.child (i);
        int32_t engineNumber = 0;
        if (hasExactTag (child, "ROUTING") && elementIntValue (child, engineNumber))
            setRow (row++, engineIndex (engineNumber));
    }
    return row;
}

} // namespace

Text nullToZero (const Text& text)
{
    return text == "NULL" ? Text ("0") : text;
}

SkinSettings::SkinSettings()
    : hostParameters (new HostParameterTable()), panelLayout (new PanelLayout())
{
    slotMap.init();
    // Each slider starts with itself as input; readSliderRouting replaces the index only when the
    // displaced one is in range.
    for (int32_t k = 0; k < sliderCount; ++k)
        sliderInputIndex[static_cast<size_t> (k)] = static_cast<int16_t> (k);
}

SkinModel::SkinModel (CountedRef<MemoryPool> memoryPool, const Text& skinPath)
    : skinFolder (skinPath + "\\"), skinDocument (new XmlDocument()), pool (std::move (memoryPool))
{
    // Made in the body, once pool and skinFolder both hold their values; memoryPool has been moved
    // from by now and must not be used.
    store = makeCounted<FileStore> (pool, skinFolder);
}

// A missing, oversized or unparsable file skips ahead to applyDefaultScreen, so the caller still
// gets a model; skinRead is set only after a SKIN element was read. Around the parser only a
// thrown Text is handled; other exceptions pass through to the caller.
CountedRef<SkinModel> SkinModel::load (CountedRef<MemoryPool> pool, const Text& skinPath, const CountedRef<FileStore>& instanceStore,
                                       const CountedRef<PatchList>& patchList, const Text& alternativePath)
{
    CountedRef<SkinModel> model (new SkinModel (std::move (pool), skinPath));
    SkinModel& skin = *model;
    skin.mountSkinPackage (skinPath, instanceStore, alternativePath);

    const SkinFileText file = readSkinFile (*skin.store);
    if (file.tooLarge)
        logFileError (skin.skinFolder + skinFileName + " is larger than 64 MB; the skin defaults hold", 2);
    if (file.opened && ! file.tooLarge)
    {
        bool parsed = true;
        try
        {
            skin.skinDocument->parseText (file.text);
        }
        catch (const Text&)
        {
            parsed = false; // an unreadable skin is the default skin
        }
        if (parsed)
        {
            // Patches change the tree, and readSections copies values out of it, so patching any
            // later would not reach the settings.
            if (patchList)
                patchList->applyToTree (*skin.skinDocument, Text ("SKIN"));
            if (const XmlNode* root = skin.skinDocument->root())
                if (const XmlNode* skinElement = root->findChild ("SKIN"))
                {
                    skin.readSections (*skinElement);
                    skin.skinRead = true;
                }
        }
    }
    skin.applyDefaultScreen();
    return model;
}

void SkinModel::mountSkinPackage (const Text& skinPath, const CountedRef<FileStore>& instanceStore, const Text& alternativePath)
{
    if (pathExtension (skinPath) != ".Z2S")
        return; // a skin folder: the store reads its files from disk
    // A package that does not mount leaves the store empty: the default skin.
    const bool hasAlternative = ! alternativePath.isEmpty() && alternativePath != "0" && fileExists (Text (""), alternativePath);
    // Empty and 0 both mean no alternative. An alternative file that exists takes the place of
    // skinPath, which is then not tried.
    if (hasAlternative)
        mountPackage (*store, alternativePath, Text ("0"), OnlyNew::yes);
    else if (! mountPackage (*store, skinPath, Text ("0"), OnlyNew::yes, instanceStore) && instanceStore) // may lie in memory, inside a data package
        // A package file on disk: the instance store reads its names inside
        // the data folder it was given, so the full path is read without it.
        mountPackage (*store, skinPath, Text ("0"), OnlyNew::yes);
}

SkinModel::SkinFileText SkinModel::readSkinFile (FileStore& store)
{
    SkinFileText result;
    const int32_t id = store.registerEntry (Text (skinFileName), FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly).id;
    if (! store.open (id, "r"))
        return result;
    result.opened = true;
    // Whole blocks until a short one; the position tells how much of the
    // last block arrived.
    std::string text;
    std::vector<char> block (readBlockBytes);
    for (;;)
    {
        const int32_t before = store.tell (id);
        const bool whole = store.read (id, block.data(), readBlockBytes) == 1;
        const int32_t after = store.tell (id);
        // A short read does not say how many bytes came, so the change in position tells. With
        // 150000 bytes, two blocks take the position to 131072 and the third is short: 150000 -
        // 131072 leaves 18928 bytes. No movement or a negative position counts as nothing, and
        // std::min keeps the count inside the block.
        const int32_t arrived = whole ? readBlockBytes : (before >= 0 && after > before ? std::min (after - before, readBlockBytes) : 0);
        appendWithoutZeros (text, block.data(), arrived);
        if (! whole)
            break;
        // Tested after every whole block, so an oversized file is given up without reading it to
        // the end. A position below 0 counts as too large as well.
        if (after < 0 || after > maxSkinFileBytes)
        {
            result.tooLarge = true;
            break;
        }
    }
    // Both ways out of the loop come through here, so the file is closed in the oversized case
    // too; the text then stays empty.
    store.close (id);
    if (! result.tooLarge)
        result.text = Text (text.data(), text.size());
    return result;
}

Text SkinModel::screenFontFile (int32_t screen, int32_t which) const
{
    const CountedArray<ScreenFont>& fonts = skinSettings.panelLayout->screenFonts;
    if (screen < 0 || static_cast<uint32_t> (screen) >= fonts.size())
        return Text ("0");
    const ScreenFont& font = fonts[static_cast<uint32_t> (screen)];
    switch (which)
    {
        case 0: return nullToZero (font.font1);
        case 1: return nullToZero (font.fontNeg);
        case 2: return nullToZero (font.font2);
        case 3: return nullToZero (font.fourth);
        default: return Text ("0");
    }
}

// Sections are found by name, so their order in the skin file does not matter, but the order here
// does. SLIDERS follows GLOBAL because it may replace the extra display area, and SETUPLED follows
// SETUP because its values win for a button found in both. An absent section leaves its settings
// alone.
void SkinModel::readSections (const XmlNode& skin)
{
    PanelLayout& layout = *skinSettings.panelLayout;
    if (const XmlNode* fonts = skin.findChild ("FONTS"))
        readFonts (*fonts);
    if (const XmlNode* global = skin.findChild ("GLOBAL"))
        readGlobal (*global);
    if (const XmlNode* sliders = skin.findChild ("SLIDERS"))
    {
        const int32_t extraCharacters = layout.readSliders (*sliders);
        // The same elements are read twice: readSliders took what is drawn, and this pass takes
        // the engine routing into the slot map.
        for (int32_t k = 0; k < SkinSettings::sliderCount; ++k)
            if (const XmlNode* element = sliders->findChild (PanelLayout::slotTag (k)))
                readSliderRouting (k, *element);
        for (int32_t j = 0; j < SkinSettings::padCount; ++j)
            if (const XmlNode* pad = sliders->findChild (numberedTag ("PADXY", j + 1)))
                readPad (skinSettings.pads[static_cast<size_t> (j)], *pad);
        // The sliders' own characters make up the extra display area.
        if (extraCharacters > 0)
        {
            // This replaces the DISPLAYADD values of GLOBAL: with 20 characters there and 12 from
            // the sliders, 12 remain. The margins become 0 and the common position -1, as each
            // slot carries its own extraX and extraY. With no slider characters the GLOBAL values
            // stand.
            skinSettings.extraDisplayCharacters = extraCharacters;
            skinSettings.extraDisplayTop = 0;
            skinSettings.extraDisplayBottom = 0;
            skinSettings.extraDisplayLeft = 0;
            skinSettings.extraDisplayRight = 0;
            skinSettings.extraDisplayX = -1;
            skinSettings.extraDisplayY = -1;
        }
    }
    if (const XmlNode* setup = skin.findChild ("SETUP"))
        readProgramSection (*setup, PanelLayout::ButtonPass::setup);
    if (const XmlNode* setupLed = skin.findChild ("SETUPLED"))
        readProgramSection (*setupLed, PanelLayout::ButtonPass::setupLed);
    if (const XmlNode* zorvan4 = skin.findChild ("ZORVAN4"))
        layout.readExtraButtons (*zorvan4);
    if (const XmlNode* ifaces = skin.findChild ("IFACES"))
        skinSettings.hostParameters->read (*ifaces);
    if (const XmlNode* meters = skin.findChild ("METERS"))
    {
        layout.readMeters (*meters);
        readMeterRouting (*meters);
    }
}

void SkinModel::readFonts (const XmlNode& fonts)
{
    // The screen count is 16 bits and sizes two arrays: beyond 64 screens
    // (far more than any panel shows) the rest is left out.
    std::vector<const XmlNode*> screens;
    int32_t ignored = 0;
    for (int32_t i = 0; i < fonts.childCount(); ++i)
    {
        const XmlNode* child = fonts.child (i);
        if (child->text().trim().upper() != "ELEMENT")
            continue;
        if (static_cast<int32_t> (screens.size()) < maxScreens)
            screens.push_back (child);
        else
            ++ignored;
    }
    if (ignored > 0)
        logFileError (skinFolder + skinFileName + ": " + Text (ignored) + " screens beyond " + Text (maxScreens) + " ignored", 2);

    const int32_t count = static_cast<int32_t> (screens.size());
    skinSettings.screenCount = static_cast<int16_t> (count);
    skinSettings.fontNames.resize (static_cast<uint32_t> (count));
    PanelLayout& layout = *skinSettings.panelLayout;
    // readScreenFont skips an index outside the array, so without this sizing the fonts would be
    // lost without a sign. Index k means the same screen here and in fontNames.
    layout.resetScreenFonts (count);
    for (int32_t k = 0; k < count; ++k)
    {
        skinSettings.fontNames[static_cast<uint32_t> (k)] = screens[static_cast<size_t> (k)]->getStringOr ("FONTNAME", "NULL");
        layout.readScreenFont (k, *screens[static_cast<size_t> (k)]);
    }
}

void SkinModel::applyDefaultScreen()
{
    // The count is still 0 when FONTS is absent or holds no ELEMENT, or when no skin was read. The
    // one font record then has NULL bitmap names, so screenFontFile returns 0 for it.
    if (skinSettings.screenCount > 0)
        return;
    skinSettings.screenCount = 1;
    skinSettings.fontNames.resize (1);
    skinSettings.fontNames[0] = defaultFontName;
    skinSettings.panelLayout->resetScreenFonts (1);
}

void SkinModel::readGlobal (const XmlNode& global)
{
    SkinSettings& s = skinSettings;
    s.globalPresent = true;
    s.background = global.getStringOr ("BACKGROUND", "NULL");
    s.backgroundRu = global.getStringOr ("BACKGROUNDRU", "NULL");
    s.extraDisplayCharacters = global.getIntOr ("DISPLAYADDCHARS", -1);
    s.displayX = global.getIntOr ("DISPLAYX", -1);
    // A DISPLAYX written as -1 therefore counts as not placed, just like a missing one.
    s.displayPlaced = s.displayX != -1;
    s.displayY = global.getIntOr ("DISPLAYY", -1);
    s.extraDisplayX = global.getIntOr ("DISPLAYADDX", -1);
    s.extraDisplayY = global.getIntOr ("DISPLAYADDY", -1);
    s.displayTop = global.getIntOr ("DISPLAYTOP", -1);
    s.displayBottom = global.getIntOr ("DISPLAYBOTTOM", -1);
    s.displayLeft = global.getIntOr ("DISPLAYLEFT", -1);
    s.displayRight = global.getIntOr ("DISPLAYRIGHT", -1);
    s.extraDisplayTop = global.getIntOr ("DISPLAYADDTOP", -1);
    s.extraDisplayBottom = global.getIntOr ("DISPLAYADDBOTTOM", -1);
    s.extraDisplayLeft = global.getIntOr ("DISPLAYADDLEFT", -1);
    s.extraDisplayRight = global.getIntOr ("DISPLAYADDRIGHT", -1);
    s.displayColumns = global.getIntOr ("DISPLAYMINICHARSX", -1);
    s.displayRows = global.getIntOr ("DISPLAYMINICHARSY", -1);
    s.rackX = global.getIntOr ("RACKMINX", -1);
    s.rackY = global.getIntOr ("RACKMINY", -1);
    s.rackUnitWidth = global.getIntOr ("RACKRUWIDTH", -1);
    s.rackUnitHeight = global.getIntOr ("RACKRUHEIGHT", -1);

    const auto readPlacement = [] (const XmlNode& led, LedPlacement& placement) {
        placement.x = led.getIntOr ("LEDX", 0);
        placement.y = led.getIntOr ("LEDY", 0);
        placement.frames = led.getIntOr ("FRAMES", -1);
        placement.offX = led.getIntOr ("LEDOFFX", 0);
        placement.offY = led.getIntOr ("LEDOFFY", 0);
    };
    if (const XmlNode* overflow = global.findChild ("LEDOVERFLOW"))
    {
        s.overflowLed = overflow->getStringOr ("LED", "NULL");
        if (s.overflowLed != "NULL")
        {
            s.overflowLedOn = true;
            readPlacement (*overflow, s.overflowLedPlacement);
            s.overflowLedOff = overflow->getStringOr ("LEDOFF", "NULL");
        }
    }
    if (const XmlNode* bypass = global.findChild ("LEDBYPASS"))
    {
        BypassLedRecord& record = s.bypassLed;
        record.led = bypass->getStringOr ("LED", "NULL");
        // The button depends on the lamp: a LEDBYPASS with BUTTON but no LED sets no button.
        if (record.led != "NULL")
        {
            record.on = true;
            readPlacement (*bypass, s.bypassLedPlacement);
            record.ledOff = bypass->getStringOr ("LEDOFF", "NULL");
            record.button = bypass->getStringOr ("BUTTON", "NULL");
            record.hasButton = record.button != "NULL";
            record.buttonX = bypass->getIntOr ("BUTTONX", 0);
            record.buttonY = bypass->getIntOr ("BUTTONY", 0);
        }
    }
}

void SkinModel::readSliderRouting (int32_t slot, const XmlNode& element)
{
    SlotMap& map = skinSettings.slotMap;
    const size_t k = static_cast<size_t> (slot);
    // Two notations fill the same table, which has a column per slider. Plain ROUTING children
    // take rows from 0 on, then a numbered ROUTINGn writes row n - 1 and wins over a plain one
    // there. One plain ROUTING and a ROUTING2 set rows 0 and 1. The row count is shared by the
    // sliders, so a slider with fewer rows must not lower it.
    const int32_t plainRows = readRoutingChildren (element, [&] (int32_t row, int16_t engine) { map.routing[static_cast<size_t> (row)][k] = engine; });
    map.routingRows = std::max (map.routingRows, plainRows);
    for (int32_t n = 1; n <= SlotMap::routingRowCount; ++n)
    {
        const Text tag = numberedTag ("ROUTING", n);
        // Tested first, because getIntOr would otherwise write the engine for its fallback 1 into
        // rows the skin does not mention.
        if (! element.hasChild (tag))
            continue;
        map.routing[static_cast<size_t> (n - 1)][k] = engineIndex (element.getIntOr (tag, 1));
        map.routingRows = std::max (map.routingRows, n);
    }
    map.routingAlt[k] = engineIndex (element.getIntOr ("ROUTINGALT", 0));
    // A slave is itself a host parameter, used as a slot index: anything
    // but 1..26 means none.
    const int32_t slave = element.getIntOr ("MIXSLAVEALT", 0);
    // Numbers 1 to 26 become slots 0 to 25: 26 gives 25, while 0 and 27 give -1.
    map.mixSlaveAlt[k] = slave >= 1 && slave <= SlotMap::hostParameterCount ? static_cast<int16_t> (slave - 1) : int16_t (-1);
    map.routingDisplacement[k] = readShort (element, "ROUTINGDISPLACEMENT", 0);
    map.routingDisplacementAlt[k] = readShort (element, "ROUTINGDISPLACEMENTALT", 0);
    map.broadcast[k] = element.getBool ("BROADCAST");
    // The input index is a slot index too: a displacement that would leave
    // 0..25 leaves the slider's own index.
    const int32_t inputDisplacement = element.getIntOr ("ROUTINGINPUTDISPLACEMENT", 0);
    map.routingInputDisplacement[k] = saturateToShort (inputDisplacement);
    // Summed in 64 bits so a huge displacement cannot overflow. Slot 3 with 5 gives 8; slot 24
    // with 5 gives 29 and keeps 24, though the map above still holds the displacement 5.
    const int64_t inputIndex = int64_t (slot) + inputDisplacement;
    if (inputIndex >= 0 && inputIndex < SkinSettings::sliderCount)
        skinSettings.sliderInputIndex[k] = static_cast<int16_t> (inputIndex);
}

void SkinModel::readPad (PadRecord& pad, const XmlNode& element)
{
    pad.active = true;
    pad.mapPoints.clear();
    pad.handleBitmap = element.getStringOr ("SLIDER", "NULL");
    pad.minX = element.getIntOr ("SLIDERMINX", 0);
    pad.minY = element.getIntOr ("SLIDERMINY", 0);
    pad.maxX = element.getIntOr ("SLIDERMAXX", 0);
    pad.maxY = element.getIntOr ("SLIDERMAXY", 0);
    pad.xControlSlot = padControlSlot (element.getStringOr ("CONTROLX", "NULL"));
    pad.yControlSlot = padControlSlot (element.getStringOr ("CONTROLY", "NULL"));
    const XmlNode* map = element.findChild ("MAP");
    if (map == nullptr)
        return;
    pad.mapXControlSlot = padControlSlot (map->getStringOr ("CONTROLX", "NULL"));
    pad.mapYControlSlot = padControlSlot (map->getStringOr ("CONTROLY", "NULL"));
    for (int32_t i = 0; i < map->childCount(); ++i)
    {
        const XmlNode& point = *map->child (i);
        // The points are MAP elements inside the outer MAP. There CONTROLX and CONTROLY name
        // sliders, but in a point they are numbers, read as doubles.
        if (! hasExactTag (point, "MAP"))
            continue;
        PadMapPoint* added = pad.mapPoints.addNew();
        added->x = point.getIntOr ("SLIDERMINX", 0);
        added->y = point.getIntOr ("SLIDERMINY", 0);
        added->controlX = point.getDoubleOr ("CONTROLX", 0.0);
        added->controlY = point.getDoubleOr ("CONTROLY", 0.0);
    }
}

void SkinModel::readProgramSection (const XmlNode& section, PanelLayout::ButtonPass pass)
{
    PanelLayout& layout = *skinSettings.panelLayout;
    layout.programButtonsPresent = true;
    for (int32_t n = 1; n <= ProgramButtonBlock::entryCount; ++n)
    {
        const XmlNode* element = section.findChild (numberedTag ("PROGRAM", n));
        if (element == nullptr)
            continue;
        // Ends as the last number found in this section. A later SETUPLED replaces SETUP's value
        // even with a smaller one: PROGRAM1 to PROGRAM20 and then only PROGRAM4 leave 4.
        skinSettings.programButtons.lastProgram = n;
        layout.readProgramButton (n - 1, *element, pass);
        readProgramEntry (n - 1, *element);
    }
}

void SkinModel::readProgramEntry (int32_t index, const XmlNode& element)
{
    ProgramButtonBlock& block = skinSettings.programButtons;
    ProgramButtonEntry& entry = block.entries[static_cast<size_t> (index)];
    SlotMap& map = skinSettings.slotMap;
    const size_t p = static_cast<size_t> (index);

    const int32_t sequence = element.getIntOr ("SEQUENCE", -1);
    entry.sequence = saturateToShort (sequence);
    // A missing, zero or negative sequence is stored but ends the reading, so the other fields and
    // the routing keep their defaults or what an earlier section gave.
    if (sequence <= 0)
        return;
    const int32_t displacement = element.getIntOr ("ROUTINGDISPLACEMENT", 0);
    // The sum is made in 64 bits and then limited to 16: SEQUENCE 10 with displacement 100 gives
    // 110, and 32000 with 1000 gives 32767 instead of wrapping to a negative number. The layout's
    // record keeps the sequence without the displacement.
    entry.sequence = saturateToShort (int64_t (sequence) + displacement);
    entry.sequenceNot = saturateToShort (int64_t (element.getIntOr ("SEQUENCENOT", -1)) + displacement);
    entry.preOffset = readShort (element, "PREOFFSET", 0);
    entry.postOffset = readShort (element, "POSTOFFSET", 0);
    entry.shift = readShort (element, "SHIFT", -1);
    entry.logic = readShort (element, "LOGIC", -1);
    entry.sequenceMapOffset = readShort (element, "SEQMAPOFFSET", 0);
    entry.sequenceMapGroup = readShort (element, "SEQMAPGROUP", -1);
    if (entry.sequenceMapGroup >= 0)
        block.sequenceGroupsUsed = true;
    const int32_t rows = readRoutingChildren (element, [&] (int32_t row, int16_t engine) { map.programRouting[static_cast<size_t> (row)][p] = engine; });
    map.programRoutingRows = std::max (map.programRoutingRows, rows);
    map.programDisplacement[p] = saturateToShort (displacement);
    map.programBroadcast[p] = element.getBool ("BROADCAST");
}

void SkinModel::readMeterRouting (const XmlNode& meters)
{
    SlotMap& map = skinSettings.slotMap;
    for (int32_t m = 0; m < SlotMap::meterCount; ++m)
    {
        const XmlNode* element = meters.findChild (numberedTag ("METER", m + 1));
        if (element == nullptr)
            continue;
        const size_t meter = static_cast<size_t> (m);
        // Each meter is a column, as the sliders and buttons are in their tables. Rows its ROUTING
        // children do not reach stay as they were, and the shared row count takes the largest.
        const int32_t rows = readRoutingChildren (*element, [&] (int32_t row, int16_t engine) { map.meterRouting[static_cast<size_t> (row)][meter] = engine; });
        map.meterRoutingRows = std::max (map.meterRoutingRows, rows);
    }
}
