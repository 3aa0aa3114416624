#include "tools/import/ImportTarget.h"

#include "foundation/FileUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlDocument.h"
#include "foundation/XmlText.h"
#include "library/userdata/UserLibraryFolder.h"
#include "platform/os/OsFileLock.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace import_tool
{

namespace
{

double realOption (const std::string& option, std::string_view text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data (), text.data () + text.size (), value);
    if (error != std::errc () || end != text.data () + text.size () || !std::isfinite (value))
        throw Text (std::string_view (option + " " + std::string (text) + ": expected a number"));
    return value;
}

constexpr const char* temporaryFolderPrefix = "zorvan-ir-"; // and mkdtemp's six characters
// Held locked (flock) by the process using the folder. A file of its own,
// not the folder: the library's writers lock the folders they write in.
constexpr const char* inUseFileName = ".in-use";
constexpr uint32_t placeLockMillis = 5000;

// Keys that would point the copy's library away from its own folder.
constexpr const char* keysOfAnotherLibrary[] = { "DATAPATH", "ALTERNATIVEDATAPATH", "REDIRECT", "REDIRECTPARENTLEVEL" };
// Keys naming folders below the library's, and files in them: taken only
// where they stay inside it.
constexpr const char* subPathKeys[] = { "PROGRAMSUBPATH", "VECTORSUBPATH", "PROPERTYSUBPATH", "TIVRASUBPATH", "SETUPSUBPATH",
    "SKINSUBPATH", "DICTIONARYSUBPATH", "CACHESUBPATH" };
constexpr const char* fileNameKeys[]
    = { "SETUPROMNAME", "DICTIONARYROMNAME", "SKINNAME", "ALTERNATIVESKINNAME", "ALTERNATESKINNAME" };

bool isOneOf (const Text& name, const auto& keys)
{
    for (const char* key : keys)
        if (name == key)
            return true;
    return false;
}

// A path below the folder it is joined to: relative, no drive, no "..".
bool staysInside (std::string_view path)
{
    if (!path.empty () && (path.front () == '/' || path.front () == '\\'))
        return false;
    if (path.find (':') != std::string_view::npos)
        return false;
    size_t start = 0;
    for (size_t i = 0; i <= path.size (); ++i)
        if (i == path.size () || path[i] == '/' || path[i] == '\\')
        {
            if (path.substr (start, i - start) == "..")
                return false;
            start = i + 1;
        }
    return true;
}

// The value of a leaf key; null for a key that is no leaf.
XmlNode* leafValue (XmlNode& key) { return key.childCount () == 1 && !key.child (0)->hasChildren () ? key.child (0) : nullptr; }

// A key that leads out of the library is dropped (a sub-path then takes
// its default, the library's own folder), or a file name keeps only its
// name.
void keepInside (XmlNode& section, int32_t i, const Text& name)
{
    XmlNode& key = *section.child (i);
    XmlNode* value = leafValue (key);
    const std::string text = value != nullptr ? value->text ().trim ().toStdString () : std::string ();
    if (staysInside (text))
        return;
    const Text bare = pathFileName (Text (std::string_view (text)), false).trim ();
    if (isOneOf (name, fileNameKeys) && value != nullptr && !bare.isEmpty () && bare != ".." && bare != ".")
        value->setText (bare);
    else
        section.detachChild (i);
}

void removeKeys (XmlNode& section)
{
    for (int32_t i = section.childCount () - 1; i >= 0; --i)
    {
        XmlNode& child = *section.child (i);
        const Text name = child.text ().trim ().upper ();
        if (isOneOf (name, keysOfAnotherLibrary))
            section.detachChild (i);
        else if (isOneOf (name, subPathKeys) || isOneOf (name, fileNameKeys))
            keepInside (section, i, name);
        else if (name.view ().starts_with ("SETUP"))
            removeKeys (child);
    }
}

// Temporary libraries of this user in base whose process is gone: nobody
// holds their in-use file locked (or it was never made: the maker died
// before, while it held the base folder's lock, as the caller does now).
void removeAbandonedLibraries (const std::string& base)
{
    std::error_code error;
    std::filesystem::directory_iterator entries (base, error);
    for (; !error && entries != std::filesystem::directory_iterator (); entries.increment (error))
    {
        const std::string name = entries->path ().filename ().string ();
        if (!name.starts_with (temporaryFolderPrefix) || name.size () != std::strlen (temporaryFolderPrefix) + 6)
            continue;
        const std::string folder = entries->path ().string ();
        struct stat status = {};
        if (::lstat (folder.c_str (), &status) != 0 || !S_ISDIR (status.st_mode) || status.st_uid != ::geteuid ())
            continue;
        const int inUse = ::open ((folder + "/" + inUseFileName).c_str (), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        std::error_code ignored;
        if (inUse < 0 || ::flock (inUse, LOCK_EX | LOCK_NB) == 0)
            std::filesystem::remove_all (folder, ignored);
        if (inUse >= 0)
            ::close (inUse);
    }
}

// The folder and all in it; a file made in it meanwhile (by the module's
// threads, before the process ends) is taken on the next pass.
void removeFolderTree (const std::string& folder)
{
    for (int pass = 0; pass < 3; ++pass)
    {
        std::error_code error;
        std::filesystem::remove_all (folder, error);
        if (!error && !std::filesystem::exists (folder, error))
            return;
    }
}

} // namespace

const char* const shapingOptionsHelp
    = "  --predelay MS      silence before the response (default 0)\n"
      "  --start MS         skip the response's first milliseconds\n"
      "  --length S         play S seconds of it (default: all of it)\n"
      "  --fade-out S       fade its last S seconds out, linearly, to silence\n"
      "  --gain DB          on top of the level (default 0; given, the level's rule takes even a\n"
      "                     response it would raise by more than 60 dB, taken as noise alone otherwise)\n"
      "  --dry DB           the input beside it, in dB, at most 0 (default: no input, fader DRY at the bottom)\n"
      "  --no-normalise     keep the file's own level (by default the gain makes pink noise at -18 dBFS RMS\n"
      "                     over the host's band come out at its own loudness, its peak below -1 dBFS)\n";

std::string packagedModulePath (const std::string& programPath)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::weakly_canonical (programPath, error);
    return (program.parent_path ().parent_path () / "lib" / "lxvst" / "zorvan.so").string ();
}

