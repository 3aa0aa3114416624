// The display server's helpers for the pages: unit conversions, lists read
// from the engines, job entries, the program-parameter rows, buttons, the
// pointer drag and the two browse-tree builders. They run on the control
// thread inside update(), with the display lock held.
#include "display/DisplayServer.h"

#include "display/DisplayPropertyIds.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{

constexpr PropertyId saveSetupId = 79;        // command
constexpr PropertyId categoryTextId = 170;    // get text, index i
using display_property_ids::prmVisibleId; // get bool, PRM i
using display_property_ids::prmPrelabelId; // get text
using display_property_ids::prmLabelId;
constexpr PropertyId prmBarValueId = 199;     // get double, 0 to 1
using display_property_ids::prmDisplayValueId; // get double
constexpr PropertyId prmPreunitId = 201;
constexpr PropertyId prmPostunitId = 202;
using display_property_ids::prmUnitId;
constexpr PropertyId prmFunctionId = 204;
constexpr PropertyId swapPrmsId = 205;        // command (a, b)
using display_property_ids::jobKeyId;
using display_property_ids::jobValueId;
constexpr PropertyId folderListFolderId = 237; // set text
constexpr PropertyId folderListPatternId = 238; // set text
constexpr PropertyId folderListId = 239;       // command builds it; get text i reads entry i
constexpr PropertyId browsePathId = 245;       // set int: entry first of the browse path
constexpr PropertyId browseNameId = 247;       // get text
constexpr PropertyId browseLeafId = 248;       // get bool
constexpr PropertyId browseLabelId = 249;      // get text
constexpr PropertyId libraryTreeXmlId = 262;   // get text

constexpr int32_t libraryLevels = 5;           // browse path levels 0 to 4
constexpr int32_t xmlEntryLevels = 5;          // entries of the XML tree: levels 1 to 5

int32_t limitedCount (int32_t count, const char* what)
{
    if (count < 0)
        return 0;
    if (count > DisplayServer::maxListCount)
    {
        logLine (Text ("Display: ") + what + " count " + Text (count) + " limited to " + Text (DisplayServer::maxListCount), 0, 2);
        return DisplayServer::maxListCount;
    }
    return count;
}

double finiteOrZero (double value)
{
    return std::isfinite (value) ? value : 0.0;
}

// The element child named name (a child with content of its own), or null.
const XmlNode* findElement (const XmlNode& node, const char* name)
{
    const XmlNode* found = node.findChild (name);
    return found != nullptr && found->hasChildren() ? found : nullptr;
}

Text firstCharactersOf (const Text& text, int32_t count)
{
    return text.characterCount() > count ? text.mid (1, count) : text;
}

} // namespace

double DisplayServer::samplesToMicros (int32_t samples)
{
    const int32_t rate = engines.sampleRate (engines.currentEngine());
    return rate > 0 ? samples * 1000000.0 / rate : static_cast<double> (samples);
}

int32_t DisplayServer::microsToSamples (double micros)
{
    const double whole = std::trunc (finiteOrZero (micros));
    const int64_t m = static_cast<int64_t> (std::clamp (whole, double (INT32_MIN), double (INT32_MAX)));
    if (m <= 0)
        return static_cast<int32_t> (m);
    const int32_t rate = engines.sampleRate (engines.currentEngine());
    return static_cast<int32_t> (std::clamp<int64_t> (int64_t (rate) * m / 1000000, INT32_MIN, INT32_MAX));
}

void DisplayServer::readStringList (std::vector<Text>& list, int32_t& count, PropertyId countId)
{
    count = limitedCount (engines.getInt (countId, nullptr), "category");
    list.assign (static_cast<size_t> (count), Text (""));
    for (int32_t i = 0; i < count; ++i)
    {
        PropertyArgs index {i, 0};
        list[static_cast<size_t> (i)] = engines.getText (categoryTextId, &index);
    }
}

void DisplayServer::postJobEntry (const Text& key, const Text& value, PropertyArgs* index)
{
    engines.setText (jobKeyId, key, index);
    engines.setText (jobValueId, value, index);
}

void DisplayServer::evaluatePrms()
{
    const int32_t engineCount = engines.engineCount();
    for (int32_t prm = 0; prm < prmCount; ++prm)
        for (int32_t engine = 0; engine < engineCount; ++engine)
            if (! engines.isDead (engine))
                engines.evaluatePrm (engine, prm);
}

