// KernelPage: how the current program's kernels are processed (mode 5,
// KERN). Kernel 0 is the clean kernel, the odd kernels form the even-
// harmonic group and the even kernels from 2 on the odd-harmonic group; one
// row per group (CLEAN, EVEN, ODD) shows its kernel count on the time-domain
// or the frequency-domain side and a button that moves the whole group, and
// three fields edit the group's time-domain length, frequency-domain length
// and fade time. The kernel count, the economy switch, and the jobs that
// reload the program as hybrid or classic, as stereo or mono, and save it.
// Viewing the page writes nothing: a field acts only on a change the user
// made, and writes only a value that differs from the one shown on entry.
// Owner: the display server's page table. Threads: the control thread,
// inside the display update, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "foundation/Text.h"

#include <array>
#include <cstdint>
#include <span>

class LcdValueField;

class KernelPage : public DisplayPage
{
public:
    static constexpr int32_t itemCount = 10;        // the kernel count, then per group three lengths
    static constexpr int32_t groupCount = 3;        // CLEAN, EVEN, ODD
    static constexpr int32_t kernelCountTexts = 21;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

    static std::span<const Text> kernelCountChoices(); // "0 Max   " to "20(19th)"

private:
    void drawCleanRow (DisplayServer& server, PageCycle& cycle);
    void drawGroupRow (DisplayServer& server, PageCycle& cycle, int32_t group, int32_t activeKernels);
    void writeGroupValues (DisplayServer& server, int32_t activeKernels);
    void postReloadJob (DisplayServer& server, PageCycle& cycle, const char* messageKey, const char* message, const char* flagKey,
                        bool flagWas, const char* nextStep);

    std::array<int64_t, itemCount> known {}; // per item, the value the engines hold as far as the page knows
};