std::string moduleSetupFolder (const std::string& modulePath)
{
    const std::string own = withFinalSlash (std::filesystem::path (modulePath).parent_path ().string ());
    if (user_library::holdsLibrary (own))
        return own;
    const std::string shared = user_library::sharedDataFolder (modulePath, user_library::pluginLevelsBelowPrefix);
    return shared.empty () ? own : shared;
}

DefaultLibrary defaultLibrary (const std::string& programPath)
{
    const char* homeVariable = std::getenv ("HOME");
    const std::string home = homeVariable != nullptr && homeVariable[0] == '/' ? withFinalSlash (homeVariable) : std::string ();
    const std::string dataHome = user_library::xdgDataHome ();
    const std::string userLibrary = user_library::userLibraryFolder (dataHome);
    const std::vector<std::string> entries
        = { user_library::masterSetupName, user_library::factorySkinName, user_library::libraryFolderName };

    // A VST module installed from source plays the library beside it.
    const std::string perUserVst = home.empty () ? std::string () : home + ".vst/";
    std::error_code error;
    if (!perUserVst.empty () && std::filesystem::exists (perUserVst + "zorvan.so", error)
        && user_library::holdsLibrary (perUserVst) && user_library::isWritableLibrary (perUserVst, entries))
    {
        DefaultLibrary library { perUserVst, "the one the VST module in " + perUserVst + " plays", {} };
        if (user_library::holdsLibrary (userLibrary))
            library.note
                = "the LV2 plug-in and a packaged install play " + userLibrary + ": --library " + userLibrary + " imports there";
        return library;
    }
    if (userLibrary.empty ())
        throw Text ("no library: neither XDG_DATA_HOME nor HOME is set (give --library DIR)");
    const std::string whose = "yours, which the installed VST, LV2 and CLAP plug-ins all play";
    if (user_library::holdsLibrary (userLibrary))
        return { userLibrary, whose, {} };

    // Made from the installed factory library, as a plug-in's first use makes it.
    std::string installed = user_library::sharedDataFolder (programPath, user_library::programLevelsBelowPrefix);
    if (installed.empty () && !home.empty () && user_library::holdsLibrary (home + ".lv2/zorvan.lv2/factory/"))
        installed = home + ".lv2/zorvan.lv2/factory/";
    if (installed.empty ())
        throw Text (std::string_view ("no library: no plug-in installed with its library (no package, nothing in "
            + (perUserVst.empty () ? std::string ("~/.vst/") : perUserVst) + "), and no " + userLibrary
            + " (give --library DIR)"));
    const user_library::UserLibraryChoice made
        = user_library::prepareUserLibrary (installed, entries, { user_library::factorySkinName }, dataHome);
    if (made.folder.empty ())
        throw Text (std::string_view ("no library: " + made.problem + " (give --library DIR)"));
    return { made.folder, whose + "; made now from " + installed, {} };
}

