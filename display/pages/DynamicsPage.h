// DynamicsPage: the edit page of the program's two dynamics modules (mode
// 12, "DYNS"), one column each: input, threshold and ratio sources, mode
// (compressor or expander), ratio curve, range and make-up. A change of a
// module writes all its settings and restarts it; the modules are handled
// independently.
// Owner: the page table. Threads: the control thread, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/pages/ModuleFieldSet.h"

#include <cstdint>

class DynamicsPage : public DisplayPage
{
public:
    static constexpr int32_t moduleCount = 2;
    static constexpr int32_t fieldsPerModule = 7;

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    void writeAll (DisplayServer& server, int32_t module);

    ModuleFieldSet fields;
};
