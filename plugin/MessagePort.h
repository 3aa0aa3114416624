// MessagePort: the numbered messages between the effect object and its
// editor, the editor's listener thread and the display. A base class of the
// effect object: it holds the port lock, around which the locked get and
// set run the effect's message handlers (size, read, write), and two lists
// of listener registrations to which it posts notifications. The base
// handlers refuse every message (11); the effect serves the catalogue.
// It is also the editor's EditorPort and the display's DisplayPort.
//
// Threads: every operation [any]. The port lock and the listener lock are
// each taken alone and held only for one copy or one pass over the
// registrations; a handler never takes another lock that a thread holding
// one of them could wait for. notifyParameter tells the host before it
// takes the listener lock.
#pragma once

#include "display/DisplayPort.h"
#include "editor/EditorListenerThread.h"
#include "editor/EditorPort.h"
#include "foundation/EventLock.h"

#include <cstdint>
#include <vector>

class MessagePort : public EditorPort, public DisplayPort
{
public:
    static constexpr float version = 10.0f;

    MessagePort() = default;
    ~MessagePort() override = default;
    MessagePort (const MessagePort&) = delete;
    MessagePort& operator= (const MessagePort&) = delete;

    // ---- The port's operations. Every message takes (id, index, reserved):
    // the index must be 0, the reserved word is ignored. ----

    // Under the port lock: setProperty.
    virtual int32_t setPropertyLocked (int32_t id, int32_t index, int32_t reserved, const void* data, int32_t sizeBytes);
    // Under the port lock: sizeBytes := the message's size (0 when refused),
    // then, with a buffer, the message read into it, at most capacityBytes.
    // A null buffer asks for the size alone.
    virtual int32_t getPropertyLocked (int32_t id, int32_t index, int32_t reserved, void* buffer, int32_t capacityBytes,
                                       int32_t& sizeBytes);
    // The effect's handlers, called with the port lock held. The base refuses.
    virtual int32_t getProperty (int32_t id, int32_t index, int32_t reserved, void* buffer, int32_t capacityBytes);
    virtual int32_t setProperty (int32_t id, int32_t index, int32_t reserved, const void* data, int32_t sizeBytes);
    virtual int32_t getPropertySize (int32_t id, int32_t index, int32_t reserved, int32_t& sizeBytes);
    virtual float interfaceVersion() { return version; }
    // A parameter the editor moved; the effect tells the host.
    virtual void parameterChanged (int32_t /*index*/, float /*value*/) {}
    // Posts an item {target, key, 0} to every thread registered for id in the notification list.
    void notifyKey (int32_t id) override;
    virtual double hostSampleRate() { return 0.0; }

    // First parameterChanged (key, value); then an item {source, key words,
    // value} to every thread registered for key in the parameter list.
    void notifyParameter (int32_t key, float value, void* source) override;

    // ---- EditorPort ----
    int32_t setPropertyLocked (int32_t id, const void* data, int32_t sizeBytes) override;
    int32_t getPropertyLocked (int32_t id, void* buffer, int32_t capacityBytes, int32_t& sizeBytes) override;
    int32_t addListener (EditorListenerThread& thread, void* target, const ListenerKey& key, ListenerList list) override;
    void removeListener (EditorListenerThread& thread) override;

    // ---- DisplayPort (publishBrowseRecords is the effect's) ----
    int32_t setMessage (int32_t id, const void* data, int32_t sizeBytes) override;
    // Done only when the message's size is exactly sizeBytes.
    int32_t getMessage (int32_t id, void* data, int32_t sizeBytes) override;

    int32_t registrationCount (ListenerList list); // [any]

protected:
    // Runs change while holding the port lock (a store the catalogue's
    // writes do not reach).
    template <typename Change>
    void withPortLock (Change&& change)
    {
        EventLock::Scoped hold (portLock);
        change();
    }

private:
    struct Registration
    {
        EditorListenerThread* thread = nullptr;
        void* target = nullptr;
        ListenerKey key;
    };

    std::vector<Registration>& registrations (ListenerList list)
    {
        return list == ListenerList::parameters ? parameterListeners : notificationListeners;
    }

    EventLock listenerLock {"portListenerLock"};                       // guards both lists
    EventLock portLock {"portLock"};                           // the locked get and set
    std::vector<Registration> parameterListeners;    // under listenerLock
    std::vector<Registration> notificationListeners; // under listenerLock
};
