// MasterPage: the engines' master settings (mode 2, MAST): display mode,
// meters, font colour, quality, the engine variants and buffer lengths,
// rates, lookahead, kernel count, rate conversion, boot options, ghost
// mode, DSP buffer, loader priority and skin, each an item of the selector
// list written back through the engines' properties when the user changes
// it; SAVE writes the master setup file, ABOUT and " T " open the about
// and stress-test pages.
// Viewing the page writes nothing: an item acts only on a change the user
// made, and writes only a value that differs from the one the engines hold.
// The one exception is the display mode: while the simple mode is set, the
// page leaves at once for the compact master page.
// Owner: the display server's page table. Threads: the control thread,
// inside the display update, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "foundation/Text.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class LcdValueField;

class MasterPage : public DisplayPage
{
public:
    enum Item : int32_t
    {
        modeItem,
        metersItem,
        colourItem,
        qualityItem,
        timedVariantItem,
        timedLengthItem,
        frequencyVariantItem,
        frequencyLengthItem,
        programRateItem,
        guiRateItem,
        offsetItem,
        aheadItem,
        kernelsItem,
        rateConversionItem,
        scanBootItem,
        bootItem,
        ghostModeItem,
        dspBufferItem,
        loaderPriorityItem,
        skinItem,
        itemCount
    };

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

    // The skin packages and folders offered, as listed on entry.
    const std::vector<Text>& skinNames() const { return skins; }

    // ---- Shared with the compact master page ----
    static std::span<const Text> modeTexts();      // "0 Simple       ", "1 Guru         "
    static std::span<const Text> meterTypeTexts(); // the nine meter types
    // The skin's font colour names (one per font set).
    static std::vector<Text> colourNames (const DisplayServer& server);

private:
    void setUpItem (DisplayServer& server, int32_t item, LcdValueField& field);
    void listSkins (DisplayServer& server);
    void act (DisplayServer& server, PageCycle& cycle, int32_t item, LcdValueField& field);
    void actOnNumber (DisplayServer& server, int32_t item, LcdValueField& field);
    void actOnChoice (DisplayServer& server, PageCycle& cycle, int32_t item, LcdValueField& field);
    void drawFrequencyVariantMarker (DisplayServer& server, int32_t index);

    std::vector<Text> skins;                  // the skin list of the entry
    int32_t currentSkinIndex = -1;            // the current skin in it; -1 not listed
    std::array<int64_t, itemCount> known {};  // per item, the value the engines hold as far as the page knows
};
