// FakeMessagePort: the plug-in's message port for the editor's tests, until
// the effect's own port exists. It serves the editor (EditorPort: locked get
// and set, listener registration) and a display server (DisplayPort), and
// passes between them what the effect would:
//   100100 input events go to the input queue given (and are recorded);
//   100101 the pointer record is stored and read back;
//   100102 a 360-byte panel state set by the test;
//   100104 the glyph grid filled from the attached server's screen (or the
//          test's values), 8 bytes per value;
//   100000 + p the parameter record of p: the indicator flag the test set
//          and the host value, which a write with byte 2 sets (as the
//          host's own parameter set does);
//   100105, 100106 stored as written;
//   100111 the response's picture the test set (setResponsePicture);
//   100107 the records the display published;
//   100108 copied over record 0 (ignored without records), then the named
//          program is handed to the server's browsed-program load, after
//          the port lock is released;
//   other writes of the catalogue are recorded, ids outside it refused.
// notifyKey posts an item to every listener thread registered for the id;
// notifyParameter records the host automation and posts to the parameter
// listeners. The host's parameter get and set (hostParameter,
// setHostParameter) take no lock, as an audio thread's calls must not.
// The test can make any message refused or answer 100104 with another size.
// Threads: [any]; the port lock is held for one copy, the listener lock for
// one pass over the registrations; neither is held while calling out.
#pragma once

#include "display/DisplayPort.h"
#include "display/DisplayServer.h"
#include "display/input/InputEventQueue.h"
#include "display/lcd/GlyphGrid.h"
#include "editor/EditorListenerThread.h"
#include "editor/EditorPort.h"
#include "editor/PanelRecords.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

class FakeMessagePort : public EditorPort, public DisplayPort
{
public:
    explicit FakeMessagePort (CountedRef<InputEventQueue> queue = {});

    // ---- EditorPort ----
    int32_t setPropertyLocked (int32_t id, const void* data, int32_t sizeBytes) override;
    int32_t getPropertyLocked (int32_t id, void* buffer, int32_t capacityBytes, int32_t& sizeBytes) override;
    int32_t addListener (EditorListenerThread& thread, void* target, const ListenerKey& key, ListenerList list) override;
    void removeListener (EditorListenerThread& thread) override;
    void notifyParameter (int32_t key, float value, void* source) override;

    // ---- DisplayPort ----
    int32_t setMessage (int32_t id, const void* data, int32_t sizeBytes) override;
    int32_t getMessage (int32_t id, void* data, int32_t sizeBytes) override;
    void notifyKey (int32_t id) override;
    void publishBrowseRecords (const BrowseRecord* records, int32_t count) override;

    // ---- Test controls ----
    void attachServer (DisplayServer* server); // 100104 from its screen, 100108 to its loads
    void setCellValues (std::vector<double> values); // 100104 without a server
    void setBrowse (const BrowseHeader& header, const std::vector<BrowseRecord>& records);
    void setGuiState (const std::vector<uint8_t>& block);
    void setResponsePicture (const ResponsePictureRecord& record);
    void refuse (int32_t id, bool refuseIt = true);
    void answerCellsWithExtraBytes (int32_t extraBytes); // 100104's size grows by this much
    void setIndicator (int32_t parameter, bool on);      // byte 0 of the parameter's record
    void setTextEntry (uint8_t flag);                     // 100105 as the display writes it
    // Runs before every locked get, with no lock held (to act while the
    // caller is inside a read). Set before any thread reads.
    void beforeEachRead (std::function<void (int32_t id)> hook);

    // ---- The host's parameter calls [any, lock-free] ----
    double hostParameter (int32_t parameter) const;
    void setHostParameter (int32_t parameter, double value);

    // ---- What arrived ----
    struct Written
    {
        int32_t id;
        std::vector<uint8_t> bytes;
    };
    std::vector<Written> writes();                 // every accepted set, in order
    std::vector<Written> writesOf (int32_t id);
    std::vector<InputEvent> inputEvents();          // every 100100 accepted
    std::vector<PointerRecord> pointers();          // every 100101 accepted
    std::vector<BrowseRecord> browseChoices();      // every 100108 accepted
    std::vector<ParamInfoRecord> parameterRecords (int32_t parameter); // every record written for it
    struct Automation
    {
        int32_t parameter;
        float value;
        void* source;
    };
    std::vector<Automation> automations();          // every notifyParameter
    int32_t registrationCount();
    int32_t reads (int32_t id);                     // get calls of the id, answered or not
    BrowseRecord firstBrowseRecord();

private:
    struct Registration
    {
        EditorListenerThread* thread;
        void* target;
        ListenerKey key;
        ListenerList list;
    };

    int32_t messageSize (int32_t id); // under portMutex; -1 outside the catalogue

    std::mutex portMutex;                      // the port lock
    CountedRef<InputEventQueue> queue;
    DisplayServer* server = nullptr;
    GlyphGrid grid;
    std::vector<double> cellValues;
    int32_t extraCellBytes = 0;
    PointerRecord pointer;
    std::vector<uint8_t> guiState = std::vector<uint8_t> (360, 0);
    ResponsePictureRecord picture;
    uint8_t textEntry = 0;
    BrowseHeader header;
    std::vector<BrowseRecord> records;
    std::set<int32_t> refusedIds;
    std::vector<Written> written;
    std::map<int32_t, int32_t> readCounts;
    std::array<uint8_t, parameterRecordCount> indicators {};
    std::array<std::atomic<double>, parameterRecordCount> hostValues {};
    std::vector<Automation> automationList;
    std::function<void (int32_t id)> readHook;   // set before the threads start

    std::mutex listenerMutex;                  // the listener lock
    std::vector<Registration> registrations;
};