TemporaryLibrary::TemporaryLibrary (const std::string& pluginFolder)
{
    const std::string setupPath = withFinalSlash (pluginFolder) + "ZORVAN2.XML";
    std::string text;
    if (!os::readWholeFile (setupPath, text))
        throw Text (std::string_view (setupPath + ": cannot be read"));
    XmlDocument document;
    XmlNode* root = nullptr;
    try
    {
        root = document.parseText (Text (std::string_view (text)));
    }
    catch (const Text& error)
    {
        throw Text (std::string_view (setupPath + ": not readable (" + error.toStdString () + ")"));
    }
    XmlNode* master = root != nullptr ? root->findChild ("MASTER") : nullptr;
    if (master == nullptr)
        throw Text (std::string_view (setupPath + ": no MASTER section"));
    removeKeys (*master);

    // Watched from before the folder is made: a signal from then on takes it.
    watchSignals ();
    try
    {
        makeFolder ();
        const Text body = document.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::no);
        if (!writeXmlFile (Text (std::string_view (os::systemPathOf (path + "ZORVAN2.XML"))), body))
            throw Text (std::string_view (path + "ZORVAN2.XML: cannot be written"));
        importLibrary = libraryOfFolder (path, SetupLog::off);
        for (const Text& sub : { importLibrary.programSubPath, importLibrary.vectorSubPath, importLibrary.setupSubPath })
        {
            std::error_code error;
            std::filesystem::create_directories (os::latin1ToUtf8 ((importLibrary.dataFolder + sub).view ()), error);
        }
    }
    catch (...)
    {
        removeFolder ();
        stopWatchingSignals ();
        throw;
    }
}

TemporaryLibrary::~TemporaryLibrary ()
{
    removeFolder ();
    stopWatchingSignals ();
}

void TemporaryLibrary::removeFolder ()
{
    const std::lock_guard<std::mutex> hold (pathLock);
    if (!path.empty ())
        removeFolderTree (path);
    if (inUseLock >= 0)
        ::close (inUseLock);
    inUseLock = -1;
}

void TemporaryLibrary::makeFolder ()
{
    const char* tmp = std::getenv ("TMPDIR");
    const std::string base = withFinalSlash (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    // Under the base folder's lock, so that no other process's sweep meets a
    // folder made but not yet locked.
    const os::FolderLock placeLock (os::systemPathOf (base), placeLockMillis);
    if (placeLock.isHeld ())
        removeAbandonedLibraries (base);
    std::string pattern = base + temporaryFolderPrefix + "XXXXXX";
    // The watcher reads the path under this lock: a signal while the folder
    // is made waits until it is known.
    const std::lock_guard<std::mutex> hold (pathLock);
    if (::mkdtemp (pattern.data ()) == nullptr)
        throw Text (std::string_view ("cannot make a temporary folder in " + base));
    path = withFinalSlash (pattern);
    inUseLock = ::open ((path + inUseFileName).c_str (), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (inUseLock >= 0)
        (void) ::flock (inUseLock, LOCK_EX | LOCK_NB);
}

void TemporaryLibrary::watchSignals ()
{
    sigemptyset (&watchedSignals);
    // A signal the process was started to ignore (SIGINT in a background
    // job, SIGHUP under nohup) stays ignored.
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
    {
        struct sigaction current = {};
        if (sigaction (signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset (&watchedSignals, signal);
    }
    pthread_sigmask (SIG_BLOCK, &watchedSignals, &previousMask);
    watcher = std::thread (
        [this]
        {
            int signal = 0;
            while (sigwait (&watchedSignals, &signal) != 0)
                ;
            if (stopping.load ())
                return;
            removeFolder ();
            // Ended by the signal, as without this watcher.
            struct sigaction standard = {};
            standard.sa_handler = SIG_DFL;
            sigaction (signal, &standard, nullptr);
            sigset_t only;
            sigemptyset (&only);
            sigaddset (&only, signal);
            pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
            raise (signal);
            _exit (128 + signal);
        });
}

void TemporaryLibrary::stopWatchingSignals ()
{
    if (!watcher.joinable ())
        return;
    stopping.store (true);
    pthread_kill (watcher.native_handle (), SIGTERM);
    watcher.join ();
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
}

bool parseShapingOption (int argc, char** argv, int& i, ImportRequest& request)
{
    const std::string option = argv[i];
    const auto value = [&] () -> std::string_view
    {
        if (i + 1 >= argc)
            throw Text (std::string_view (option + ": needs a value"));
        return argv[++i];
    };
    if (option == "--predelay")
        request.predelayMs = realOption (option, value ());
    else if (option == "--start")
        request.startMs = realOption (option, value ());
    else if (option == "--length")
        request.lengthSeconds = realOption (option, value ());
    else if (option == "--fade-out")
        request.fadeOutSeconds = realOption (option, value ());
    else if (option == "--gain")
        request.gainDb = realOption (option, value ());
    else if (option == "--dry")
        request.dryDb = realOption (option, value ());
    else if (option == "--no-normalise" || option == "--no-normalize")
        request.normalise = false;
    else
        return false;
    return true;
}

} // namespace import_tool
