#include "tools/panel-art/FactorySkinArt.h"

#include "platform/gui/DrawContext.h"
#include "tools/panel-art/PanelArt.h"

#include <sstream>

namespace panel_art::factory_skin
{
namespace
{

using gui::Colour;
using gui::DrawContext;
using gui::Rect;

constexpr int32_t lampWidth = 11;
constexpr int32_t lampHeight = 10;
constexpr int32_t segmentHeight = 8;
constexpr int32_t buttonWidth = 36;
constexpr int32_t programButtonWidth = 48;
constexpr int32_t programButtonPitch = 60; // six buttons centred over the LCD window
constexpr int32_t buttonLookHeight = 14;
constexpr int32_t padHandleSide = 10;
constexpr int32_t gainHandleWidth = 29;

// Thresholds of the meters' segments from the top one down, in dB: a level
// above a threshold lights the segment (the editor counts them from the
// last, so they are written from the quietest up).
constexpr double segmentThresholdsDb[meterSegmentCount] = {-0.5, -3, -6, -9, -12, -18, -24, -30, -36, -42, -48, -60};

constexpr Colour wellFill {24, 26, 30, 255};
constexpr Colour crossLine {52, 56, 63, 255};
constexpr Colour lampEdge {20, 20, 22, 255};

// The lit and unlit looks of a lamp or meter segment (frames 0 and 2 of
// its strip): the editor shows frame 0 for a lit one.
struct LampLook
{
    gui::Colour lit;
    gui::Colour unlit;
};

// ---- The places of the panel's elements (left, top, right, bottom) ----

Rect sliderRect (int32_t slot)
{
    if (slot < 8)
        return {600 + 38 * slot, 80, 617 + 38 * slot, 276};
    return {55 + 58 * (slot - 8), 142, 109 + 58 * (slot - 8), 276};
}

int32_t sliderTravel (int32_t slot) { return slot < 8 ? 160 : 98; }

Rect slotLampRect (int32_t slot, bool top) { return Rect::fromSize (602 + 38 * slot, top ? 8 : 18, lampWidth, lampHeight); }

Rect meterSegmentRect (int32_t meter, int32_t segment)
{
    return Rect::fromSize (47 + 23 * meter + (meter >= 2 ? 13 : 0), 13 + 10 * segment, lampWidth, segmentHeight);
}

Rect overflowLampRect() { return Rect::fromSize (189, 254, lampWidth, lampHeight); }

Rect bypassLampRect() { return Rect::fromSize (230, 254, lampWidth, lampHeight); }

Rect bypassButtonRect() { return Rect::fromSize (284, 252, buttonWidth, buttonLookHeight); }

// The load key, beside the program buttons on their row.
Rect loadKeyRect() { return Rect::fromSize (550, 24, buttonWidth, buttonLookHeight); }

// Previous and next, over the load key (beside the program buttons' lamps).
constexpr int32_t stepKeyWidth = 17;
Rect stepKeyRect (int32_t direction) { return Rect::fromSize (direction < 0 ? 550 : 569, 6, stepKeyWidth, buttonLookHeight); }

// The picture key, below the LCD's right edge in the load key's column.
Rect pictureKeyRect() { return Rect::fromSize (550, 252, buttonWidth, buttonLookHeight); }

Rect programButtonRect (int32_t row)
{
    return Rect::fromSize (194 + programButtonPitch * row, 24, programButtonWidth, buttonLookHeight);
}

Rect programLampRect (int32_t row)
{
    return Rect::fromSize (194 + programButtonPitch * row + (programButtonWidth - lampWidth) / 2, 9, lampWidth, lampHeight);
}

// The memory location a row's button loads and its caption names.
int32_t programLocation (int32_t row) { return row; }

// The blend strip: pad 1 with a travel of no height, so that its handle
// slides along one line. Its x drives MIX2, the second control of the
// factory programs that have one (Swaying Room's rate, Room Blend's blend),
// where fader 2 drives it too; a y would move and drive nothing.
Rect blendTravelRect() { return {336, 251, 454, 251}; }

Rect blendViewRect()
{
    const Rect travel = blendTravelRect();
    const int32_t half = padHandleSide / 2;
    return {travel.left - half, travel.top - half, travel.right + half, travel.bottom + half};
}

LampLook meterSegmentLook (int32_t segment)
{
    if (segment == 0)
        return {{250, 60, 50, 255}, {64, 20, 18, 255}};
    if (segment <= 2)
        return {{250, 190, 40, 255}, {64, 48, 14, 255}};
    return {{70, 230, 100, 255}, {20, 52, 30, 255}};
}

LampLook lampLook() { return {{255, 190, 40, 255}, {60, 34, 14, 255}}; }

// ---- Pictures ----

Colour darker (Colour colour, int32_t percent)
{
    auto channel = [percent] (uint8_t x) { return static_cast<uint8_t> (x * percent / 100); };
    return {channel (colour.r), channel (colour.g), channel (colour.b), 255};
}

const char* sliderName (int32_t slot)
{
    static const char* const names[] = {"MIX1", "MIX2", "MIX3", "MIX4", "MIX5", "MIX6", "MIX7", "MIX8", "GAININ", "GAINOUT"};
    return names[slot];
}

// Three frames one above the other: lit, half lit, unlit, each with a dark edge.
gui::Image lampStrip (int32_t width, int32_t frameHeight, LampLook look)
{
    gui::Image strip (width, frameHeight * 3, lampEdge);
    DrawContext context (strip, strip.bounds());
    const Colour half {uint8_t ((look.lit.r + look.unlit.r) / 2), uint8_t ((look.lit.g + look.unlit.g) / 2),
                       uint8_t ((look.lit.b + look.unlit.b) / 2), 255};
    const Colour frames[3] = {look.lit, half, look.unlit};
    for (int32_t frame = 0; frame < 3; ++frame)
        context.fillRect ({1, frame * frameHeight + 1, width - 1, (frame + 1) * frameHeight - 1}, frames[frame]);
    return strip;
}

// A button face: the released look above the pressed one (darker), each with
// its caption centred.
gui::Image buttonFace (const std::string& caption, Colour face, Colour ink, int32_t width = buttonWidth)
{
    gui::Image picture (width, 2 * buttonLookHeight, lampEdge);
    DrawContext context (picture, picture.bounds());
    for (int32_t look = 0; look < 2; ++look)
    {
        const int32_t top = look * buttonLookHeight;
        const Colour fill = look == 0 ? face : darker (face, 70);
        context.fillRect ({1, top + 1, width - 1, top + buttonLookHeight - 1}, fill);
        context.fillRect ({1, top + 1, width - 1, top + 2}, look == 0 ? darker (face, 100) : darker (face, 55));
        drawCentredText (context, caption, width / 2, top + 2, ink);
    }
    return picture;
}

gui::Image padHandle()
{
    gui::Image picture (padHandleSide, padHandleSide, lampEdge);
    DrawContext context (picture, picture.bounds());
    context.fillRect ({1, 1, padHandleSide - 1, padHandleSide - 1}, Colour {250, 220, 120, 255});
    context.fillRect ({4, 4, padHandleSide - 4, padHandleSide - 4}, Colour {120, 70, 20, 255});
    return picture;
}

// The blend strip's well: a sunk field the size of the pad's view, its
// travel drawn as a line with marks at both ends and the middle.
void drawBlendWell (DrawContext& context)
{
    const Rect view = blendViewRect();
    const Rect travel = blendTravelRect();
    drawLcdWindow (context, view, 1);
    context.fillRect (view, wellFill);
    context.fillRect ({travel.left, travel.top, travel.right + 1, travel.top + 1}, crossLine);
    for (const int32_t x : {travel.left, (travel.left + travel.right) / 2, travel.right})
        context.fillRect ({x, view.top + 2, x + 1, view.bottom - 2}, crossLine);
}

gui::Image drawFactoryBackground()
{
    gui::Image panel (backgroundWidth, backgroundHeight);
    DrawContext context (panel, panel.bounds());
    drawPanelParts (context);
    for (int32_t row = 0; row < programButtonCount; ++row)
    {
        drawPlace (context, programLampRect (row));
        const Rect button = programButtonRect (row);
        drawLcdWindow (context, button, 1);
    }
    context.drawText ("PROG", 150, 25, panelLabel);
    drawPlace (context, bypassButtonRect());
    drawBlendWell (context);
    drawTitle (context, 470, 238);
    return panel;
}

std::string meterPictureName (int32_t segment)
{
    return segment == 0 ? "meterred.png" : segment <= 2 ? "meteramber.png" : "metergreen.png";
}

std::string programPictureName (int32_t row, bool on)
{
    return "program" + std::to_string (row + 1) + (on ? "" : "off") + ".png";
}

// <TAG>value</TAG> in the file's text.
struct XmlText
{
    std::ostringstream text;

