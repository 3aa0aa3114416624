// KernelPage: how the current program's kernels are processed (mode 5,
// KERN). Kernel 0 is the clean kernel, the odd kernels form the even-
// harmonic group and the even kernels from 2 on the odd-harmonic group; one
// row per group (CLEAN, EVEN, ODD) shows its kernel count on the time-domain
// or the frequency-domain side and a button that moves the whole group, and
// three fields edit the group's time-domain length, frequency-domain length
// and fade time. The kernel count, the economy switch, and the jobs that
// reload the program as hybrid or classic, as stereo or mono, and save it.
// A row shows only the values that act on what plays: the time-domain
// length of a group in the time domain, the frequency-domain length and the
// fade of a group in the frequency domain, all three for the clean kernel of
// a hybrid program (its head in the time domain, the rest in the frequency
// domain), none for a group without kernels.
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
class RackAccess;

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
    // What a group's row shows, read anew every update.
    struct GroupView
    {
        bool present = false;    // CLEAN always; EVEN and ODD while they have kernels
        bool hybrid = false;     // the clean kernel of a hybrid program
        bool timeDomain = false; // the group's first kernel runs in the time domain

        // Whether the group's time-domain length (0), frequency-domain length (1) or fade (2) acts.
        bool acts (int32_t kind) const;
    };
    using GroupViews = std::array<GroupView, groupCount>;

    static GroupViews readGroups (RackAccess& rack);
    // Item 1 to 9 placed and filled from the engines: range, value and the value the page knows.
    void loadItem (RackAccess& rack, LcdValueField& field, int32_t item);
    // Hides the fields whose values do not act; a field shown again takes the engines' value.
    void showActingValues (DisplayServer& server, const GroupViews& views);
    void drawCleanRow (DisplayServer& server, PageCycle& cycle, const GroupView& view);
    void drawGroupRow (DisplayServer& server, PageCycle& cycle, int32_t group, const GroupView& view, int32_t activeKernels);
    void writeGroupValues (DisplayServer& server, int32_t activeKernels);
    void postReloadJob (DisplayServer& server, PageCycle& cycle, const char* messageKey, const char* message, const char* flagKey,
                        bool flagWas, const char* nextStep);

    std::array<int64_t, itemCount> known {}; // per item, the value the engines hold as far as the page knows
};
