// ResponseLoader: the effect's side of the panel's response keys, of a file
// dropped on the panel and of the program page's KEEP and REMOVE. Every
// request runs on the loader's own thread, never the window's, the
// control thread's or the audio's:
// - a file the user chose (LOAD, the browser, a drop) is tried as an
//   audition (chooseResponse): its copy kept in the library's auditions
//   folder, its program placed in the audition slot and loaded there as a
//   MIDI program change loads a location; nothing is listed. What plays
//   changes only once that program is there, with its LEVEL and DRY on the
//   MIX strip;
// - previous and next step through the response files of the folder of
//   the file tried last (name order, numbers by value, the formats the
//   import reads, wrapping round): quick presses add up, and only the file
//   the last reaches is loaded;
// - KEEP makes the audition that plays a listed program (keepAudition,
//   through the library's transaction) and plays it at its location;
// - REMOVE takes a listed program out of the library's list; the programs
//   after it move up one location in every engine's library, as in the
//   list, and a removed program that plays goes on as an audition.
// Meanwhile the program page says what happens: "LOADING Hall.wav", then
// what became of it, in words made from the import's result (ResponseWords).
// It keeps, per location, the file a program was made from (loaded here or
// named by a restored state), which the state chunk names beside the
// program; each file chosen goes to the front of the recent files the
// panel's browser lists; and after each load it publishes the picture of
// the response that plays (message 100111).
// A host shell that keeps its own note of the file playing (the LV2 file
// property) is told of each file loaded here before its load is asked for
// (ResponseLoadWatcher).
// Owner: the effect, which stops it before it releases the rack and the
// display. Threads: takeResponseFile and stepResponse on the window thread,
// keepAudition and removeFromLibrary on the control thread (each queues,
// never waits); the work on the loader's own thread; the chunk's calls and
// setWatcher on the host's thread.
#pragma once

#include "display/DisplayServer.h"
#include "display/ResponseActions.h"
#include "editor/ResponseTaker.h"
#include "foundation/WorkerThread.h"
#include "library/import/ResponsePicture.h"
#include "plugin/ResponseFiles.h"
#include "plugin/ResponseInChunk.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PluginEffect;

// Told of each file the panel tried or kept (not of a refused one).
class ResponseLoadWatcher
{
public:
    virtual ~ResponseLoadWatcher() = default;
    // [loader] path as the user chose it; chosen.done, with its location and
    // copy. Called before the program's load is asked for; keep it short
    // (no wait on the audio thread, no call back into the loader).
    virtual void responseLoadedFromPanel (const std::string& path, const ChosenResponse& chosen) = 0;
};

// The response files of a folder as previous and next step through them:
// regular files the import reads (by their extension), in name order
// without regard to case, runs of digits by their value ("IR 2" before
// "IR 10"). Paths in the system's encoding.
std::vector<std::string> steppedResponseFiles (const std::string& folder);

class ResponseLoader : public ResponseTaker, public ResponseActions, private WorkerThread
{
public:
    // dataFolder: the effect's library folder (native, with its final '/');
    // readOnlyReason: empty, or why nothing may be written there (every
    // file is then refused with it); display may be null (no notices, the
    // program loaded all the same is then the caller's to load); recentFile:
    // where the recent files are kept (empty: not kept).
    ResponseLoader (PluginEffect& effect, std::string dataFolder, std::string readOnlyReason, DisplayServer* display,
                    std::string recentFile);
    ~ResponseLoader() override; // a load under way ends first
    ResponseLoader (const ResponseLoader&) = delete;
    ResponseLoader& operator= (const ResponseLoader&) = delete;

    void takeResponseFile (const std::string& path) override; // [window]
    void stepResponse (int32_t direction) override;           // [window]
    void keepAudition() override;                             // [control]
    void removeFromLibrary (int32_t location) override;       // [control]
    // [any] The picture of the program that plays made again (after a
    // program change the loader did not ask for: a state, MIDI, a button).
    // counted: it counts in loadsDone (a state's); the panel's own refresh
    // at each program change it sees does not.
    void refreshPicture (bool counted = true);

    // [host] The watcher told of each file loaded from now on (null: none).
    // Once it returns, no call to the one before is under way.
    void setWatcher (ResponseLoadWatcher* watcher);

    const std::string& libraryFolder() const { return dataFolder; }
    const std::string& libraryReadOnlyReason() const { return readOnlyReason; }

    // [host] The file the program at location was made from, if known.
    std::optional<ChosenFile> fileAt (int32_t location) const;
    // [host] A restored state's file for location.
    void remember (int32_t location, const ChosenFile& file);
    // [host] An audition's copy (as its program names it) marked used: a
    // session names it (AuditionCopies keeps what sessions name recently).
    void markCopyUsed (const std::string& copyName) const;
    // [any] Requests done so far (refused ones included), and whether one waits or runs.
    uint64_t loadsDone() const { return finished.load (std::memory_order_acquire); }
    bool isIdle() const;

private:
    // What waits for the loader's thread; the newest file wins over the
    // steps asked before it, steps add up.
    struct Pending
    {
        std::optional<std::string> file;
        int32_t step = 0;
        bool keep = false;
        std::optional<int32_t> remove;
        bool picture = false;
        bool countedPicture = false; // the picture asked for counts as a request done
        bool any() const { return file || step != 0 || keep || remove || picture; }
        bool counts() const { return file || step != 0 || keep || remove || countedPicture; }
    };

    void run() override; // [loader]
    void requestStop() override;
    void serve (Pending pending); // [loader]
    void audition (const std::string& path, const std::string& shownName, bool chosenByUser); // [loader]
    void step (int32_t steps);                  // [loader]
    void keep();                                // [loader]
    void remove (int32_t location);             // [loader]
    void publishPicture();                      // [loader] of the program that plays, read from its files
    void publishPicture (const ResponsePicture& picture, const std::string& name); // [loader]
    void playLocation (int32_t location, const std::string& label); // [loader] a program change, the control thread woken for it
    int32_t playingLocation() const;            // [loader]
    void notify (const PanelNotice& notice, NoticePage page);

    PluginEffect& effect;
    const std::string dataFolder;
    const std::string readOnlyReason;
    DisplayServer* const display;
    const std::string recentFile;

    mutable std::mutex queueMutex;           // guards pending and running
    std::condition_variable queueChanged;
    Pending pending;
    bool running = false;                    // a request is under way
    std::atomic<uint64_t> finished {0};
    std::string lastTried;                   // [loader] the file tried last: the base of steps

    std::mutex watcherMutex;                 // held around each call to watcher and to change it
    ResponseLoadWatcher* watcher = nullptr;  // under watcherMutex

    mutable std::mutex filesMutex;           // guards files
    std::map<int32_t, ChosenFile> files;     // by location (the audition slot's too)
};
