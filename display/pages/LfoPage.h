// LfoPage: the edit page of the program's four LFOs (mode 7, "LFOS"). One
// row per LFO: lower and upper rate, rate quantisation, rate source, shape,
// phase and phase source. A changed field writes its own property at once;
// the two rate fields follow what the engine reports after every update,
// since a rate write may move the other rate along.
// Owner: the page table. Threads: the control thread, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/pages/ModuleFieldSet.h"

class LfoPage : public DisplayPage
{
public:
    static constexpr int32_t lfoCount = 4;
    static constexpr int32_t fieldsPerLfo = 7;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    void writeChanges (DisplayServer& server, int32_t lfo);
    void followRates (DisplayServer& server, int32_t lfo);

    ModuleFieldSet fields;
};
