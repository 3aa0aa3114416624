/*
 * A worker thread that tries out, steps through, keeps and removes response files, and draws the
 * picture of the program playing. The request methods only note what is wanted in pending, under
 * queueMutex, and wake the thread; run takes all that has gathered at once and serve carries it
 * out. Outcomes go to the user as notices, to the effect as a picture record, to the watcher as a
 * call, and to the engines as a request to play a location. Which file belongs to which location
 * is kept in files, under filesMutex, because fileAt may be asked from outside while the worker
 * changes it.
 */
#include "plugin/ResponseLoader.h"

#include "core/properties/PropertyIds.h"
#include "core/settings/ImportLibrarySetup.h"
#include "editor/PanelRecords.h"
#include "editor/RecentResponses.h"
#include "editor/ResponseNames.h"
#include "foundation/DebugLog.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlNode.h"
#include "library/import/AuditionCopies.h"
#include "library/import/ResponseFile.h"
#include "library/slots/FileSystemManager.h"
#include "library/slots/SetupListUpdate.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"
#include "plugin/ControlThread.h"
#include "plugin/PluginEffect.h"
#include "plugin/ResponseWords.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace
{

namespace fs = std::filesystem;

constexpr int16_t loaderLogLevel = 2;

// Name order as a file manager shows it: without regard to case, runs of
// digits by their value.
bool comesBefore (const std::string& a, const std::string& b)
{
    // "Hall 2" against "hall 10": the letters match without regard to case, then the runs "2" and
    // "10" are compared as numbers, and the 2 comes first.
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size())
    {
        const auto ca = static_cast<unsigned char> (a[i]);
        const auto cb = static_cast<unsigned char> (b[j]);
        if (std::isdigit (ca) != 0 && std::isdigit (cb) != 0)
        {
            size_t endA = i;
            size_t endB = j;
            while (endA < a.size() && std::isdigit (static_cast<unsigned char> (a[endA])) != 0)
                ++endA;
            while (endB < b.size() && std::isdigit (static_cast<unsigned char> (b[endB])) != 0)
                ++endB;
            // Leading zeros aside, the longer run is the larger number.
            std::string_view runA = std::string_view (a).substr (i, endA - i);
            std::string_view runB = std::string_view (b).substr (j, endB - j);
            // One digit is left standing, so "000" becomes "0" and not an empty run.
            while (runA.size() > 1 && runA.front() == '0')
                runA.remove_prefix (1);
            while (runB.size() > 1 && runB.front() == '0')
                runB.remove_prefix (1);
            // The runs are compared as text and never converted, so a run of any length cannot
            // overflow. At equal length the order of the text is the order of the numbers.
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (runA != runB)
                return runA < runB;
            i = endA;
            j = endB;
            continue;
        }
        const int la = std::tolower (ca);
        const int lb = std::tolower (cb);
        if (la != lb)
            return la < lb;
        ++i;
        ++j;
    }
    // At least one name is used up here and the other has matched it so far: the one with less
    // left comes first, "hall" before "hall b".
    if ((a.size() - i) != (b.size() - j))
        return a.size() - i < b.size() - j;
    return a < b; // names that differ only in case: a fixed order all the same
}

std::string shownStep (size_t index, size_t count, const std::string& path)
{
    // index counts from 0 and is shown from 1: index 2 of 12 files gives "3/12" before the file's
    // name.
    return std::to_string (index + 1) + "/" + std::to_string (count) + " " + fileNameOf (path);
}

void copyText (char* to, size_t capacity, const std::string& utf8)
{
    const Text latin1 = lcdTextOf (utf8);
    // capacity must be at least 1, since capacity - 1 would wrap round at 0. With room for 8, at
    // most 7 characters are copied and the ending zero follows them.
    const size_t n = std::min (capacity - 1, static_cast<size_t> (latin1.characterCount()));
    std::memcpy (to, latin1.view().data(), n);
    to[n] = 0;
}

// ---- The picture of a program read from its files ----

// The channel (from 1; 0 silence) of each of a file element's two kernels.
struct PicturedElement
{
    std::string path; // native
    int32_t leftChannel = 0;
    int32_t rightChannel = 0;
    bool ownChannels = true; // no CHANNELS: a mono file on both sides, a stereo one left and right
};