    XmlText& tag (const char* name, const std::string& value)
    {
        text << '<' << name << '>' << value << "</" << name << '>';
        return *this;
    }
    XmlText& tag (const char* name, int32_t value) { return tag (name, std::to_string (value)); }
    XmlText& open (const std::string& name)
    {
        text << '<' << name << '>';
        return *this;
    }
    XmlText& close (const std::string& name)
    {
        text << "</" << name << '>';
        return *this;
    }
    XmlText& line()
    {
        text << '\n';
        return *this;
    }
};

void writeSlider (XmlText& xml, int32_t slot)
{
    const Rect rect = sliderRect (slot);
    xml.text << "    ";
    xml.open (sliderName (slot))
        .tag ("SLIDER", slot < 8 ? "handle.png" : "gainhandle.png")
        .tag ("SLIDERMINX", rect.left)
        .tag ("SLIDERMINY", rect.top)
        .tag ("SLIDERMAXX", rect.right)
        .tag ("SLIDERMAXY", rect.bottom)
        .tag ("SLIDERHEIGHT", sliderTravel (slot));
    if (slot < 8)
    {
        const Rect top = slotLampRect (slot, true);
        const Rect bottom = slotLampRect (slot, false);
        xml.tag ("LEDTOP", "slotlamp.png").tag ("LEDTOPX", top.left).tag ("LEDTOPY", top.top);
        xml.tag ("LEDBOTTOM", "slotlamp.png").tag ("LEDBOTTOMX", bottom.left).tag ("LEDBOTTOMY", bottom.top);
    }
    xml.close (sliderName (slot)).line();
}

// PADXY1 with an x control only; there is no PADXY2, since no factory
// program has a third control.
void writeBlendStrip (XmlText& xml)
{
    const Rect travel = blendTravelRect();
    xml.text << "    ";
    xml.open ("PADXY1")
        .tag ("SLIDER", "padhandle.png")
        .tag ("SLIDERMINX", travel.left)
        .tag ("SLIDERMINY", travel.top)
        .tag ("SLIDERMAXX", travel.right)
        .tag ("SLIDERMAXY", travel.bottom)
        .tag ("CONTROLX", sliderName (1))
        .close ("PADXY1")
        .line();
}

void writeProgramRow (XmlText& xml, int32_t row)
{
    const Rect button = programButtonRect (row);
    const Rect lamp = programLampRect (row);
    const std::string name = "PROGRAM" + std::to_string (row + 1);
    // A button sends its SEQUENCE, which must be above 0 and names the row
    // (SEQUENCE n: row n - 1); ROUTINGDISPLACEMENT takes the load and the
    // lamp from n to the row's location, so location 0 has a button too.
    const int32_t sequence = row + 1;
    xml.text << "    ";
    xml.open (name)
        .tag ("SEQUENCE", sequence)
        .tag ("ROUTINGDISPLACEMENT", programLocation (row) - sequence)
        .tag ("BUTTON", programPictureName (row, true))
        .tag ("BUTTONX", button.left)
        .tag ("BUTTONY", button.top)
        .tag ("BUTTONOFF", programPictureName (row, false))
        .tag ("BUTTONOFFX", button.left)
        .tag ("BUTTONOFFY", button.top)
        .open ("LED1")
        .tag ("LED", "proglamp.png")
        .tag ("LEDX", lamp.left)
        .tag ("LEDY", lamp.top)
        .close ("LED1")
        .close (name)
        .line();
}

void writeMeter (XmlText& xml, int32_t meter)
{
    const std::string name = "METER" + std::to_string (meter + 1);
    xml.text << "    ";
    xml.open (name);
    // LED1 is the top segment: the editor lights the segments from the one
    // the level reaches down to the last.
    for (int32_t segment = 0; segment < meterSegmentCount; ++segment)
    {
        const Rect place = meterSegmentRect (meter, segment);
        const std::string led = "LED" + std::to_string (segment + 1);
        std::ostringstream threshold;
        threshold << segmentThresholdsDb[meterSegmentCount - 1 - segment];
        xml.open (led)
            .tag ("LED", meterPictureName (segment))
            .tag ("LEDX", place.left)
            .tag ("LEDY", place.top)
            .tag ("LEDDB", threshold.str())
            .close (led);
    }
    xml.close (name).line();
}

} // namespace

std::string skinXml()
{
    XmlText xml;
    xml.text << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<SKIN>\n  ";
    const Rect overflow = overflowLampRect();
    const Rect bypassLamp = bypassLampRect();
    const Rect bypassButton = bypassButtonRect();
    xml.open ("GLOBAL")
        .tag ("BACKGROUND", "panel.png")
        .tag ("DISPLAYX", static_cast<int32_t> (lcdCells.left))
        .tag ("DISPLAYY", static_cast<int32_t> (lcdCells.top))
        .line();
    xml.text << "    ";
    xml.open ("LEDOVERFLOW").tag ("LED", "lamp.png").tag ("LEDX", overflow.left).tag ("LEDY", overflow.top).close ("LEDOVERFLOW").line();
    xml.text << "    ";
    xml.open ("LEDBYPASS")
        .tag ("LED", "lamp.png")
        .tag ("LEDX", bypassLamp.left)
        .tag ("LEDY", bypassLamp.top)
        .tag ("BUTTON", "bypass.png")
        .tag ("BUTTONX", bypassButton.left)
        .tag ("BUTTONY", bypassButton.top)
        .close ("LEDBYPASS")
        .line();
    const Rect loadKey = loadKeyRect();
    xml.text << "    ";
    xml.open ("LOADBUTTON").tag ("BUTTON", "load.png").tag ("BUTTONX", loadKey.left).tag ("BUTTONY", loadKey.top).close ("LOADBUTTON").line();
    for (const int32_t direction : {-1, 1})
    {
        const Rect key = stepKeyRect (direction);
        const char* tag = direction < 0 ? "PREVBUTTON" : "NEXTBUTTON";
        xml.text << "    ";
        xml.open (tag).tag ("BUTTON", direction < 0 ? "prev.png" : "next.png").tag ("BUTTONX", key.left).tag ("BUTTONY", key.top).close (tag).line();
    }
    const Rect pictureKey = pictureKeyRect();
    xml.text << "    ";
    xml.open ("PICTUREBUTTON")
        .tag ("BUTTON", "picture.png")
        .tag ("BUTTONX", pictureKey.left)
        .tag ("BUTTONY", pictureKey.top)
        .close ("PICTUREBUTTON")
        .line();
    xml.text << "  ";
    xml.close ("GLOBAL").line();
    xml.text << "  ";
    xml.open ("SLIDERS").line();
    for (int32_t slot = 0; slot < 10; ++slot)
        writeSlider (xml, slot);
    writeBlendStrip (xml);
    xml.text << "  ";
    xml.close ("SLIDERS").line();
    xml.text << "  ";
    xml.open ("SETUP").line();
    for (int32_t row = 0; row < programButtonCount; ++row)
        writeProgramRow (xml, row);
    xml.text << "  ";
    xml.close ("SETUP").line();
    xml.text << "  ";
    xml.open ("METERS").line();
    for (int32_t meter = 0; meter < meterCount; ++meter)
        writeMeter (xml, meter);
    xml.text << "  ";
    xml.close ("METERS").line();
    xml.close ("SKIN").line();
    return xml.text.str();
}

std::vector<std::pair<std::string, gui::Image>> drawPictures()
{
    std::vector<std::pair<std::string, gui::Image>> pictures;
    pictures.emplace_back ("panel.png", drawFactoryBackground());
    pictures.emplace_back ("handle.png", drawSliderHandle (handleWidth, handleHeight));
    pictures.emplace_back ("gainhandle.png", drawSliderHandle (gainHandleWidth, handleHeight));
    pictures.emplace_back ("padhandle.png", padHandle());
    pictures.emplace_back ("lamp.png", lampStrip (lampWidth, lampHeight, lampLook()));
    pictures.emplace_back ("slotlamp.png", lampStrip (lampWidth, lampHeight, {{90, 200, 255, 255}, {18, 40, 60, 255}}));
    pictures.emplace_back ("proglamp.png", lampStrip (lampWidth, lampHeight, lampLook()));
    for (int32_t segment : {0, 1, 3})
        pictures.emplace_back (meterPictureName (segment), lampStrip (lampWidth, segmentHeight, meterSegmentLook (segment)));
    pictures.emplace_back ("bypass.png", buttonFace ("STBY", Colour {84, 88, 96, 255}, panelLabel));
    pictures.emplace_back ("load.png", buttonFace ("LOAD", Colour {84, 88, 96, 255}, panelLabel));
    pictures.emplace_back ("prev.png", buttonFace ("<", Colour {84, 88, 96, 255}, panelLabel, stepKeyWidth));
    pictures.emplace_back ("next.png", buttonFace (">", Colour {84, 88, 96, 255}, panelLabel, stepKeyWidth));
    pictures.emplace_back ("picture.png", buttonFace ("IR", Colour {84, 88, 96, 255}, panelLabel));
    for (int32_t row = 0; row < programButtonCount; ++row)
    {
        const std::string caption = std::to_string (programLocation (row));
        pictures.emplace_back (programPictureName (row, true),
                               buttonFace (caption, Colour {230, 170, 60, 255}, Colour {30, 20, 10, 255}, programButtonWidth));
        pictures.emplace_back (programPictureName (row, false),
                               buttonFace (caption, Colour {84, 88, 96, 255}, panelLabel, programButtonWidth));
    }
    return pictures;
}

} // namespace panel_art::factory_skin
