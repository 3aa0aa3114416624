// ResponseLoader: the effect's side of the panel's load key and of a file
// dropped on the panel. A file the user chose is loaded on the loader's own
// thread, never the window's or the audio's: made a program of the effect's
// library by the import (chooseResponse: the program it made before when
// the file is unchanged), placed in every engine's library, and then loaded
// as a MIDI program change loads a location (the display's program-load
// mailbox): what plays changes only once that program is there, and it
// plays with its LEVEL and DRY on the MIX strip. Meanwhile the program page
// says what happens: "LOADING Hall.wav", then the import's words (where,
// the name, the layout and length, the file's encoding, channels and rate,
// the gain) or its refusal, which changes nothing that plays.
// It keeps, per location, the file a program was made from (loaded here or
// named by a restored state), which the state chunk names beside the
// program; and each file loaded goes to the front of the recent files the
// panel's browser lists.
// A host shell that keeps its own note of the file playing (the LV2 file
// property) is told of each file made a program here before its load is
// asked for (ResponseLoadWatcher).
// Owner: the effect, which stops it before it releases the rack and the
// display. Threads: takeResponseFile on the window thread (queues, never
// waits); the loads on the loader's own thread; the chunk's calls and
// setWatcher on the host's thread.
#pragma once

#include "display/DisplayServer.h"
#include "editor/ResponseTaker.h"
#include "foundation/WorkerThread.h"
#include "plugin/ResponseFiles.h"
#include "plugin/ResponseInChunk.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class PluginEffect;

// Told of each file the panel made a program of (not of a refused one).
class ResponseLoadWatcher
{
public:
    virtual ~ResponseLoadWatcher() = default;
    // [loader] path as the user chose it; chosen.done, with its location and
    // copy. Called before the program's load is asked for; keep it short
    // (no wait on the audio thread, no call back into the loader).
    virtual void responseLoadedFromPanel (const std::string& path, const ChosenResponse& chosen) = 0;
};

class ResponseLoader : public ResponseTaker, private WorkerThread
{
public:
    // dataFolder: the effect's library folder (native, with its final '/');
    // readOnlyReason: empty, or why nothing may be written there (every
    // file is then refused with it); display may be null (no notices, the program loaded all the same is
    // then the caller's to load); recentFile: where the recent files are kept
    // (empty: not kept).
    ResponseLoader (PluginEffect& effect, std::string dataFolder, std::string readOnlyReason, DisplayServer* display,
                    std::string recentFile);
    ~ResponseLoader() override; // a load under way ends first
    ResponseLoader (const ResponseLoader&) = delete;
    ResponseLoader& operator= (const ResponseLoader&) = delete;

    void takeResponseFile (const std::string& path) override; // [window]

    // [host] The watcher told of each file loaded from now on (null: none).
    // Once it returns, no call to the one before is under way.
    void setWatcher (ResponseLoadWatcher* watcher);

    const std::string& libraryFolder() const { return dataFolder; }
    const std::string& libraryReadOnlyReason() const { return readOnlyReason; }

    // [host] The file the program at location was made from, if known.
    std::optional<ChosenFile> fileAt (int32_t location) const;
    // [host] A restored state's file for location.
    void remember (int32_t location, const ChosenFile& file);
    // [any] Loads done so far (refused ones included), and whether one waits or runs.
    uint64_t loadsDone() const { return finished.load (std::memory_order_acquire); }
    bool isIdle() const;

    // The notice's two lines for the import's result, in its words.
    static PanelNotice noticeOf (const ChosenResponse& chosen, const std::string& path);

private:
    void run() override; // [loader]
    void requestStop() override;
    void load (const std::string& path); // [loader]
    void notify (const PanelNotice& notice, NoticePage page);

    PluginEffect& effect;
    const std::string dataFolder;
    const std::string readOnlyReason;
    DisplayServer* const display;
    const std::string recentFile;

    mutable std::mutex queueMutex;           // guards waiting and running
    std::condition_variable queueChanged;
    std::optional<std::string> waiting;      // the newest file not yet taken
    bool running = false;                    // a load is under way
    std::atomic<uint64_t> finished {0};

    std::mutex watcherMutex;                 // held around each call to watcher and to change it
    ResponseLoadWatcher* watcher = nullptr;  // under watcherMutex

    mutable std::mutex filesMutex;           // guards files
    std::map<int32_t, ChosenFile> files;     // by location
};