// Goes down the tree depth first and adds the file elements in the order they stand. An ELEMENT
// without a FILENAME is searched like any other node, while one with a FILENAME is taken and not
// searched further.
void collectElements (const XmlNode& node, const std::string& vectorFolder, std::vector<PicturedElement>& elements)
{
    for (int32_t i = 0; i < node.childCount(); ++i)
    {
        const XmlNode& child = *node.child (i);
        if (! child.hasChildren())
            continue;
        if (child.hasName ("ELEMENT") && child.hasChild (Text ("FILENAME")))
        {
            PicturedElement element;
            const Text name = child.getString (Text ("FILENAME")).trim();
            // Folder and name are joined with nothing between them, so vectorFolder has to end in
            // its separator.
            element.path = os::resolvePath ((Text (std::string_view (vectorFolder)) + name).view());
            if (child.hasChild (Text ("CHANNELS")))
            {
                element.ownChannels = false;
                // A number that cannot be read leaves its channel at 0, which is silence: "2"
                // alone sets the left to 2 and the right stays silent.
                std::sscanf (child.getString (Text ("CHANNELS")).view().data(), "%d %d", &element.leftChannel, &element.rightChannel);
            }
            elements.push_back (element);
        }
        else
            collectElements (child, vectorFolder, elements);
    }
}

// The two kernels of a slot, the files of its elements summed.
struct SlotKernels
{
    std::vector<double> left;
    std::vector<double> right;
    int32_t rateHz = 0;
};

void addInto (std::vector<double>& sum, const std::vector<double>& samples)
{
    // The sum grows to its longest file; a shorter one adds nothing past its end.
    if (sum.size() < samples.size())
        sum.resize (samples.size(), 0.0);
    for (size_t k = 0; k < samples.size(); ++k)
        sum[k] += samples[k];
}

std::optional<SlotKernels> kernelsOf (const XmlNode& slot, const std::string& vectorFolder)
{
    std::vector<PicturedElement> elements;
    collectElements (slot, vectorFolder, elements);
    if (elements.empty())
        return std::nullopt;
    SlotKernels kernels;
    for (const PicturedElement& element : elements)
    {
        const ResponseFile file = readResponseFile (element.path, ResponseCut {});
        // Samples are added by their index, which makes sense only at one rate, so files of
        // different rates give no kernels at all. A rate of 0 means that no file has been read
        // yet.
        if (kernels.rateHz != 0 && file.rateHz != kernels.rateHz)
            return std::nullopt;
        kernels.rateHz = file.rateHz;
        // Turns a channel number counted from 1 into its samples. Number 0, or one the file does
        // not have, gives nullptr and adds nothing. The pointer is into file, so it holds for this
        // turn of the loop only.
        const auto channel = [&] (int32_t number) -> const std::vector<double>* {
            return number >= 1 && number <= static_cast<int32_t> (file.kept.size()) ? &file.kept[static_cast<size_t> (number - 1)] : nullptr;
        };
        const std::vector<double>* left = element.ownChannels ? channel (1) : channel (element.leftChannel);
        // A file with one channel feeds both sides from channel 1; with two or more, the right
        // side takes channel 2.
        const std::vector<double>* right = element.ownChannels ? channel (file.kept.size() > 1 ? 2 : 1) : channel (element.rightChannel);
        if (left != nullptr)
            addInto (kernels.left, *left);
        if (right != nullptr)
            addInto (kernels.right, *right);
    }
    return kernels;
}

