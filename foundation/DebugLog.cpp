#include "foundation/DebugLog.h"

#include "platform/os/OsText.h"
#include "platform/os/OsThread.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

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

void appendToFile (const Text& path, const std::string& record)
{
    const int file = ::open (path.text(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
        return; // the line is lost silently, as a log must never fail its caller
    const ssize_t written = ::write (file, record.data(), record.size());
    (void) written;
    ::close (file);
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
    appendToFile (folder + logFileName, record);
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
