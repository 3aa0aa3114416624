// The factory skin, made by code: its ROM.XML and every picture it names,
// laid out from one table of places, so that the file and the pictures
// cannot disagree. The panel keeps the built-in places of the LCD, the ten
// sliders, the four meters and the two status lamps, and adds a row of eight
// program buttons above the LCD, a bypass button and two XY pads below it.
// The build packs the skin into one package file (ZORVAN.Z2S), installed
// beside the module, which the factory setup names (SKINNAME).
#pragma once

#include "platform/gui/GuiTypes.h"
#include "platform/gui/Image.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace panel_art::factory_skin
{

constexpr int32_t programButtonCount = 8;
constexpr int32_t meterCount = 4;
constexpr int32_t meterSegmentCount = 12;

// The places of the panel's elements (left, top, right, bottom in panel pixels).
gui::Rect sliderRect (int32_t slot);         // MIX1..MIX8 (0..7), GAININ (8), GAINOUT (9)
int32_t sliderTravel (int32_t slot);
gui::Rect sliderHandleSize (int32_t slot);   // the handle's picture, at (0, 0)
gui::Rect slotLampRect (int32_t slot, bool top);
gui::Rect meterSegmentRect (int32_t meter, int32_t segment); // segment 0 the top one
gui::Rect overflowLampRect();
gui::Rect bypassLampRect();
gui::Rect bypassButtonRect();
gui::Rect programButtonRect (int32_t row);   // row 0 loads location 1
gui::Rect programLampRect (int32_t row);
gui::Rect padTravelRect (int32_t pad);
gui::Rect padViewRect (int32_t pad);         // the travel grown by half the handle
gui::Rect padHandleSize();

// The lit and unlit looks of a lamp or meter segment (frames 0 and 2 of
// its strip): the editor shows frame 0 for a lit one.
struct LampLook
{
    gui::Colour lit;
    gui::Colour unlit;
};
LampLook meterSegmentLook (int32_t segment);
LampLook lampLook();

// The skin's ROM.XML text.
std::string skinXml();

// Every picture the skin names, with its file name.
std::vector<std::pair<std::string, gui::Image>> drawPictures();

} // namespace panel_art::factory_skin
