// MemoryPage: the library page of the edit menu (mode 6, "MEMO" and
// "EDIT"). It edits the current program's name, three category codes and
// description (each written to the program and to its location when an
// edit ends), picks a location by bank and memory number and shows its
// name in the big font, and posts the library jobs: move the current
// program to the picked location (" OVWRTE "), empty a location
// (" DELETE ", which first asks " SURE?  " on its cell and takes a second
// click from half a second to three seconds later), and, while the program has unsaved changes, save it as a
// new version under the name in "NEW:" (" SAVEAS ").
// Owner: the page table. Threads: the control thread, under the display
// lock; the jobs it posts run on the display thread.
#pragma once

#include "display/pages/DisplayPage.h"
#include "foundation/Text.h"

#include <array>
#include <cstdint>

class MemoryPage : public DisplayPage
{
public:
    static constexpr int32_t numbersPerSelector = 100; // banks 0 to 99, memories 0 to 99

    MemoryPage();

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    void writeEditedTexts (DisplayServer& server, int32_t current);
    void drawLocation (DisplayServer& server, int32_t location);
    void drawPreview (DisplayServer& server, int32_t location);
    void moveHere (DisplayServer& server, PageCycle& cycle, int32_t current, int32_t location);
    void drawDelete (DisplayServer& server, PageCycle& cycle, int32_t current, int32_t location);
    void deleteLocation (DisplayServer& server, PageCycle& cycle, int32_t current, int32_t location);
    void drawSaveAs (DisplayServer& server, PageCycle& cycle);

    // A DELETE clicked once: the location it asks about and when.
    struct DeleteQuestion
    {
        int32_t location = -1; // -1: none asked
        double askedAtDays = 0.0;
    };

    std::array<Text, numbersPerSelector> numberLabels; // "0 " to "99 "
    DeleteQuestion deleteQuestion;                     // reset on entry
};
