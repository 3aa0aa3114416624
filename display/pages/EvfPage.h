// EvfPage: the edit page of one envelope follower (mode 10, "EVFS"), the
// follower chosen with "<<" and ">>" (0 to 4, kept when the page is left).
// Detector, attack and release times and their scale sources, output
// balance, the dynamic scale sources and the high-pass filter. The times
// travel as microseconds, as the program file holds them (the engine runs
// them in samples at its rate), show as whole milliseconds and are written
// back as shown. A change writes all thirteen settings and restarts the
// follower; an attack or release minimum above its maximum then raises the
// maximum, which is written as a change on a later update.
// Owner: the page table. Threads: the control thread, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/pages/ModuleFieldSet.h"

#include <cstdint>

class EvfPage : public DisplayPage
{
public:
    static constexpr int32_t followerCount = 5;
    static constexpr int32_t fieldCount = 13;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

    int16_t selectedFollower() const { return selected; }

private:
    void writeAll (DisplayServer& server);
    void raiseMaximum (int32_t minimumField, int32_t maximumField);
    double millisecondsOf (DisplayServer& server, PropertyId timeId);
    void writeTime (DisplayServer& server, PropertyId timeId, int32_t field);

    ModuleFieldSet fields;
    int16_t selected = 0; // the follower shown, 0 to 4
};
