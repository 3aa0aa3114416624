// The two pages of the program's sixteen PRMs.
//
// PrmListPage (mode 13, "PRMS"): the visible PRMs on the left, with their
// values, and the invisible ones on the right. A click on a row selects a
// PRM (the server's selectedControl); " MVE UP " and " MVE DW " swap it
// with the nearest PRM of the same visibility, " INVIS  " and " VISIB  "
// move it to the other list, "  EDIT  " opens the parameter page. A press
// on a row starts a drag while the pointer is held: up or down by more
// than 6 units moves the PRM, right or left by more than 15 changes its
// visibility, and each step restarts that distance, so a long drag repeats
// the move every 7 units.
//
// ParameterPage (mode 14, "PARM"): one PRM's assignment to a mix control,
// formula and inputs (value fields), and its label, unit, pre and post
// labels and bounds (edit fields); "  PRMs  " goes back to the list.
//
// The two pages share a PrmPageState: the PRM the list showed selected,
// whose number the parameter page's title carries, and the drag.
// Owner: the page table. Threads: the control thread, under the display lock.
#pragma once

#include "display/pages/DisplayPage.h"
#include "display/pages/ModuleFieldSet.h"
#include "foundation/CountedRef.h"

#include <cstdint>

struct PrmPageState
{
    int16_t shownPrm = -1;    // the selected PRM as the list drew it last
    bool dragActive = false;  // a press on a row, while the pointer is held
    int32_t dragOriginX = 0;  // the pointer where the drag's last step happened
    int32_t dragOriginY = 0;
};

class PrmListPage : public DisplayPage
{
public:
    static constexpr int32_t listRows = 11; // rows 2 to 12

    explicit PrmListPage (CountedRef<PrmPageState> state);

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    void drawVisibleRow (DisplayServer& server, const PageCycle& cycle, int32_t index);
    void drawInvisibleRow (DisplayServer& server, const PageCycle& cycle, int32_t index);
    void selectAndStartDrag (DisplayServer& server, int16_t prm);
    void drawButtons (DisplayServer& server, PageCycle& cycle);

    CountedRef<PrmPageState> state;
};

class ParameterPage : public DisplayPage
{
public:
    explicit ParameterPage (CountedRef<PrmPageState> state);

    void enter (DisplayServer& server, PageCycle& cycle) override;
    void draw (DisplayServer& server, PageCycle& cycle) override;

private:
    bool hasPrm (const DisplayServer& server) const;
    void writeValueFields (DisplayServer& server, int16_t prm);
    void writeEditFields (DisplayServer& server, int16_t prm);

    CountedRef<PrmPageState> state;
    ModuleFieldSet fields;
};
