// AboutPage: the product, its version and the credits (mode 15, ABOUT),
// opened from the master page; EXIT returns there.
// StressTestPage: loads one used library location after the other, every
// so many display updates, until the user leaves (mode 16, TEST). Each load
// is an ordinary load job whose "ACTION" brings the display back here; the
// period, the cycle and the countdown live in the display server, so the
// test carries on where it stood after each load.
// Owner: the display server's page table. Threads: the control thread,
// inside the display update, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "foundation/Text.h"

#include <span>

class AboutPage : public DisplayPage
{
public:
    static constexpr const char* productText = "Zorvan3";
    static constexpr const char* versionText = "1.4.006";

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

    static std::span<const Text> creditLines(); // nine, in their order
};

class StressTestPage : public DisplayPage
{
public:
    static constexpr double maxPeriod = 100000.0; // updates between two loads
    static constexpr double maxCycle = 400.0;     // the highest location stepped to

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    static void postNextLoad (DisplayServer& server, PageCycle& cycle, int32_t currentProgram);
};
