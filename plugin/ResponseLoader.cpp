#include "plugin/ResponseLoader.h"

#include "editor/RecentResponses.h"
#include "editor/ResponseNames.h"
#include "foundation/DebugLog.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"

#include <cstdio>

namespace
{

constexpr int16_t loaderLogLevel = 2;

// The text of the parenthesis that closes line (the parentheses within it
// kept), without what follows a ';' ("WAV, 24-bit PCM, 2 channels,
// 44100 Hz; copied").
std::string lastParenthesis (const std::string& line)
{
    const size_t close = line.rfind (')');
    if (close == std::string::npos)
        return {};
    size_t open = std::string::npos;
    int depth = 0;
    for (size_t i = close + 1; i-- > 0;)
    {
        depth += line[i] == ')' ? 1 : line[i] == '(' ? -1 : 0;
        if (depth == 0)
        {
            open = i;
            break;
        }
    }
    if (open == std::string::npos)
        return {};
    std::string inside = line.substr (open + 1, close - open - 1);
    const size_t semicolon = inside.find (';');
    return semicolon == std::string::npos ? inside : inside.substr (0, semicolon);
}

// "gain -27.3 dB" out of the import's level line.
std::string gainOf (const std::string& levelLine)
{
    const size_t start = levelLine.find ("gain ");
    const size_t end = levelLine.find (" dB", start);
    return start == std::string::npos || end == std::string::npos ? std::string() : levelLine.substr (start, end + 3 - start);
}

std::string decibels (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f dB", value);
    return text;
}

} // namespace

ResponseLoader::ResponseLoader (PluginEffect& owner, std::string folder, std::string readOnly, DisplayServer* server,
                                std::string recent)
    : WorkerThread ("ResponseLoader")
    , effect (owner)
    , dataFolder (std::move (folder))
    , readOnlyReason (std::move (readOnly))
    , display (server)
    , recentFile (std::move (recent))
{
    resume();
}

ResponseLoader::~ResponseLoader() { stopAndJoin(); }

void ResponseLoader::requestStop()
{
    WorkerThread::requestStop();
    std::lock_guard<std::mutex> hold (queueMutex);
    queueChanged.notify_all();
}

void ResponseLoader::takeResponseFile (const std::string& path)
{
    std::lock_guard<std::mutex> hold (queueMutex);
    waiting = path;
    queueChanged.notify_all();
}

void ResponseLoader::setWatcher (ResponseLoadWatcher* newWatcher)
{
    std::lock_guard<std::mutex> hold (watcherMutex);
    watcher = newWatcher;
}

bool ResponseLoader::isIdle() const
{
    std::lock_guard<std::mutex> hold (queueMutex);
    return ! waiting && ! running;
}

std::optional<ChosenFile> ResponseLoader::fileAt (int32_t location) const
{
    std::lock_guard<std::mutex> hold (filesMutex);
    const auto found = files.find (location);
    if (found == files.end())
        return std::nullopt;
    return found->second;
}

void ResponseLoader::remember (int32_t location, const ChosenFile& file)
{
    std::lock_guard<std::mutex> hold (filesMutex);
    files[location] = file;
}

void ResponseLoader::run()
{
    while (! isStopping())
    {
        std::string path;
        {
            std::unique_lock<std::mutex> hold (queueMutex);
            queueChanged.wait (hold, [this] { return waiting.has_value() || isStopping(); });
            if (isStopping())
                return;
            path = std::move (*waiting);
            waiting.reset();
            running = true;
        }
        try
        {
            load (path);
        }
        catch (const Text& error)
        {
            logError (Text ("response load failed: ") + error, loaderLogLevel);
            notify ({Text ("NOT LOADED: ") + lcdTextOf (fileNameOf (path)), error}, NoticePage::stay);
        }
        catch (const std::exception& error)
        {
            logError (Text ("response load failed: ") + error.what(), loaderLogLevel);
            notify ({Text ("NOT LOADED: ") + lcdTextOf (fileNameOf (path)), Text (std::string_view (error.what()))}, NoticePage::stay);
        }
        {
            std::lock_guard<std::mutex> hold (queueMutex);
            running = false;
        }
        finished.fetch_add (1, std::memory_order_acq_rel);
    }
}

void ResponseLoader::load (const std::string& path)
{
    notify ({Text ("LOADING ") + lcdTextOf (fileNameOf (path)), Text ("")}, NoticePage::program);
    const ChosenResponse chosen = chooseResponse (path, dataFolder, readOnlyReason, effect);
    logLine (Text ("response ") + lcdTextOf (path) + (chosen.done ? Text (": location ") + Text (chosen.location) : Text (": ") + lcdTextOf (chosen.message)),
             0, loaderLogLevel);
    if (! chosen.done)
    {
        notify (noticeOf (chosen, path), NoticePage::stay);
        return;
    }
    remember (chosen.location, {path, chosen.copyName});
    if (! recentFile.empty())
    {
        RecentResponses recent (recentFile);
        recent.read();
        recent.add (path);
        recent.write();
    }
    {
        std::lock_guard<std::mutex> hold (watcherMutex);
        if (watcher != nullptr)
            watcher->responseLoadedFromPanel (path, chosen);
    }
    notify (noticeOf (chosen, path), NoticePage::stay);
    // The control thread posts the load at its next tick: it is woken for
    // it, since with the panel closed and the instance idle it rests.
    if (ControlThread* control = effect.controlThread ())
        control->requestProgram (chosen.location, ControlThread::Waking::mayWait);
    else if (display != nullptr)
        display->requestProgramLoad (chosen.location);
}

void ResponseLoader::notify (const PanelNotice& notice, NoticePage page)
{
    if (display != nullptr)
        display->showNotice (notice.first, notice.second, page);
}

PanelNotice ResponseLoader::noticeOf (const ChosenResponse& chosen, const std::string& path)
{
    if (! chosen.done)
    {
        std::string reason = chosen.message;
        if (reason.rfind (path + ": ", 0) == 0)
            reason.erase (0, path.size() + 2); // the file is named on the first line
        return {Text ("NOT LOADED: ") + lcdTextOf (fileNameOf (path)), lcdTextOf (reason)};
    }
    std::string where = "LOADED AT " + std::to_string (chosen.location) + ": \"" + chosen.name + "\"";
    std::string layout;
    std::string file;
    std::string gain;
    for (const std::string& line : chosen.report)
    {
        if (layout.empty() && line.rfind ("location ", 0) == 0)
            layout = lastParenthesis (line);
        else if (file.empty() && line.rfind ("vector: ", 0) == 0)
            file = lastParenthesis (line);
        else if (gain.empty() && line.rfind ("level: ", 0) == 0)
            gain = gainOf (line);
    }
    if (chosen.reused)
        layout = "as before, nothing written";
    if (gain.empty())
        gain = "gain " + decibels (chosen.level.gainDb);
    if (! layout.empty())
        where += " (" + layout + ")";
    return {lcdTextOf (where), lcdTextOf (file.empty() ? gain : file + "; " + gain)};
}
