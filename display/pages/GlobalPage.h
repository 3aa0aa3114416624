// GlobalPage: the program-wide settings of the current program (mode 8,
// "GLOB"): input and output pads (shown in dB, written as factors), the
// program rate and whether the program sets it, the smoothing curve,
// feedback, lookahead and the dry path with their sources, and the eight
// mix controls (a value and the switch that picks which of two properties
// it is written to). A smoothing curve that an engine refuses is applied
// by reloading the program.
// Owner: the page table. Threads: the control thread, under the display
// lock; the reload it posts runs on the display thread.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/pages/ModuleFieldSet.h"

#include <cstdint>

class GlobalPage : public DisplayPage
{
public:
    static constexpr int32_t mixCount = 8;
    static constexpr int32_t fieldCount = 27;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    void setRateField (DisplayServer& server);
    void writeRate (DisplayServer& server);
    void requestSmoothing (DisplayServer& server, PageCycle& cycle);
    void writeMixControls (DisplayServer& server);

    ModuleFieldSet fields;
};
