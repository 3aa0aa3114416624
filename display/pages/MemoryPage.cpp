#include "display/pages/MemoryPage.h"

#include "display/DisplayPropertyIds.h"
#include "display/DisplayServer.h"
#include "display/pages/ModuleFieldSet.h"
#include "display/pages/PageHelpers.h"
#include "foundation/TextUtils.h"

namespace
{

constexpr PropertyId programNameId = 56;     // get/set text
constexpr PropertyId programModifiedId = 58; // get bool
using display_property_ids::descriptionId; // get/set text
using display_property_ids::currentProgramId; // set int: the current location, nothing loaded
constexpr PropertyId versionNameId = 76;     // get text: the next numbered file name of the program
using display_property_ids::locationNameId; // get/set text (location); "0" for an empty one
using display_property_ids::nextLocationId; // get int (from, step): the next location in use
constexpr PropertyId locationCategoryId = 170; // set text (location, level)
using display_property_ids::programCategoryId; // get/set text (level)
constexpr PropertyId locationDescriptionId = 177; // set text (location)
using display_property_ids::clearJobId; // command

// Selector fields.
constexpr int32_t memoryField = 0;
constexpr int32_t bankField = 1;

// Edit fields.
constexpr int32_t nameField = 0;
constexpr int32_t firstCategoryField = 1; // levels 0 to 2 in fields 1 to 3
constexpr int32_t categoryCount = 3;
constexpr int32_t descriptionField = 4;
constexpr int32_t newNameField = 5;
constexpr int32_t memoryEditFieldCount = 6;

constexpr int32_t memoryButtonColumn = 50;
constexpr int32_t deleteRow = 3;
constexpr int32_t saveAsRow = 9;
// DELETE asks first: its cell says SURE? and a click there deletes from
// half a second on (sooner it is one more click of the same burst, such as
// a double click on the program page's EDIT, whose cell this is) until
// three seconds have passed, when the cell says DELETE again.
constexpr double secondsInDays = 1.0 / 86400.0;
constexpr double sureFromDays = 0.5 * secondsInDays;
constexpr double sureUntilDays = 3.0 * secondsInDays;
constexpr int32_t nameColumns = 16;       // characters of the big location name
constexpr int32_t newNameColumns = 32;    // the new version's name: the longest the core takes
constexpr int32_t previewColumns = 58;
constexpr int32_t descriptionPreview = 32;

Text categoryText (RackAccess& rack, int32_t level)
{
    PropertyArgs index {level, 0};
    return rack.getText (programCategoryId, &index).upper();
}

// An edited text without the blanks the field fills its width with: a
// name typed as "Organ" is stored as "Organ", and a version's file name
// never ends in blanks.
Text enteredText (const LcdEditField& field)
{
    return field.text().trim();
}

void postJobStart (DisplayServer& server)
{
    server.rack().doCommand (clearJobId, nullptr);
}

void postJobEnd (DisplayServer& server, PageCycle& cycle, const char* action, const char* nextStep)
{
    server.postJobEntry (Text ("ACTION"), Text (action), nullptr);
    server.postJobEntry (Text ("NEXTSTEP"), Text (nextStep), nullptr);
    cycle.pageRequest = "BTCH";
    server.jobPosted = true;
}

} // namespace

MemoryPage::MemoryPage()
{
    for (int32_t i = 0; i < numbersPerSelector; ++i)
        numberLabels[static_cast<size_t> (i)] = Text (i) + " ";
}

void MemoryPage::enter (DisplayServer& server, PageCycle&)
{
    deleteQuestion = {};
    LcdScreen& screen = server.screen();
    const auto label = [&screen] (const char* text, int32_t column, int32_t row) {
        screen.printAt (Text (text), column, row, GlyphMap::smallNormal, 0, Wrap::no);
    };
    label ("BANK:", 0, 2);
    label ("MEMORY:", 0, 3);
    label ("NAME:", 0, 5);
    label ("CAT:", 0, 6);
    label ("/", 12, 6);
    label ("/", 18, 6);
    label ("DESC:", 0, 7);

    ModuleFieldSet selectors;
    selectors.build (server, 2);
    selectors.setChoice (memoryField, 8, 3, 2, numberLabels, server.bankSlot);
    selectors.setChoice (bankField, 8, 2, 2, numberLabels, server.bankNumber);
    selectors.acknowledgeAll();

    RackAccess& rack = server.rack();
    LcdFieldForm& form = server.fieldForm();
    form.createFields (memoryEditFieldCount);
    const auto place = [&form] (int32_t index, int16_t column, int16_t row, int16_t width, LcdEditField::OnEntry onEntry,
                                const Text& text) {
        const CountedRef<LcdEditField> field = form.fieldAt (index);
        field->init (column, row, width, onEntry, LcdEditField::textMode);
        field->setText (text);
    };
    using OnEntry = LcdEditField::OnEntry;
    place (nameField, 8, 5, 16, OnEntry::keepText, rack.getText (programNameId, nullptr));
    for (int32_t k = 0; k < categoryCount; ++k)
        place (firstCategoryField + k, static_cast<int16_t> (8 + 6 * k), 6, 3, OnEntry::clearText, categoryText (rack, k));
    place (descriptionField, 8, 7, 32, OnEntry::keepText, rack.getText (descriptionId, nullptr));
    // The proposed name fills at most the field, so that the name saved is
    // the one the field shows.
    server.editText = firstCharacters (rack.getText (versionNameId, nullptr), newNameColumns);
    place (newNameField, 8, saveAsRow, newNameColumns, OnEntry::keepText, server.editText);
    // Shown by the first update that finds the program modified.
    form.fieldAt (newNameField)->setHidden (true);
}

