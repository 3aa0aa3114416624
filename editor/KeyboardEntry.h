// KeyboardEntry: typed keys for the display while one of its edit fields
// is active. The editor installs it when the display reports that an entry
// started (message 100105 with 1) and removes it when the entry ends or the
// panel closes. Install and remove only ask the window for the keyboard (a
// request that the window thread applies at its next event pump: our
// window then selects key presses and takes the focus, or gives both back
// to the host's window). While installed, every key that reaches the frame
// is swallowed; a character goes to the display as its first byte, the
// keys End, Home, Left, Right, Insert and Delete as their codes 0x23, 0x24,
// 0x25, 0x27, 0x2D and 0x2E marked as keys without a character (so a typed
// '#', '$', '%', '\'', '-' or '.' stays text); Up, Down and other keys are
// dropped. Keys reach the frame only while our window has the focus: keys
// typed into another window of the host are not captured.
// Owner: the editor (one per open panel), shared with its frame; removed
// before the window it asks goes.
// Threads: install and remove on the listener thread or the window thread;
// handleKey on the window thread.
#pragma once

#include "editor/EditorPort.h"
#include "platform/gui/GuiTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class KeyboardEntry
{
public:
    // Asks the window for the keyboard (on) or gives it back (off); the
    // X11 window's requestKeyboardEntry. May be empty (no window).
    using FocusRequest = std::function<void (bool on)>;

    // port names the plug-in that receives the keys; null sends nothing.
    // windowThreadId (for the log) names the window thread that reads keys.
    KeyboardEntry (EditorPort* port, FocusRequest focusRequest, uint32_t windowThreadId = 0);
    ~KeyboardEntry(); // removes
    KeyboardEntry (const KeyboardEntry&) = delete;
    KeyboardEntry& operator= (const KeyboardEntry&) = delete;

    void install(); // [any] nothing when installed
    void remove();  // [any] nothing when not installed
    bool isInstalled() const { return installed.load (std::memory_order_acquire); }

    // [window] A key that reached the frame: true when swallowed (installed).
    bool handleKey (const gui::KeyEvent& key);

    // The value a key sends as its event's a: its character, or the code of
    // End, Home, Left, Right, Insert and Delete with the navigation-key mark;
    // none for the others.
    static std::optional<int32_t> keyValue (const gui::KeyEvent& key);

private:
    EditorPort* const port;
    const FocusRequest requestFocus;
    const uint32_t windowThread;
    std::atomic<bool> installed {false};
};