void DisplayServer::drawCaption (const Text& marker, const Text& value, int32_t column, int32_t row)
{
    if (marker.isEmpty())
    {
        screenModel->printAt (value, column, row, GlyphMap::smallNormal, 0, Wrap::no);
        return;
    }
    screenModel->printAt (marker.mid (1, 1), column, row, GlyphMap::smallInverse, 0, Wrap::no);
    screenModel->printAt (Text (" ") + value, column + marker.characterCount(), row, GlyphMap::smallNormal, 0, Wrap::no);
}

int32_t DisplayServer::prmVisibleOnFirstEngine (int32_t prm)
{
    if (engines.isDead (0))
        return 0;
    PropertyArgs index {prm, 0};
    return engines.getBool (prmVisibleId, &index) ? 1 : 0;
}

int16_t DisplayServer::findPrm (int16_t n, bool visible)
{
    if (n < 0)
        return -1;
    int32_t seen = 0;
    for (int16_t prm = 0; prm < prmCount; ++prm)
        if ((prmVisibleOnFirstEngine (prm) != 0) == visible && seen++ == n)
            return prm;
    return -1;
}

void DisplayServer::drawPrmRow (int32_t column, int32_t row, int16_t n, int16_t style, bool highlight, bool alternate)
{
    screenModel->clearBox (GlyphMap::smallNormal, column, row, 29, 1);
    const int16_t prm = findPrm (n, true);
    if (prm < 0)
        return;
    PropertyArgs index {prm, 0};

    const Text prelabel = engines.getText (prmPrelabelId, &index);
    int32_t labelOffset = 0;
    if (prelabel.characterCount() >= 1)
    {
        const Text first = prelabel.mid (1, 1);
        const int32_t map = highlight == alternate ? GlyphMap::smallInverse : GlyphMap::smallNormal;
        screenModel->printAt (alternate ? padRight (first, 2, ' ') : first, column, row, map, 0, Wrap::no);
        labelOffset = prelabel.characterCount() + 1;
    }
    const int32_t map = highlight ? GlyphMap::smallInverse : GlyphMap::smallNormal;
    const Text label = engines.getText (prmLabelId, &index);
    const Text labelText = alternate ? padRight (label, 13 - labelOffset, ' ') : padRight (label + ":", 12 - labelOffset, ' ');
    screenModel->printAt (labelText.upper(), column + labelOffset, row, map, 0, Wrap::no);

    const LcdBarStyle& bar = barStyle (style);
    const bool hasCurrentEngine = engines.currentEngine() < engines.engineCount();
    const double barValue = hasCurrentEngine ? engines.getDouble (prmBarValueId, &index) : 0.0;
    Text number = firstCharactersOf (engines.getText (prmPreunitId, &index).trim(), 3);
    number += Text ("").fixed (finiteOrZero (engines.getDouble (prmDisplayValueId, &index)), 5);
    number = firstCharactersOf (number, 6);
    // A post-unit takes the last characters of the number's six cells.
    const Text postunit = firstCharactersOf (engines.getText (prmPostunitId, &index).trim(), 3);
    if (! postunit.isEmpty())
        number = firstCharactersOf (number, 6 - postunit.characterCount()) + postunit;
    Text unit = firstCharactersOf (engines.getText (prmUnitId, &index), 3);
    // A gain in dB at a fader's bottom is silence: it reads "off".
    if (isSilentGain (engines.getDouble (prmDisplayValueId, &index), unit))
    {
        number = Text ("off");
        unit = Text ("");
    }
    const Text value = padRight (bar.barText (barValue), bar.widthCells, ' ') + " " + number.trim() + " " + unit;
    screenModel->printAt (padRight (value, style == 1 ? 15 : 20, ' '), column + 12, row, map, 0, Wrap::no);
}

int16_t DisplayServer::prmControlIndex (int16_t n)
{
    const int16_t prm = findPrm (n, true);
    if (prm < 0)
        return -1;
    PropertyArgs index {prm, 0};
    const Text prelabel = engines.getText (prmPrelabelId, &index).trim();
    if (prelabel.isEmpty())
        return -1;
    const long control = std::strtol (prelabel.text(), nullptr, 10) - 1;
    return control >= 0 && control <= 7 ? static_cast<int16_t> (control) : int16_t (-1);
}

