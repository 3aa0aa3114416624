/*
 * Sends parameter changes to a plug-in host from a separate thread until told to stop. The thread
 * counts its moves in an atomic, which stopAfter polls before it raises the stop flag and joins.
 */
#include "tools/host/AutomationThread.h"

#include "platform/os/OsThread.h"

namespace host
{

AutomationThread::AutomationThread (PluginHost& pluginHost, std::vector<Move> moveCycle)
    : host (pluginHost), cycle (std::move (moveCycle))
{
    thread = std::thread ([this] { loop(); });
}

AutomationThread::~AutomationThread()
{
    stopAfter (0);
}

bool AutomationThread::stopAfter (int64_t minimumMoves)
{
    // An empty cycle ends the loop without a move, so waiting for one would never return.
    while (thread.joinable() && moves.load() < minimumMoves && ! cycle.empty())
        std::this_thread::yield();
    const bool enough = moves.load() >= minimumMoves;
    stopping.store (true);
    if (thread.joinable())
        thread.join();
    return enough;
}

void AutomationThread::loop()
{
    id.store (os::currentThreadId());
    size_t next = 0;
    while (! stopping.load() && ! cycle.empty())
    {
        const Move& move = cycle[next];
        host.setParameter (move.index, move.value);
        moves.fetch_add (1);
        next = (next + 1) % cycle.size();
        std::this_thread::yield();
    }
}

} // namespace host
