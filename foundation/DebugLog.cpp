#include "foundation/DebugLog.h"

#include "platform/os/OsFiles.h"
#include "platform/os/OsText.h"
#include "platform/os/OsThread.h"

#include <atomic>
#include <mutex>

namespace
{
std::atomic<int16_t> currentLevel {0};

// The folder is read by every logging thread; a mutex makes a change from
// another thread safe (the copy is taken only after the level test passed).
std::mutex& folderMutex()
{
    static std::mutex mutex;
    return mutex;
}

Text& folderText()
{
    static Text folder ("");
    return folder;
}

} // namespace

void initLog (int16_t level)
{
    currentLevel.store (level);
}

int16_t logLevel()
{
    return currentLevel.load (std::memory_order_relaxed);
}

void setLogFolder (const Text& folder)
{
    std::lock_guard<std::mutex> hold (folderMutex());
    folderText() = folder;
}

Text logFolder()
{
    std::lock_guard<std::mutex> hold (folderMutex());
    return folderText();
}

void writeLogLine (const Text& line)
{
    const uint32_t processId = os::currentProcessId();
    const uint32_t threadId = os::currentThreadId();
    const Text folder = logFolder();
    if (folder.isEmpty())
        return;
    const std::string record = os::formatText ("%i-%u %s\r\n", static_cast<int> (processId), threadId, line.text());
    // A line that cannot be written is lost silently: a log never fails its caller.
    os::appendToFile ((folder + logFileName).view(), record);
}

void logLine (const Text& text, int32_t depth, int16_t level)
{
    if (logLevel() < level)
        return;
    Text line (">");
    for (int32_t i = 0; i < depth; ++i)
        line += "-";
    line += text;
    line += "<";
    writeLogLine (line);
}

void logError (const Text& text, int16_t level)
{
    if (logLevel() < level)
        return;
    writeLogLine (Text ("***ERROR***> ") + text);
}

void logTagError (const Text& text)
{
    if (logLevel() <= 0)
        return;
    writeLogLine (Text ("***ERROR***>Error in tag ") + text);
}

void logFileError (const Text& text, int16_t level)
{
    if (logLevel() < level)
        return;
    writeLogLine (Text ("***ERROR***>Error in file ") + text);
}
