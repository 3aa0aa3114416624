// DiskPage: engine and memory information and the library's banks (mode 4,
// DISK). It shows the latency, the pools, the buffers, the version, the
// GPU bridge and the server lines; where the engines offer library
// functions it also chooses a library and a bank, kept consistent with the
// current library, and posts the jobs that load, clear or save that bank.
// Owner: the display server's page table. Threads: the control thread,
// inside the display update, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "foundation/Text.h"

#include <cstdint>
#include <span>
#include <vector>

class LcdValueField;

class DiskPage : public DisplayPage
{
public:
    static constexpr int32_t currentBankChoice = 9;  // "000..099": the library's own bank

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

    static std::span<const Text> bankTexts(); // "100..199" ... "900..999", "000..099"
    const std::vector<Text>& libraryNames() const { return libraries; }

private:
    // The library and bank items follow each other: the current library's
    // own bank goes with it, another bank with another library.
    void keepLibraryAndBankConsistent (DisplayServer& server, LcdValueField& library, LcdValueField& bank, int32_t bankIndex);
    void drawBankButtons (DisplayServer& server, PageCycle& cycle, LcdValueField& library, LcdValueField& bank, int32_t bankIndex);

    std::vector<Text> libraries;   // the library setup files, as listed on entry
    int32_t libraryCount = 0;
};
