// EnvelopePage: the edit page of one envelope (mode 11, "ENVS"), the
// envelope chosen with "<<" and ">>" (0 or 1, kept when the page is left).
// Activation and deactivation sources; the four stage levels (the start
// level may be "JOIN", stored as -1), times and curves; the level and time
// modulation amounts and their sources. Times travel as microseconds and
// show as whole milliseconds. Any change writes every setting and restarts
// the envelope.
// Owner: the page table. Threads: the control thread, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/pages/ModuleFieldSet.h"

#include <cstdint>

class EnvelopePage : public DisplayPage
{
public:
    static constexpr int32_t envelopeCount = 2;
    static constexpr int32_t stageCount = 4;
    static constexpr int32_t fieldCount = 18;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

    int16_t selectedEnvelope() const { return selected; }

private:
    void writeAll (DisplayServer& server);

    ModuleFieldSet fields;
    int16_t selected = 0; // the envelope shown, 0 or 1
};
