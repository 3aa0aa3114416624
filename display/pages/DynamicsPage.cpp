/*
 * Edits two dynamics modules side by side through one flat set of fields, seven for each module.
 * Entry loads the fields from the rack and acknowledges them, so that later only user changes
 * count. Each update refreshes the fields, collects the changes per module and, where there is
 * one, writes that whole module back and restarts it. The EXIT button is handled last, so a change
 * arriving in the same update is written before the page is left.
 */
#include "display/pages/DynamicsPage.h"

#include "display/DisplayServer.h"

#include <array>

namespace
{

constexpr PropertyId inputSourceId = 126;     // get/set text
constexpr PropertyId thresholdSourceId = 127;
constexpr PropertyId ratioSourceId = 128;
constexpr PropertyId dynamicsModeId = 129; // get short: 1 compresses, 0 expands; set short: 0 compressor, 1 expander
constexpr PropertyId dynamicsCurveId = 130; // get/set short
constexpr PropertyId rangeId = 131;           // get/set double, dB
constexpr PropertyId makeUpId = 132;
constexpr PropertyId dynamicsRestartId = 133; // command

// The order fixes a field's place within its module, and the count must equal fieldsPerModule;
// otherwise the two modules' indices would overlap or leave gaps.
enum Row : int32_t
{
    inputSource,
    mode,
    thresholdSource,
    ratioSource,
    curve,
    range,
    makeUp
};

// These are positions in modeNames and also the numbers written to the rack, so the names cannot
// be reordered alone.
constexpr int32_t compressorEntry = 0;
constexpr int32_t expanderEntry = 1;
const std::array<Text, 2> modeNames {Text ("COMP"), Text ("EXPN")};
// The position is the curve number read from and written to the rack.
const std::array<Text, 10> curveNames {Text ("LINEAR"), Text ("ANALOG"), Text ("EXP 1"), Text ("EXP 2"), Text ("EXP 3"),
                                       Text ("EXP 4"),  Text ("EXP 5"),  Text ("EXP 6"), Text ("EXP 7"), Text ("EXP 8")};

// For example, the curve of module 1 is field 7 * 1 + 4 = 11.
int32_t fieldOf (int32_t module, Row row) { return DynamicsPage::fieldsPerModule * module + row; }

} // namespace

void DynamicsPage::enter (DisplayServer& server, PageCycle&)
{
    LcdScreen& screen = server.screen();
    const auto label = [&screen] (const char* text, int32_t row) {
        screen.printAt (Text (text), 0, row, GlyphMap::smallNormal, 0, Wrap::no);
    };
    label ("Input Sc:", 2);
    label ("Dynmc Type:", 3);
    label ("Thold Sc:", 4);
    label ("Ratio Sc:", 5);
    label ("Curve:", 6);
    label ("Range:", 7);
    label ("Mkeup:", 8);

    RackAccess& rack = server.rack();
    fields.build (server, moduleCount * fieldsPerModule);
    for (int32_t d = 0; d < moduleCount; ++d)
    {
        // Columns 14 and 25: fields up to 7 wide plus a gap fit in the step of 11.
        const int16_t column = static_cast<int16_t> (14 + 11 * d);
        screen.printAt (Text (d + 1) + ":", column, 1, GlyphMap::smallNormal, 0, Wrap::no);
        PropertyArgs module {d, 0};
        fields.setSource (server, fieldOf (d, inputSource), column, 2, 7, rack.getText (inputSourceId, &module));
        // The read answers 1 for a compressor, while the mode written is 0 for one.
        const int32_t modeEntry = rack.getShort (dynamicsModeId, &module) != 0 ? compressorEntry : expanderEntry;
        fields.setChoice (fieldOf (d, mode), column, 3, 7, modeNames, modeEntry);
        fields.setSource (server, fieldOf (d, thresholdSource), column, 4, 7, rack.getText (thresholdSourceId, &module));
        fields.setSource (server, fieldOf (d, ratioSource), column, 5, 7, rack.getText (ratioSourceId, &module));
        fields.setChoice (fieldOf (d, curve), column, 6, 7, curveNames, rack.getShort (dynamicsCurveId, &module));
        fields.setNumber (fieldOf (d, range), column, 7, 4, Text (" dB"), WholeNumbers::no, 0.0, 50.0,
                          rack.getDouble (rangeId, &module));
        fields.setNumber (fieldOf (d, makeUp), column, 8, 4, Text (" dB"), WholeNumbers::no, 0.0, 50.0,
                          rack.getDouble (makeUpId, &module));
    }
    // Without this, the values just loaded could count as changes and the first draw would write
    // them back and restart both modules.
    fields.acknowledgeAll();
}

void DynamicsPage::draw (DisplayServer& server, PageCycle& cycle)
{
    drawEditTitle (server, modeTitle (cycle.mode));
    fields.refresh (server, cycle);
    for (int32_t d = 0; d < moduleCount; ++d)
    {
        bool changed = false;
        for (int32_t k = 0; k < fieldsPerModule; ++k)
            changed = fields.takeChange (fieldsPerModule * d + k) || changed; // every changed field is taken
        if (changed)
            writeAll (server, d);
    }
    if (server.drawButton (50, 0, Text ("  EXIT  "), cycle.clickColumn, cycle.clickRow))
        cycle.pageRequest = "PROG";
}

// Writes every field of the module, changed or not, so the rack's settings match the column on
// screen.
void DynamicsPage::writeAll (DisplayServer& server, int32_t d)
{
    RackAccess& rack = server.rack();
    PropertyArgs module {d, 0};
    // The choice index goes out unconverted, since 0 is the compressor both in the list and in the
    // written form. The test used in enter belongs to the read form only.
    rack.setShort (dynamicsModeId, static_cast<int16_t> (fields.choiceIndex (fieldOf (d, mode))), &module);
    rack.setText (thresholdSourceId, fields.keyText (fieldOf (d, thresholdSource)), &module);
    rack.setText (inputSourceId, fields.keyText (fieldOf (d, inputSource)), &module);
    rack.setText (ratioSourceId, fields.keyText (fieldOf (d, ratioSource)), &module);
    rack.setShort (dynamicsCurveId, static_cast<int16_t> (fields.choiceIndex (fieldOf (d, curve))), &module);
    rack.setDouble (rangeId, fields.value (fieldOf (d, range)), &module);
    rack.setDouble (makeUpId, fields.value (fieldOf (d, makeUp)), &module);
    // Last, so that the restart comes after all seven settings are in place.
    rack.doCommand (dynamicsRestartId, &module);
}