void MemoryPage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, Text ("  EditMode: Memory"));
    // The common part has just set the bank and memory of the current program.
    const int32_t current = server.bankNumber * 100 + server.bankSlot;

    LcdFieldForm& form = server.fieldForm();
    form.click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
    form.processKeys();
    writeEditedTexts (server, current);

    LcdSelectorList& selectors = server.selector();
    selectors.click (cycle.clickColumn, cycle.clickRow, server.pointerHeld);
    selectors.refresh();
    server.bankNumber = selectors.itemAt (bankField)->choiceIndex();
    server.bankSlot = selectors.itemAt (memoryField)->choiceIndex();
    const int32_t location = server.bankNumber * 100 + server.bankSlot;
    drawLocation (server, location);
    drawPreview (server, location);

    if (server.drawButton (memoryButtonColumn, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "PROG";
    if (server.drawButton (memoryButtonColumn, 2, Text (" OVWRTE "), cycle.clickColumn, cycle.clickRow))
        moveHere (server, cycle, current, location);
    drawDelete (server, cycle, current, location);
    drawSaveAs (server, cycle);
}

void MemoryPage::writeEditedTexts (DisplayServer& server, int32_t current)
{
    RackAccess& rack = server.rack();
    LcdFieldForm& form = server.fieldForm();
    PropertyArgs location {current, 0};
    if (const CountedRef<LcdEditField> name = form.fieldAt (nameField); name->takeChange())
    {
        rack.setText (programNameId, enteredText (*name), nullptr);
        rack.setText (locationNameId, enteredText (*name), &location);
    }
    for (int32_t k = 0; k < categoryCount; ++k)
    {
        const CountedRef<LcdEditField> category = form.fieldAt (firstCategoryField + k);
        if (! category->takeChange())
            continue;
        const Text capitals = enteredText (*category).upper();
        category->setText (capitals);
        PropertyArgs level {k, 0};
        PropertyArgs locationLevel {current, k};
        rack.setText (programCategoryId, capitals, &level);
        rack.setText (locationCategoryId, capitals, &locationLevel);
    }
    if (const CountedRef<LcdEditField> description = form.fieldAt (descriptionField); description->takeChange())
    {
        rack.setText (descriptionId, enteredText (*description), nullptr);
        rack.setText (locationDescriptionId, enteredText (*description), &location);
    }
}

void MemoryPage::drawLocation (DisplayServer& server, int32_t location)
{
    PropertyArgs index {location, 0};
    Text name = server.rack().getText (locationNameId, &index);
    if (name == "0")
        name = "<empty>";
    LcdScreen& screen = server.screen();
    screen.clearBox (GlyphMap::blank, 14, 2, 2 * nameColumns, 2);
    // Big glyphs: column 14 in small cells, row 1 in big rows (rows 2 and 3).
    screen.printAt (padRight (name, nameColumns, ' '), 14, 1, GlyphMap::big, 0, Wrap::no);
}

void MemoryPage::drawPreview (DisplayServer& server, int32_t location)
{
    // The picked location with the current program's name and description:
    // what the location holds after " OVWRTE ".
    RackAccess& rack = server.rack();
    const Text head = clipText (Text ("  ") + Text (location) + " " + rack.getText (programNameId, nullptr).upper() + "  ", 1,
                                previewColumns);
    const int32_t row = server.rows() - 2;
    LcdScreen& screen = server.screen();
    screen.printAt (head, 0, row, GlyphMap::smallInverse, 0, Wrap::no);
    const int32_t rest = previewColumns - head.characterCount();
    if (rest > 0)
    {
        const Text description = Text ("  ") + clipText (rack.getText (descriptionId, nullptr), 1, descriptionPreview);
        screen.printAt (padRight (description, rest, ' '), head.characterCount(), row, GlyphMap::smallInverse, 0, Wrap::no);
    }
}

void MemoryPage::moveHere (DisplayServer& server, PageCycle& cycle, int32_t current, int32_t location)
{
    if (location == 0 || current == 0 || location == current)
        return;
    server.setProgramNumber (location, true, true);
    server.rack().setInt (currentProgramId, location, nullptr);
    postJobStart (server);
    server.postJobEntry (Text ("OLDPROGRAM"), Text (current), nullptr);
    server.postJobEntry (Text ("NEWPROGRAM"), Text (location), nullptr);
    server.postJobEntry (Text ("MOVED"), Text ("MOVED:"), nullptr);
    postJobEnd (server, cycle, "MEMO", "OVERWRITEMEMORYLOC");
}

void MemoryPage::drawDelete (DisplayServer& server, PageCycle& cycle, int32_t current, int32_t location)
{
    const double now = server.nowDays();
    const double asked = now - deleteQuestion.askedAtDays;
    // The question is about one location, for three seconds.
    if (deleteQuestion.location != location || ! (asked >= 0.0 && asked < sureUntilDays))
        deleteQuestion = {};
    const bool asking = deleteQuestion.location >= 0;
    const Text label = asking ? Text (" SURE?  ") : Text (" DELETE ");
    if (! server.drawButton (memoryButtonColumn, deleteRow, label, cycle.clickColumn, cycle.clickRow) || location == 0)
        return;
    if (! asking)
        deleteQuestion = {location, now};
    else if (asked >= sureFromDays)
    {
        deleteQuestion = {};
        deleteLocation (server, cycle, current, location);
    }
}

void MemoryPage::deleteLocation (DisplayServer& server, PageCycle& cycle, int32_t current, int32_t location)
{
    if (location == 0)
        return;
    if (location != current)
    {
        postJobStart (server);
        server.postJobEntry (Text ("PROG"), Text (location), nullptr);
        server.postJobEntry (Text ("DELETED"), Text ("DELETED:"), nullptr);
        postJobEnd (server, cycle, "MEMO", "DELETEMEMORYLOC");
        return;
    }
    // The program in use goes: the next location in use above it becomes current.
    PropertyArgs above {location + 1, 1};
    const int32_t next = server.rack().getInt (nextLocationId, &above);
    server.setProgramNumber (next, true, true);
    postJobStart (server);
    server.postJobEntry (Text ("OLDPROGRAM"), Text (location), nullptr);
    server.postJobEntry (Text ("DELETED"), Text ("DELETED:"), nullptr);
    server.postJobEntry (Text ("LOADED"), Text ("LOADED:"), nullptr);
    server.postJobEntry (Text ("LOADING"), Text ("LOADING:"), nullptr);
    server.postJobEntry (Text ("NEWPROGRAM"), Text (next), nullptr);
    postJobEnd (server, cycle, "MEMO", "REPLACEMEMORYLOC");
}

void MemoryPage::drawSaveAs (DisplayServer& server, PageCycle& cycle)
{
    LcdFieldForm& form = server.fieldForm();
    const CountedRef<LcdEditField> newName = form.fieldAt (newNameField);
    if (! server.rack().getBool (programModifiedId, nullptr))
    {
        // Nothing to save: the row stays empty and takes no clicks.
        if (newName->isEditing())
            form.endEntry();
        newName->setHidden (true);
        server.screen().clearBox (GlyphMap::smallNormal, 0, saveAsRow, previewColumns, 1);
        return;
    }
    server.screen().printAt (Text ("NEW:"), 0, saveAsRow, GlyphMap::smallNormal, 0, Wrap::no);
    if (newName->isHidden())
    {
        newName->setHidden (false);
        newName->draw(); // the form drew its fields before this update found the program modified
    }
    if (newName->takeChange())
        server.editText = enteredText (*newName);
    if (! server.drawButton (memoryButtonColumn, saveAsRow, Text (" SAVEAS "), cycle.clickColumn, cycle.clickRow))
        return;
    postJobStart (server);
    server.postJobEntry (Text ("SAVING"), Text ("SAVING..."), nullptr);
    server.postJobEntry (Text ("VERSIONINGNAME"), server.editText, nullptr);
    server.reportJobOutcome(); // the program page then says where the version went, or why not
    postJobEnd (server, cycle, "PROG", "VERSIONING");
}