// The paths of a program from its first slot and its first slot that swaps
// its inputs (a true-stereo response's cross paths).
ResponsePicture pictureOfProgram (const XmlNode& program, const std::string& vectorFolder)
{
    std::optional<SlotKernels> direct;
    std::optional<SlotKernels> cross;
    // Looks through H1 to H16 and stops as soon as it has one slot of each kind. A slot that
    // yields no kernels leaves its place empty, so a later one of the same kind can still fill it.
    for (int32_t n = 1; n <= 16 && (! direct || ! cross); ++n)
    {
        const XmlNode* slot = program.findChild (Text ("H") + Text (n));
        if (slot == nullptr)
            continue;
        const bool swaps = slot->getBool ("SWAPINPUTS");
        if ((swaps && cross) || (! swaps && direct))
            continue;
        (swaps ? cross : direct) = kernelsOf (*slot, vectorFolder);
    }
    if (! direct)
        return {};
    // In the cross slot the inputs are swapped: its left kernel hears the right input and is the
    // path R>L, its right kernel is L>R. A cross slot at another rate is left out and the direct
    // paths are drawn alone.
    if (cross && cross->rateHz == direct->rateHz)
        return pictureOf ({{"L>L", &direct->left}, {"L>R", &cross->right}, {"R>L", &cross->left}, {"R>R", &direct->right}}, direct->rateHz);
    // Two equal kernels would draw the same curve twice, so they are shown as one path.
    if (direct->left == direct->right)
        return pictureOf ({{"L+R", &direct->left}}, direct->rateHz);
    return pictureOf ({{"L>L", &direct->left}, {"R>R", &direct->right}}, direct->rateHz);
}

} // namespace

std::vector<std::string> steppedResponseFiles (const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    // The error code forms do not throw: a folder that is missing or cannot be opened gives an
    // empty list, and a fault on the way ends the list with what was found so far.
    for (fs::directory_iterator entry (folder, error), end; ! error && entry != end; entry.increment (error))
    {
        std::error_code kindError;
        const std::string name = entry->path().filename().string();
        if (! name.empty() && name.front() != '.' && isResponseFileName (name) && entry->is_regular_file (kindError))
            files.push_back (entry->path().string());
    }
    // ResponseLoader::step searches the list with this same comparison of file names; a change of
    // order here has to be made there too, or its binary search goes wrong.
    std::sort (files.begin(), files.end(),
               [] (const std::string& a, const std::string& b) { return comesBefore (fileNameOf (a), fileNameOf (b)); });
    return files;
}

ResponseLoader::ResponseLoader (PluginEffect& owner, std::string folder, std::string readOnly, DisplayServer* server,
                                std::string recent)
    : WorkerThread ("ResponseLoader")
    , effect (owner)
    , dataFolder (std::move (folder))
    , readOnlyReason (std::move (readOnly))
    , display (server)
    , recentFile (std::move (recent))
{
    // Called from the body, after the fields are set: run reads dataFolder and readOnlyReason at
    // its very start.
    resume();
}

// Joined here and not left to the base class, because run uses this class's fields, which are gone
// by the time a base destructor runs.
ResponseLoader::~ResponseLoader() { stopAndJoin(); }

void ResponseLoader::requestStop()
{
    // The stop is set first and the wake-up sent under queueMutex. Without the lock it could fall
    // between the worker's check of its condition and its going to sleep, and the worker would
    // sleep on.
    WorkerThread::requestStop();
    std::lock_guard<std::mutex> hold (queueMutex);
    queueChanged.notify_all();
}

void ResponseLoader::takeResponseFile (const std::string& path)
{
    std::lock_guard<std::mutex> hold (queueMutex);
    // Only the newest file counts: one that is still waiting is replaced and not tried.
    pending.file = path;
    pending.step = 0; // steps asked before are of the file before
    queueChanged.notify_all();
}

void ResponseLoader::stepResponse (int32_t direction)
{
    std::lock_guard<std::mutex> hold (queueMutex);
    // Steps add up until the worker takes them: two forward and one back become a single step
    // forward, and the files between are not loaded. A direction of 0 counts as forward.
    pending.step += direction < 0 ? -1 : 1;
    queueChanged.notify_all();
}

void ResponseLoader::keepAudition()
{
    std::lock_guard<std::mutex> hold (queueMutex);
    pending.keep = true;
    queueChanged.notify_all();
}

void ResponseLoader::removeFromLibrary (int32_t location)
{
    std::lock_guard<std::mutex> hold (queueMutex);
    // One location at a time: a second request made before the worker takes the first replaces it.
    pending.remove = location;
    queueChanged.notify_all();
}

