/*
 * Sends failure lines to one process-wide sink, or to stderr while none is set.
 */
#include "platform/gui/GuiLog.h"

#include <cstdio>
#include <mutex>

namespace gui
{
namespace
{

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

LogSink& currentSink()
{
    static LogSink sink;
    return sink;
}

} // namespace

void setLogSink (LogSink sink)
{
    const std::lock_guard<std::mutex> hold (sinkMutex());
    currentSink() = std::move (sink);
}

void logFailure (const std::string& line)
{
    // The sink runs under this lock, so it must not call logFailure or setLogSink itself:
    // std::mutex is not recursive.
    const std::lock_guard<std::mutex> hold (sinkMutex());
    if (currentSink())
        currentSink() (line);
    else
        std::fprintf (stderr, "gui: %s\n", line.c_str());
}

} // namespace gui
