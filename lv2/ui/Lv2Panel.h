// Lv2Panel: the bundle's LV2 UI, the effect's own editor panel (the VST
// module's) embedded in the host's window. It drives the effect's editor
// through the binary interface as a VST host does: editorGetRect for the
// size, editorOpen with the host's parent window, editorIdle from the
// host's idle calls, editorClose when the host lets the UI go. The effect
// comes from the instance the host hands over (instance-access) and the
// module's PanelAccess table (data-access); the editor's child window is
// the UI's widget, and its size goes to the host through ui:resize.
// Controls, both ways:
// - a fader moved in the panel moves the effect, which reports the move as
//   automation; each idle writes the reports since the last one to the
//   host's control ports (so the host shows and records them), noting each
//   value first on both sides (PanelAccess::noteWrite and our own echoes);
// - a port event from the host is its move (its automation, its controls):
//   the effect's parameter takes it and the panel shows it. The host's copy
//   of a value the panel wrote is an echo, ignored, so it never fights a
//   drag going on; the first value of each port is the host's value as the
//   panel opens (after a restore the effect's state, not the port, decides
//   what plays), not a move.
// Threads: everything on the host's UI thread.
#pragma once

#include "lv2/PanelAccess.h"
#include "lv2/PortEchoes.h"
#include "lv2/PortLayout.h"

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvan_lv2
{

class Lv2Panel
{
public:
    // [ui] Null (with the reason in `problem`) when the host gives no parent
    // window, no instance or no data access, or the effect has no editor
    // or cannot open it there.
    static std::unique_ptr<Lv2Panel> create (LV2UI_Write_Function write, LV2UI_Controller controller,
        const LV2_Feature* const* features, LV2UI_Widget* widget, std::string& problem);
    ~Lv2Panel (); // [ui] closes the editor
    Lv2Panel (const Lv2Panel&) = delete;
    Lv2Panel& operator= (const Lv2Panel&) = delete;

    // [ui] The host's port event (format 0: a control port's float).
    void portEvent (uint32_t port, uint32_t bufferBytes, uint32_t format, const void* buffer);
    // [ui] The host's idle call: the editor's idle, then the effect's moves
    // to the host's ports. 0 while the panel is shown.
    int idle ();

    uint64_t windowId () const { return window; }
    int32_t width () const { return panelWidth; }
    int32_t height () const { return panelHeight; }

private:
    Lv2Panel (LV2UI_Write_Function write, LV2UI_Controller controller, LV2_Handle instance, const PanelAccess& access,
        vst::Effect& effect);
    void writeEffectMoves ();

    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2_Handle instance;
    const PanelAccess& access;
    vst::Effect& effect;
    bool opened = false; // the editor is open in the host's window
    uint64_t window = 0; // the editor's child window: our widget
    int32_t panelWidth = 0;
    int32_t panelHeight = 0;
    std::array<uint32_t, ports::parameterCount> seenSerials {}; // the effect's reports already written
    std::array<float, ports::parameterCount> portValues {}; // the host's value of each port as we know it (NaN: not yet)
    PortEchoes<ports::parameterCount> ownWrites; // our writes the host may hand back as port events
};

} // namespace zorvan_lv2
