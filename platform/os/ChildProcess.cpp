#include "platform/os/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace os
{
namespace
{

bool isExecutableFile (const std::string& path)
{
    struct stat status
    {
    };
    return stat (path.c_str (), &status) == 0 && S_ISREG (status.st_mode) && access (path.c_str (), X_OK) == 0;
}

// The file actions of a child: the pipes' ends as its standard output and
// error, /dev/null as its input, every other descriptor closed.
class SpawnActions
{
public:
    SpawnActions (int outputEnd, int errorEnd)
    {
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, outputEnd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, errorEnd, STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);
#endif
    }
    ~SpawnActions () { posix_spawn_file_actions_destroy (&actions); }
    SpawnActions (const SpawnActions&) = delete;
    SpawnActions& operator= (const SpawnActions&) = delete;
    const posix_spawn_file_actions_t* get () const { return &actions; }

private:
    posix_spawn_file_actions_t actions;
};

// Default signal handling and no blocked signal in the child, whatever the
// host's thread had (a host that blocks SIGTERM would leave a dialog that
// cannot be ended).
class SpawnAttributes
{
public:
    SpawnAttributes ()
    {
        posix_spawnattr_init (&attributes);
        sigset_t none;
        sigemptyset (&none);
        sigset_t defaults;
        sigemptyset (&defaults);
        for (const int signal : { SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT })
            sigaddset (&defaults, signal);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes () { posix_spawnattr_destroy (&attributes); }
    SpawnAttributes (const SpawnAttributes&) = delete;
    SpawnAttributes& operator= (const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get () const { return &attributes; }

private:
    posix_spawnattr_t attributes;
};

} // namespace

std::string ChildProcess::findInPath (std::string_view name, std::string_view searchPath)
{
    if (name.empty ())
        return {};
    if (name.find ('/') != std::string_view::npos)
        return isExecutableFile (std::string (name)) ? std::string (name) : std::string ();
    while (true)
    {
        const size_t colon = searchPath.find (':');
        const std::string_view folder = searchPath.substr (0, colon);
        std::string candidate;
        candidate.reserve (folder.size () + name.size () + 2);
        candidate.append (folder.empty () ? std::string_view (".") : folder).append (1, '/').append (name);
        if (isExecutableFile (candidate))
            return candidate;
        if (colon == std::string_view::npos)
            return {};
        searchPath.remove_prefix (colon + 1);
    }
}

std::string ChildProcess::findProgram (std::string_view name)
{
    const char* path = std::getenv ("PATH");
    return findInPath (name, path != nullptr ? std::string_view (path) : std::string_view ("/usr/bin:/bin"));
}

ChildProcess::~ChildProcess () { reset (); }

bool ChildProcess::start (const std::string& program, const std::vector<std::string>& arguments)
{
    reset ();
    int outputEnds[2] = { -1, -1 };
    int errorEnds[2] = { -1, -1 };
    if (pipe2 (outputEnds, O_CLOEXEC) != 0)
        return false;
    if (pipe2 (errorEnds, O_CLOEXEC) != 0)
    {
        close (outputEnds[0]);
        close (outputEnds[1]);
        return false;
    }
    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (program.c_str ()));
    for (const std::string& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str ()));
    argv.push_back (nullptr);
    pid_t child = -1;
    int result = 0;
    {
        const SpawnActions actions (outputEnds[1], errorEnds[1]);
        const SpawnAttributes attributes;
        result = posix_spawn (&child, program.c_str (), actions.get (), attributes.get (), argv.data (), environ);
    }
    close (outputEnds[1]);
    close (errorEnds[1]);
    if (result != 0)
    {
        close (outputEnds[0]);
        close (errorEnds[0]);
        return false;
    }
    for (const int end : { outputEnds[0], errorEnds[0] })
        fcntl (end, F_SETFL, fcntl (end, F_GETFL) | O_NONBLOCK);
    pid = child;
    pipeRead = outputEnds[0];
    errorRead = errorEnds[0];
    reaped = false;
    killed = false;
    code = -1;
    text.clear ();
    errorText.clear ();
    return true;
}

namespace
{

// Reads what the pipe holds into kept (at most limit bytes kept); closes
// it at the end of its data.
void drain (int& end, std::string& kept, size_t limit)
{
    char bytes[4096];
    while (end >= 0)
    {
        const ssize_t got = read (end, bytes, sizeof (bytes));
        if (got > 0)
        {
            const size_t room = limit - std::min (kept.size (), limit);
            kept.append (bytes, std::min (static_cast<size_t> (got), room));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
        {
            close (end);
            end = -1;
        }
        return;
    }
}

} // namespace

void ChildProcess::readAvailable ()
{
    drain (pipeRead, text, maxOutputBytes);
    drain (errorRead, errorText, maxErrorBytes);
}

void ChildProcess::closePipes ()
{
    for (int* end : { &pipeRead, &errorRead })
        if (*end >= 0)
        {
            close (*end);
            *end = -1;
        }
}

ChildProcess::State ChildProcess::poll ()
{
    if (pid < 0)
        return State::idle;
    readAvailable ();
    if (!reaped)
    {
        int status = 0;
        const pid_t got = waitpid (pid, &status, WNOHANG);
        if (got == pid)
        {
            reaped = true;
            code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
            killed = WIFSIGNALED (status);
        }
        else if (got < 0 && errno == ECHILD)
            reaped = true; // the host reaps its children itself: only the output tells
    }
    if (!reaped)
        return State::running;
    // Ended: what it wrote before is in the pipe (a helper it left behind
    // may hold the pipe open; its output is not waited for).
    readAvailable ();
    closePipes ();
    return State::ended;
}

void ChildProcess::terminate ()
{
    if (pid > 0 && !reaped)
        kill (pid, SIGTERM);
}

void ChildProcess::reset ()
{
    if (pid > 0 && !reaped)
    {
        kill (pid, SIGKILL);
        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    closePipes ();
    pid = -1;
    reaped = false;
}

} // namespace os
