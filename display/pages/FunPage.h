// FunPage: the edit page of the first eight two-input formula modules
// (mode 9, "FUNS"). One row per module: input A, input B (each a source or
// a constant) and the formula; a change writes all three. Beside each
// constant input the page shows its level, (value + 1) / 2 in dB.
// Owner: the page table. Threads: the control thread, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/pages/ModuleFieldSet.h"

class FunPage : public DisplayPage
{
public:
    static constexpr int32_t moduleCount = 8; // of the program's ten
    static constexpr int32_t fieldsPerModule = 3;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    void drawConstant (DisplayServer& server, int32_t module, PropertyId isConstantId, PropertyId constantId, int32_t column);

    ModuleFieldSet fields;
};
