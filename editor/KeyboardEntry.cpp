/*
 * Turns typed keys into input events for the port while an edit field has the keyboard. One atomic
 * flag carries the state: install and remove flip it and pass a focus request to the window, and
 * handleKey consults it before touching a key. keyValue does the translation and needs no object.
 */
#include "editor/KeyboardEntry.h"

#include "foundation/DebugLog.h"

KeyboardEntry::KeyboardEntry (EditorPort* targetPort, FocusRequest focusRequest, uint32_t windowThreadId)
    : port (targetPort), requestFocus (std::move (focusRequest)), windowThread (windowThreadId)
{
}

KeyboardEntry::~KeyboardEntry()
{
    remove();
}

void KeyboardEntry::install()
{
    // The exchange lets just one of several simultaneous callers through, so each change of state
    // asks for the focus once.
    if (installed.exchange (true, std::memory_order_acq_rel))
        return;
    if (requestFocus)
        requestFocus (true);
    logLine (Text ("dohok ") + Text (windowThread), 0, 7);
}

void KeyboardEntry::remove()
{
    if (! installed.exchange (false, std::memory_order_acq_rel))
        return;
    if (requestFocus)
        requestFocus (false);
    logLine (Text ("unhok"), 0, 7);
}

std::optional<int32_t> KeyboardEntry::keyValue (const gui::KeyEvent& key)
{
    // Tested first, so a key that carries both a character and a key code sends the character.
    if (key.character != 0)
        return key.character;
    const auto navigation = [] (int32_t code) { return InputEvent::navigationKeyFlag | code; };
    switch (key.key)
    {
    case gui::VirtualKey::end: return navigation (0x23);
    case gui::VirtualKey::home: return navigation (0x24);
    case gui::VirtualKey::left: return navigation (0x25);
    case gui::VirtualKey::right: return navigation (0x27);
    case gui::VirtualKey::insert: return navigation (0x2D);
    case gui::VirtualKey::remove: return navigation (0x2E);
    default: return std::nullopt;
    }
}

bool KeyboardEntry::handleKey (const gui::KeyEvent& key)
{
    if (! isInstalled())
        return false;
    if (const std::optional<int32_t> value = keyValue (key))
    {
        InputEvent event;
        event.kind = InputEvent::key;
        event.a = *value;
        sendInputEvent (port, event);
    }
    return true;
}
