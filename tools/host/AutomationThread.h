// AutomationThread: a host's automation lane: sets parameters from its own
// thread, in a cycle of moves, while another thread renders.
#pragma once

#include "tools/host/PluginHost.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace host
{

class AutomationThread
{
public:
    struct Move
    {
        int32_t index;
        float value;
    };

    // Starts at once; moves are made one after another, with a yield between.
    AutomationThread (PluginHost& host, std::vector<Move> cycle);
    ~AutomationThread(); // stops and joins
    AutomationThread (const AutomationThread&) = delete;
    AutomationThread& operator= (const AutomationThread&) = delete;

    // [owner] Stops after the move in progress; true when that thread has made
    // at least minimumMoves first (it waits for them, so a test sees overlap).
    bool stopAfter (int64_t minimumMoves);
    int64_t movesMade() const { return moves.load(); }
    uint32_t threadId() const { return id.load(); } // kernel thread id, 0 until it runs

private:
    void loop();

    PluginHost& host;
    const std::vector<Move> cycle;
    std::atomic<bool> stopping { false };
    std::atomic<int64_t> moves { 0 };
    std::atomic<uint32_t> id { 0 };
    std::thread thread;
};

} // namespace host