Text DisplayServer::prmTitle (int16_t prm)
{
    if (prm < 0 || prm >= prmCount)
        return Text ("UNDEFINED");
    PropertyArgs index {prm, 0};
    const Text label = engines.getText (prmLabelId, &index);
    if (label.isEmpty() || label == "0")
    {
        const Text function = engines.getText (prmFunctionId, &index);
        return Text ("<") + (function.characterCount() > 6 ? function.mid (1, 4) + ".." : function) + ">";
    }
    return label.characterCount() > 8 ? label.mid (1, 6) + ".." : label;
}

int16_t DisplayServer::movePrm (int16_t prm, bool up)
{
    if (prm < 0 || prm >= prmCount)
        return prm;
    const int32_t visible = prmVisibleOnFirstEngine (prm);
    int32_t other = prm;
    for (int32_t step = 1; step < prmCount; ++step)
    {
        other = (other + (up ? prmCount - 1 : 1)) % prmCount;
        if (prmVisibleOnFirstEngine (other) == visible)
        {
            PropertyArgs pair {other, prm};
            engines.doCommand (swapPrmsId, &pair);
            return static_cast<int16_t> (other);
        }
    }
    return prm;
}

bool DisplayServer::drawButton (int32_t column, int32_t row, const Text& label, int32_t clickColumn, int32_t clickRow)
{
    const bool hit = clickRow == row && clickColumn >= column && clickColumn < column + label.characterCount();
    screenModel->printAt (label, column, row, hit ? GlyphMap::smallNormal : GlyphMap::smallInverse, 0, Wrap::no);
    return hit;
}

bool DisplayServer::drawToggleButton (int32_t column, int32_t row, const Text& off, const Text& on, bool state,
                                      int32_t clickColumn, int32_t clickRow)
{
    const Text& text = state ? on : off;
    const bool hit = clickRow == row && clickColumn >= column && clickColumn < column + text.characterCount() + 2;
    const int32_t map = hit ? GlyphMap::smallNormal : GlyphMap::smallInverse;
    screenModel->printAt (text + " ", column + 1, row, map, 0, Wrap::no);
    screenModel->printAt (Text (state ? "." : " "), column, row, map, state ? 1 : 0, Wrap::no);
    return hit;
}

bool DisplayServer::drawChoice (int32_t row, const Text& off, const Text& on, bool state, int32_t clickColumn, int32_t clickRow)
{
    constexpr int32_t column = 32;
    const Text& text = state ? on : off;
    const bool hit = clickRow == row && clickColumn >= column && clickColumn < column + text.characterCount();
    screenModel->printAt (text, column, row, hit ? GlyphMap::smallNormal : GlyphMap::smallInverse, 0, Wrap::no);
    return hit;
}

void DisplayServer::setProgramNumber (int32_t program, bool setProgramListStart, bool setListPageListStart)
{
    bankNumber = program / 100;
    bankSlot = program % 100;
    if (setProgramListStart)
        programListStart = program;
    if (setListPageListStart)
        listPageListStart = program;
}

void DisplayServer::saveSetup()
{
    engines.doCommand (saveSetupId, nullptr);
    engines.passRackLock();
}

double DisplayServer::dragWithPointer (double value, int32_t& x, int32_t& y)
{
    PointerRecord pointer;
    if (! readPointer (messagePort, pointer) || pointer.press != heldPress)
        return value; // a later press's pointer drags nothing of this one
    const double moved = finiteOrZero (value) + (y - int64_t (pointer.y)) * 0.012 + (int64_t (pointer.x) - x) * 0.0012;
    x = pointer.x;
    y = pointer.y;
    return std::clamp (moved, 0.0, 1.0);
}

