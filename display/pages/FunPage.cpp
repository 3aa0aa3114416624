/*
 * Loads eight rows of fields from the rack on entry, then on each draw passes user changes back
 * and reprints the levels of constant inputs. The fields are addressed by one flat index, three to
 * a module, which enter and draw both compute through the same helpers. Entry must come first,
 * since it builds the field set that draw refreshes and reads.
 */
#include "display/pages/FunPage.h"

#include "display/DisplayServer.h"
#include "foundation/LevelCurves.h"
#include "foundation/TextUtils.h"

namespace
{

constexpr PropertyId funFormulaId = 103; // get/set text: the formula's key
constexpr PropertyId inputATextId = 104;     // set text
constexpr PropertyId inputBTextId = 105;
constexpr PropertyId funConstantAId = 106; // get double
constexpr PropertyId funConstantBId = 107;
constexpr PropertyId funIsConstantAId = 108; // get bool
constexpr PropertyId funIsConstantBId = 109;
constexpr PropertyId sourceAId = 110;        // get text
constexpr PropertyId sourceBId = 111;

// Eight cells fill columns 13 to 20 and 31 to 38, ending just short of input B at 22 and the
// formula at 40.
constexpr int32_t constantWidth = 8;

// Module m owns the consecutive fields 3m, 3m + 1 and 3m + 2, so module 2 has A at 6, B at 7 and
// its formula at 8.
int32_t inputA (int32_t module) { return FunPage::fieldsPerModule * module; }
int32_t inputB (int32_t module) { return FunPage::fieldsPerModule * module + 1; }
int32_t formula (int32_t module) { return FunPage::fieldsPerModule * module + 2; }

} // namespace

void FunPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    const auto label = [&screen] (const char* text, int32_t column) {
        screen.printAt (Text (text), column, 1, GlyphMap::smallNormal, 0, Wrap::no);
    };
    label ("A:", 4);
    label ("(dB)", 13);
    label ("B:", 22);
    label ("(dB)", 31);
    label ("FUN:", 40);

    RackAccess& rack = server.rack();
    fields.build (server, moduleCount * fieldsPerModule);
    for (int32_t m = 0; m < moduleCount; ++m)
    {
        const int16_t row = static_cast<int16_t> (2 + m);
        server.drawCaption (Text (""), Text (m + 1) + ":", 0, row);
        PropertyArgs module {m, 0};
        fields.setSourceOrNumber (server, inputA (m), 4, row, 7, rack.getBool (funIsConstantAId, &module),
                                  rack.getDouble (funConstantAId, &module), rack.getText (sourceAId, &module));
        fields.setSourceOrNumber (server, inputB (m), 22, row, 7, rack.getBool (funIsConstantBId, &module),
                                  rack.getDouble (funConstantBId, &module), rack.getText (sourceBId, &module));
        fields.setTextChoice (formula (m), 40, row, 15, server.funFormulaNames(), server.funFormulaKeys(),
                              rack.getText (funFormulaId, &module));
    }
    // The values just loaded must not count as user changes, or the first draw would write them
    // straight back.
    fields.acknowledgeAll();
}

void FunPage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, modeTitle (cycle.mode));
    fields.refresh (server, cycle);
    RackAccess& rack = server.rack();
    for (int32_t m = 0; m < moduleCount; ++m)
    {
        // One change per module and update: the first of A, B and the formula.
        if (fields.takeChange (inputA (m)) || fields.takeChange (inputB (m)) || fields.takeChange (formula (m)))
        {
            PropertyArgs module {m, 0};
            // The test above stops at the first changed field, so a second change in the row stays
            // pending and writes all three texts again on a later update.
            rack.setText (inputATextId, fields.sourceOrNumberText (inputA (m)), &module);
            rack.setText (inputBTextId, fields.sourceOrNumberText (inputB (m)), &module);
            rack.setText (funFormulaId, fields.keyText (formula (m)), &module);
        }
        drawConstant (server, m, funIsConstantAId, funConstantAId, 13);
        drawConstant (server, m, funIsConstantBId, funConstantBId, 31);
    }
    if (server.drawButton (50, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "PROG";
}

// Prints the level only while the input is a constant; otherwise a lone space, padded to the full
// width, erases the level left from before.
void FunPage::drawConstant (DisplayServer& server, int32_t m, PropertyId isConstantId, PropertyId constantId, int32_t column)
{
    PropertyArgs module {m, 0};
    Text shown (" ");
    if (server.rack().getBool (isConstantId, &module))
    {
        // A constant of 0 becomes 0.5 on the unit scale, about -6.0 dB, and prints as (-6.0).
        const double level = ampToDb (bipolarToUnit (shownNumber (server.rack().getDouble (constantId, &module))));
        shown = Text ("(") + Text().format ("%4.1f", level) + ")";
    }
    server.screen().printAt (padRight (shown, constantWidth, ' '), column, 2 + m, GlyphMap::smallNormal, 0, Wrap::no);
}