void ResponseLoader::refreshPicture (bool counted)
{
    std::lock_guard<std::mutex> hold (queueMutex);
    pending.picture = true;
    // Once a counted picture is asked for it stays counted, even if an uncounted request joins it
    // before it is served.
    pending.countedPicture = pending.countedPicture || counted;
    queueChanged.notify_all();
}

void ResponseLoader::setWatcher (ResponseLoadWatcher* newWatcher)
{
    // The worker calls the watcher while holding this mutex, so once this returns no call to the
    // old watcher is under way. For the same reason a watcher must not call setWatcher from inside
    // its callback: it would wait for itself.
    std::lock_guard<std::mutex> hold (watcherMutex);
    watcher = newWatcher;
}

bool ResponseLoader::isIdle() const
{
    std::lock_guard<std::mutex> hold (queueMutex);
    // The worker empties pending and sets running under the same lock, so a request just taken is
    // not mistaken for idleness.
    return ! pending.any() && ! running;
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

void ResponseLoader::markCopyUsed (const std::string& copyName) const
{
    try
    {
        const ImportLibrary library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
        const Text path = library.dataFolder + library.vectorSubPath + Text (std::string_view (os::systemPathOf (copyName)));
        audition_copies::markUsed (os::resolvePath (path.view()));
    }
    catch (const Text&)
    {
        // No library to find it in: nothing to mark.
    }
}

void ResponseLoader::run()
{
    // The auditions folder kept bounded from an instance's start on.
    try
    {
        const ImportLibrary library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
        // With a reason for being read-only the library's folders are left untouched.
        if (readOnlyReason.empty())
            audition_copies::clean (library.dataFolder + library.vectorSubPath, library.dataFolder + library.programSubPath);
    }
    catch (const Text&)
    {
        // No library: no copies of it to clean.
    }
    while (! isStopping())
    {
        Pending taken;
        {
            std::unique_lock<std::mutex> hold (queueMutex);
            // The condition is checked before sleeping, so a request made while the worker was
            // busy or still starting is served at once. On a stop, requests still waiting are
            // dropped.
            queueChanged.wait (hold, [this] { return pending.any() || isStopping(); });
            if (isStopping())
                return;
            // Taken whole, and the lock is let go before serving: new requests can gather during a
            // long load without holding up their callers.
            taken = std::exchange (pending, Pending {});
            running = true;
        }
        // An exception leaving the thread would end the process, and running has to be cleared
        // after a failure too, or isIdle would stay false.
        try
        {
            serve (std::move (taken));
        }
        catch (const Text& error)
        {
            logError (Text ("response request failed: ") + error, loaderLogLevel);
            notify ({Text ("NOT DONE"), error}, NoticePage::stay);
        }
        catch (const std::exception& error)
        {
            logError (Text ("response request failed: ") + error.what(), loaderLogLevel);
            notify ({Text ("NOT DONE"), Text (std::string_view (error.what()))}, NoticePage::stay);
        }
        {
            std::lock_guard<std::mutex> hold (queueMutex);
            running = false;
        }
        if (taken.counts())
            finished.fetch_add (1, std::memory_order_acq_rel);
    }
}

// In the order the user asked, as far as it matters: a file chosen comes
// before the steps asked after it; keep and remove act on what plays.
void ResponseLoader::serve (Pending taken)
{
    if (taken.file)
        audition (*taken.file, fileNameOf (*taken.file), true);
    if (taken.step != 0)
        step (taken.step);
    if (taken.keep)
        keep();
    if (taken.remove)
        remove (*taken.remove);
    // The picture is drawn from here only when nothing else was asked with it; an audition or a
    // keep that succeeds publishes its own.
    if (taken.picture && ! taken.file && taken.step == 0 && ! taken.keep && ! taken.remove)
        publishPicture();
}

void ResponseLoader::audition (const std::string& path, const std::string& shownName, bool chosenByUser)
{
    notify (loadingNotice (shownName), NoticePage::program);
    // Noted before the outcome is known, so a refused file is still the place the next step starts
    // from. Otherwise stepping on would meet the same bad file again and again.
    lastTried = path;
    const ChosenResponse chosen = chooseResponse (path, dataFolder, readOnlyReason, effect);
    logLine (lcdTextOf (responseLogLine (chosen, path)), 0, loaderLogLevel);
    if (! chosen.done)
    {
        notify (refusalNotice ("NOT LOADED", fileNameOf (path), chosen.message, path), NoticePage::stay);
        return;
    }
    // Comes before the watcher is told and the program is asked for, so fileAt already answers for
    // the new location when either acts on it.
    remember (chosen.location, {path, chosen.copyName});
    // Files reached by stepping come with chosenByUser false and stay out of the recent list,
    // which would otherwise fill with files merely passed through.
    if (chosenByUser && ! recentFile.empty())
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
    notify (auditionNotice (chosen, shownName), NoticePage::stay);
    publishPicture (chosen.result.picture, fileNameOf (path));
    playLocation (chosen.location, shownName);
}

void ResponseLoader::step (int32_t steps)
{
    // Stepping starts from the file last tried here. Before there was one, it starts from the file
    // noted for the location playing, so it works for a program whose file was given through
    // remember.
    std::string base = lastTried;
    if (base.empty())
        if (const std::optional<ChosenFile> playing = fileAt (playingLocation()))
            base = playing->path;
    if (base.empty())
    {
        notify ({Text ("NOTHING TO STEP THROUGH"), Text ("LOAD a response first: previous and next go through its folder")},
                NoticePage::program);
        return;
    }
    const std::vector<std::string> folder = steppedResponseFiles (folderOf (base));
    if (folder.empty())
    {
        notify (refusalNotice ("NOTHING TO STEP THROUGH", folderOf (base), "no response file is left in the folder", ""),
                NoticePage::program);
        return;
    }
    // Where the base stands, or would stand had it not gone meanwhile.
    const auto at = std::lower_bound (folder.begin(), folder.end(), base,
                                      [] (const std::string& a, const std::string& b) { return comesBefore (fileNameOf (a), fileNameOf (b)); });
    const auto count = static_cast<int64_t> (folder.size());
    int64_t index = at - folder.begin();
    const bool found = at != folder.end() && fileNameOf (*at) == fileNameOf (base);
    // With a, c and d in the folder and b gone, the search lands on c, index 1. One step forward
    // goes from 0 to 1, which is c; one step back goes from 1 to 0, which is a.
    if (! found && steps > 0)
        --index; // the file after a gone one is one step on
    // Wraps round at both ends. % keeps the sign of a negative number, so count is added and %
    // taken again: from index 0 of 5 one step back gives -1, then 4, the last file.
    index = ((index + steps) % count + count) % count;
    const std::string& target = folder[static_cast<size_t> (index)];
    audition (target, shownStep (static_cast<size_t> (index), folder.size(), target), false);
}

void ResponseLoader::keep()
{
    const int32_t playing = playingLocation();
    const std::optional<ChosenFile> tried = fileAt (playing);
    // Only a program in an audition slot can be kept, and only when the name of its copy is known,
    // since the copy is what gets added to the library.
    if (! FileSystemManager::isAuditionSlot (playing) || ! tried || tried->copyName.empty())
    {
        notify ({Text ("NOTHING TO KEEP"), Text ("the program playing is in the library already")}, NoticePage::program);
        return;
    }
    const std::string shown = fileNameOf (tried->path);
    notify ({Text ("KEEPING ") + lcdTextOf (shown), Text ("")}, NoticePage::program);
    // The leading colons reach the free function; without them the name would mean this class's
    // own keepAudition, which takes no arguments.
    const ChosenResponse kept = ::keepAudition (tried->copyName, shown, dataFolder, readOnlyReason, effect);
    logLine (lcdTextOf (responseLogLine (kept, tried->path)), 0, loaderLogLevel);
    if (! kept.done)
    {
        notify (refusalNotice ("NOT KEPT", shown, kept.message, ""), NoticePage::stay);
        return;
    }
    // The new location gets the path the user chose, not that of the copy, so stepping and the
    // shown name still follow the original file.
    remember (kept.location, {tried->path, kept.copyName});
    {
        std::lock_guard<std::mutex> hold (watcherMutex);
        if (watcher != nullptr)
            watcher->responseLoadedFromPanel (tried->path, kept);
    }
    notify (keptNotice (kept), NoticePage::stay);
    publishPicture (kept.result.picture, shown);
    playLocation (kept.location, shown);
}

void ResponseLoader::remove (int32_t location)
{
    CountedRef<EngineRack> rack = effect.rackRef();
    CountedRef<ProcessingCore> first = rack ? rack->core (0) : CountedRef<ProcessingCore>();
    if (! first || ! first->library())
        return;
    // The name is read before anything changes; it goes into the request and into the notices,
    // after the slot itself may hold another program.
    const std::string name = os::latin1ToUtf8 (first->library()->slotName (static_cast<uint32_t> (location)).view());
    const auto refuse = [&] (const std::string& why) {
        notify (refusalNotice ("NOT REMOVED", std::to_string (location) + " \"" + name + "\"", why, ""), NoticePage::program);
    };
    // The refusals down to here and below come before any engine is touched: slots and notes are
    // changed only once the list itself has been.
    if (! readOnlyReason.empty())
        return refuse (readOnlyReason);
    ImportLibrary library;
    try
    {
        library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
    }
    catch (const Text& error)
    {
        return refuse (error.toStdString());
    }
    const ListLocations listed = locationsInList (library.listPath(), 0);
    if (! listed.readable)
        return refuse (os::latin1ToUtf8 (listed.message.view()));
    // The count from before the removal: the last program listed stands at listedCount - 1 until
    // the slots are moved.
    const int32_t listedCount = static_cast<int32_t> (listed.locations.size());
    // The program the confirmation named, or nothing: a list another writer
    // changed meanwhile is not taken for it.
    RemovalRequest request;
    request.location = location;
    request.name = name;
    const ImportResult removed = ::removeFromLibrary (request, library);
    if (! removed.done)
        return refuse (removed.message);

    // Every engine's library as the list is now: the programs after it one
    // location up. A removed program that plays goes on as an audition.
    const int32_t playing = playingLocation();
    for (int32_t e = 0; e < rack->count(); ++e)
    {
        CountedRef<ProcessingCore> engine = rack->core (e);
        if (! engine || ! engine->library())
            continue;
        FileSystemManager& slots = *engine->library();
        // Has to come before the moves below, the first of which puts the next program over this
        // location.
        if (playing == location)
            slots.copySlot (static_cast<uint32_t> (location), FileSystemManager::auditionSlot, FileSystemManager::CopyMode::copy);
        // Runs upward, so each slot is moved on before the next one lands in it. With 5 listed and
        // 2 removed, 3 goes to 2 and 4 to 3, and slot 4 is then cleared.
        for (int32_t s = location; s + 1 < listedCount; ++s)
            slots.copySlot (static_cast<uint32_t> (s + 1), static_cast<uint32_t> (s), FileSystemManager::CopyMode::move);
        if (listedCount - 1 >= location)
            slots.clearSlot (static_cast<uint32_t> (listedCount - 1));
    }
    {
        std::lock_guard<std::mutex> hold (filesMutex);
        // The notes follow the slots: with 5 listed and 2 removed, the file noted for 4 goes to 3
        // and the one for 1 stays. They are gathered in a second map, so that renumbering does not
        // disturb the one being walked.
        std::map<int32_t, ChosenFile> moved;
        for (const auto& [at, file] : files)
        {
            if (at == location && playing == location)
                moved[static_cast<int32_t> (FileSystemManager::auditionSlot)] = file;
            else if (at > location && at < listedCount)
                moved[at - 1] = file;
            else if (at != location)
                moved[at] = file;
        }
        files.swap (moved);
    }
    std::string after;
    // With 5 listed, removing 2 says "3 to 4 moved up one" and removing 3 says "4 moved up one".
    // Removing 4, the last, moves nothing and adds no words.
    if (location + 1 < listedCount)
        after = location + 2 == listedCount ? "; " + std::to_string (location + 1) + " moved up one"
                                            : "; " + std::to_string (location + 1) + " to " + std::to_string (listedCount - 1) + " moved up one";
    const std::string plays = playing == location ? "; it plays on: KEEP adds it again" : std::string();
    notify ({lcdTextOf ("REMOVED " + std::to_string (location) + ": \"" + name + "\" (its files stay)"), lcdTextOf ("out of the list" + after + plays)},
            NoticePage::program);
    if (playing == location)
        playLocation (static_cast<int32_t> (FileSystemManager::auditionSlot), name);
    else if (playing > location && playing < listedCount)
        rack->setInt (PropertyIds::currentLocation, playing - 1, nullptr);
}

int32_t ResponseLoader::playingLocation() const
{
    CountedRef<EngineRack> rack = effect.rackRef();
    // -1 stands for no rack; callers use it as a location that matches no program.
    return rack ? rack->getInt (PropertyIds::currentLocation, nullptr) : -1;
}

void ResponseLoader::playLocation (int32_t location, const std::string& label)
{
    // The control thread posts the load at its next tick: it is woken for
    // it, since with the panel closed and the instance idle it rests.
    if (ControlThread* control = effect.controlThread())
        control->requestQuietProgram (location, lcdTextOf (label));
    else if (display != nullptr)
        display->requestQuietProgramLoad (location, lcdTextOf (label));
}

void ResponseLoader::publishPicture (const ResponsePicture& picture, const std::string& name)
{
    ResponsePictureRecord record;
    record.pathCount = picture.pathCount;
    record.columns = ResponsePictureRecord::columnCount;
    record.rateHz = picture.rateHz;
    record.lengthSeconds = static_cast<float> (picture.lengthSeconds);
    // A picture without a decay time is published with 0, as the record has no other way to leave
    // it out.
    record.decaySeconds = picture.decaySeconds ? static_cast<float> (*picture.decaySeconds) : 0.0f;
    copyText (record.name, sizeof record.name, name);
    for (int32_t p = 0; p < picture.pathCount && p < ResponsePictureRecord::largestPathCount; ++p)
    {
        copyText (record.pathLabels[p], sizeof record.pathLabels[p], picture.pathLabels[static_cast<size_t> (p)]);
        for (int32_t c = 0; c < ResponsePictureRecord::columnCount; ++c)
            record.levelsDb[p][c] = picture.levelsDb[static_cast<size_t> (p)][static_cast<size_t> (c)];
    }
    effect.publishResponsePicture (record);
}

void ResponseLoader::publishPicture()
{
    const int32_t location = playingLocation();
    CountedRef<EngineRack> rack = effect.rackRef();
    CountedRef<ProcessingCore> first = rack ? rack->core (0) : CountedRef<ProcessingCore>();
    // With nothing playing or no library, no record goes out and the last one published stands.
    if (location < 0 || ! first || ! first->library())
        return;
    ResponsePicture picture;
    std::string name;
    try
    {
        const Text text = first->library()->programText (static_cast<uint32_t> (location), FileSystemManager::CacheRefresh::no);
        const ImportLibrary library = libraryOfFolder (dataFolder, SetupLog::asSetUp);
        XmlDocument document;
        const XmlNode* root = document.parseText (text);
        const XmlNode* program = root != nullptr ? root->findChild (Text ("PROGRAM")) : nullptr;
        if (program != nullptr)
        {
            name = os::latin1ToUtf8 (program->getString (Text ("NAME")).trim().view());
            picture = pictureOfProgram (*program, (library.dataFolder + library.vectorSubPath).toStdString());
        }
    }
    catch (const Text& error)
    {
        logLine (Text ("no picture of the program playing: ") + error, 0, loaderLogLevel);
        // Emptied and still published below, so a program that cannot be read does not leave the
        // picture of the one before it on show.
        picture = ResponsePicture {};
    }
    // The name of the file the user chose goes before the program's own NAME, which is used when
    // no file is noted for the location.
    if (const std::optional<ChosenFile> file = fileAt (location))
        name = fileNameOf (file->path);
    publishPicture (picture, name);
}

void ResponseLoader::notify (const PanelNotice& notice, NoticePage page)
{
    // Without a display the notice is dropped; the work it tells of is done all the same.
    if (display != nullptr)
        display->showNotice (notice.first, notice.second, page);
}
