// PanelAccess: what the bundle's module offers its own UI (lv2/ui/), a C
// table of functions the UI finds through the host's data-access feature
// (the module's extension_data under panelAccessUri) and calls with the
// instance the host's instance-access feature hands over. The two are
// separate binaries built together, so the table carries a version the UI
// checks. Through it the UI reaches the effect's binary interface (its
// editor calls, its parameters), the X window of the open editor (the LV2
// widget), the values the effect reported as automation, and notes each
// value it writes to a control port for the effect's own move, so that the
// shell takes the host's copy back as an echo (PortEchoes), not as a move.
// Threads: every function is [ui] (the host's UI thread), except as noted.
#pragma once

#include "platform/vst/VstAbi.h"

#include <lv2/core/lv2.h>

#include <cstdint>

namespace zorvan_lv2
{

constexpr const char* panelAccessUri = "urn:zorvan:convolver#panelAccess";
constexpr uint32_t panelAccessVersion = 1;

struct PanelAccess
{
    uint32_t version; // panelAccessVersion of the module that answered

    // The effect's record: its dispatcher for the editor calls, its
    // setParameter and getParameter.
    vst::Effect* (*effect) (LV2_Handle instance);

    // The X window the effect's editor shows its panel in while it is open
    // (a child of the window it was opened in), else 0.
    uint64_t (*editorWindow) (LV2_Handle instance);

    // [any] How many times the effect reported host parameter `parameter`
    // as automation so far, and the value it reported last (NaN before
    // the first report or for an index it does not have).
    uint32_t (*automationSerial) (LV2_Handle instance, uint32_t parameter);
    float (*automatedValue) (LV2_Handle instance, uint32_t parameter);

    // Called before the UI writes value to the control port of host
    // parameter `parameter` for a move the effect reported: when the host
    // hands the port's value to run(), it is taken as already in place.
    void (*noteWrite) (LV2_Handle instance, uint32_t parameter, float value);
};

} // namespace zorvan_lv2
