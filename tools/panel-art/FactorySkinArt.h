// The factory skin, made by code: its ROM.XML and every picture it names,
// laid out from one table of places, so that the file and the pictures
// cannot disagree. The panel keeps the built-in places of the LCD, the ten
// sliders, the four meters and the two status lamps, and adds a row of six
// program buttons above the LCD, a bypass button and a blend strip below it
// (an XY pad whose handle slides along a line, driving MIX2).
// The build packs the skin into one package file (ZORVAN.Z2S), installed
// beside the module, which the factory setup names (SKINNAME).
#pragma once

#include "platform/gui/Image.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace panel_art::factory_skin
{

// One program button per program of the factory library, which fills
// locations 0 to 5: PROGRAM1..6 load them, captioned with their numbers.
constexpr int32_t programButtonCount = 6;
constexpr int32_t meterCount = 4;
constexpr int32_t meterSegmentCount = 12;

// The skin's ROM.XML text.
std::string skinXml();

// Every picture the skin names, with its file name.
std::vector<std::pair<std::string, gui::Image>> drawPictures();

} // namespace panel_art::factory_skin
