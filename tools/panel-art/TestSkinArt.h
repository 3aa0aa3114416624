// The pictures of our test skin (assets/skins/test-panel/ROM.XML), drawn by
// code: slider and pad handles, a knob strip, lamp and meter strips of three
// frames, button faces with their pressed looks, and a second colour of the
// LCD glyph strips for the skin's second font set. Each picture is in solid
// colours of its own, and each frame of a strip in its own colour, so that
// a test can find a view on a rendered panel by its colour.
#pragma once

#include "platform/gui/GuiTypes.h"
#include "platform/gui/Image.h"

#include <string>
#include <utility>
#include <vector>

namespace panel_art
{

// The colours a test looks for.
constexpr gui::Colour testHandle {230, 40, 40, 255};
constexpr gui::Colour testHorizontalHandle {40, 230, 40, 255};
constexpr gui::Colour testPadHandle {250, 250, 0, 255};
constexpr gui::Colour testButton {0, 120, 250, 255};
constexpr gui::Colour testButtonOff {0, 40, 90, 255};
// Frame k of every three-frame lamp strip (lamps, slot lamps, meter
// segments): the editor shows a lit lamp with value 0, the first frame, and
// an unlit one with value 1, the last, so the first frame is the bright one.
constexpr gui::Colour testLampFrames[3] = {{255, 200, 0, 255}, {160, 80, 0, 255}, {60, 0, 0, 255}};
// The second font set's LCD colours.
constexpr gui::Colour testLcdPaper {20, 60, 20, 255};
constexpr gui::Colour testLcdInk {180, 250, 180, 255};

// Every picture of the test skin with its file name.
std::vector<std::pair<std::string, gui::Image>> drawTestSkinPictures();

} // namespace panel_art
