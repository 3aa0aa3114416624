// EditorPort: what the editor panel needs of the plug-in's message port.
// The effect object implements it over its port; tests use a fake. The
// editor never includes the plug-in: its frame, keyboard entry, listener
// thread, browse pop-up and LCD view hold an EditorPort pointer, null in a
// bare editor (then nothing is sent and nothing is read). Also the message
// numbers the editor exchanges, the listener records (ListenerKey,
// ListenerItem) and sendInputEvent.
//
// Threads: every operation may be called from the window thread and from
// the listener thread. The port lock is a leaf taken alone: the locked get
// and set copy the bytes under it and act after releasing it, so no caller
// may hold the port lock while it takes another lock, and a caller may hold
// its own locks while it calls the port.
#pragma once

#include "display/DisplayMessages.h"
#include "display/input/InputEventQueue.h"

#include <cstdint>

class EditorListenerThread;

// Messages of the port's catalogue that the editor uses beside the display's.
inline constexpr int32_t parameterInfoMessage = 100000; // + parameter 0 to 25: the 32-byte parameter record
inline constexpr int32_t inputEventMessage = 100100;    // set: one InputEvent (20 bytes)
inline constexpr int32_t guiStateMessage = 100102;      // get: the 360-byte panel state
inline constexpr int32_t editorOpenMessage = 100103;    // set: one byte, 1 opened, 0 closed
inline constexpr int32_t editorCloseMessage = 100109;   // notification only: the effect closes the editor
inline constexpr int32_t slotValueMessage = 100110;     // set: int16 slot, two zero bytes, int32 step count
inline constexpr int32_t responsePictureMessage = 100111; // get: the picture of the response playing (ResponsePictureRecord)

// The key of a listener registration: four 64-bit words handed to the
// listener unchanged. The port reads only the low 32 bits of the third
// word, the message id; the editor puts its record kind in the first word
// and the port's address in the second.
struct ListenerKey
{
    static constexpr uint64_t notificationKind = 3; // the kind of the editor's key notifications

    uint64_t words[4] = {};

    static ListenerKey forMessage (int32_t messageId, const void* port, uint64_t kind = notificationKind)
    {
        ListenerKey key;
        key.words[0] = kind;
        key.words[1] = reinterpret_cast<uintptr_t> (port);
        key.words[2] = static_cast<uint32_t> (messageId);
        return key;
    }
    uint64_t kind() const { return words[0]; }
    int32_t messageId() const { return static_cast<int32_t> (static_cast<uint32_t> (words[2])); }
};

// What a listener thread delivers: the registration's target (or, for a
// parameter notification, the caller's source), the key words and a value
// (0 for a key notification).
struct ListenerItem
{
    void* target = nullptr;
    ListenerKey key;
    float value = 0.0f;
};

// The two registration lists of the port.
enum class ListenerList
{
    parameters,
    notifications
};

class EditorPort
{
public:
    static constexpr int32_t done = 0;
    static constexpr int32_t refused = 11;  // unsupported message or direction
    static constexpr int32_t disabled = 12; // the plug-in is disabled

    virtual ~EditorPort() = default;

    // Writes the block of message id (sizeBytes bytes; the port bounds the
    // copy by the message's size). The port's result code.
    virtual int32_t setPropertyLocked (int32_t id, const void* data, int32_t sizeBytes) = 0; // [any]
    // Reads message id: sizeBytes := the message's current size (0 when
    // the port refuses); with a buffer, at most capacityBytes of it are
    // copied. A null buffer asks for the size alone. The port's result code.
    virtual int32_t getPropertyLocked (int32_t id, void* buffer, int32_t capacityBytes, int32_t& sizeBytes) = 0; // [any]

    // Registers thread for the key's message in one of the two lists; the
    // port then posts a ListenerItem to the thread for every notification of
    // that message. Returns 0.
    virtual int32_t addListener (EditorListenerThread& thread, void* target, const ListenerKey& key, ListenerList list) = 0; // [any]
    // Removes every registration of the thread from both lists.
    virtual void removeListener (EditorListenerThread& thread) = 0; // [any]

    // A parameter the editor moved: the port automates host parameter key
    // with value, then posts {source, key words, value} to every thread
    // registered for key in the parameter list. The host's automation call
    // may re-enter the plug-in: the editor calls this with no lock held.
    virtual void notifyParameter (int32_t key, float value, void* source) = 0; // [window]
};

// Sends one input event as message 100100; nothing without a port.
inline void sendInputEvent (EditorPort* port, const InputEvent& event)
{
    if (port != nullptr)
        port->setPropertyLocked (inputEventMessage, &event, static_cast<int32_t> (sizeof (event)));
}