void DisplayServer::listFolder (const Text& pattern, const Text& folder, std::vector<Text>& list, int32_t& count,
                                int32_t* leftOut)
{
    const int32_t engineCount = engines.engineCount();
    for (int32_t engine = 0; engine < engineCount; ++engine)
    {
        engines.setEngineText (engine, folderListFolderId, folder, nullptr);
        engines.setEngineText (engine, folderListPatternId, pattern, nullptr);
    }
    engines.doCommand (folderListId, nullptr);
    count = limitedCount (engines.folderListCount (engines.currentEngine()), "folder list");
    if (leftOut != nullptr)
        *leftOut = engines.folderListLeftOut (engines.currentEngine());
    list.assign (static_cast<size_t> (count), Text (""));
    for (int32_t i = 0; i < count; ++i)
    {
        PropertyArgs index {i, 0};
        list[static_cast<size_t> (i)] = engines.getText (folderListId, &index);
    }
}

void DisplayServer::buildTreeFromLibrary (BrowseTree& tree, int32_t depth, XmlNode* parent)
{
    if (depth < 0 || depth >= libraryLevels)
        return;
    const int32_t engineCount = engines.engineCount();
    for (int32_t engine = 0; engine < engineCount; ++engine)
    {
        if (engines.isDead (engine))
            continue;
        engines.passStartLock (engine);
        engines.setCategoryPathEntry (engine, depth, -1);
    }
    const int32_t children = limitedCount (engines.categoryChildCount (engines.currentEngine()), "category child");
    for (int32_t k = 0; k < children; ++k)
    {
        PropertyArgs level {depth, 0};
        engines.setInt (browsePathId, k, &level);
        for (int32_t deeper = depth + 1; deeper < libraryLevels; ++deeper)
        {
            PropertyArgs deeperLevel {deeper, 0};
            engines.setInt (browsePathId, -1, &deeperLevel);
        }
        const Text name = engines.getText (browseNameId, nullptr);
        // The last level has no deeper one: a node with children there is a leaf.
        const bool opens = ! engines.getBool (browseLeafId, nullptr) && depth + 1 < libraryLevels;
        if (! opens)
        {
            tree.addChild (name, parent);
            continue;
        }
        XmlNode* node = tree.addChild (engines.getText (browseLabelId, nullptr) + " (" + name + ")", parent);
        buildTreeFromLibrary (tree, depth + 1, node);
    }
}

void DisplayServer::buildTreeFromXml (BrowseTree& tree, CountedRef<XmlDocument>& document, const XmlNode* node, XmlNode* parent)
{
    if (! document)
    {
        document = makeCounted<XmlDocument>();
        const Text source = engines.getText (libraryTreeXmlId, nullptr).trim();
        if (source.isEmpty())
            return;
        try
        {
            // The library's tree text itself, or the name of a file holding it.
            const bool isText = source.view().starts_with ('<');
            const XmlNode* root = isText ? document->parseText (source) : document->loadFile (source, XmlDocument::Utf16::no);
            node = root != nullptr ? root->findChild ("SETUP") : nullptr;
        }
        catch (const Text& error)
        {
            logError (Text ("Display: the library tree does not read: ") + error, 2);
            node = nullptr;
        }
    }
    if (node == nullptr)
        return;

    // Depth first in document order, without recursion. Entries go at most
    // five levels deep: a category opens a level only above the fifth, so
    // whatever lies deeper is listed at the fifth level.
    struct Pending
    {
        const XmlNode* node;
        XmlNode* parent;
        int32_t parentLevel; // 0: the given parent
    };
    std::vector<Pending> pending {{node, parent, 0}};
    while (! pending.empty())
    {
        const Pending item = pending.back();
        pending.pop_back();
        XmlNode* childParent = item.parent;
        int32_t childLevel = item.parentLevel;
        if (const XmlNode* category = findElement (*item.node, "CATEGORY"))
        {
            if (item.parentLevel + 1 < xmlEntryLevels)
            {
                childParent = tree.addChild (category->child (0)->text(), item.parent);
                childLevel = item.parentLevel + 1;
            }
        }
        else if (const XmlNode* name = findElement (*item.node, "NAME"))
            tree.addChild (name->child (0)->text(), item.parent);

        const size_t firstChild = pending.size();
        for (int32_t i = 0; i < item.node->childCount(); ++i)
        {
            const XmlNode* child = item.node->child (i);
            if (child->hasChildren() && child->text().trim().upper() == "NODE")
                pending.push_back ({child, childParent, childLevel});
        }
        std::reverse (pending.begin() + static_cast<std::ptrdiff_t> (firstChild), pending.end());
    }
}
