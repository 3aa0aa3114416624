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

// The file actions of a child: the pipe's end as its standard output,
// /dev/null as its input and error, every other descriptor closed.
class SpawnActions
{
public:
    explicit SpawnActions (int writeEnd)
    {
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, writeEnd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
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
    int ends[2] = { -1, -1 };
    if (pipe2 (ends, O_CLOEXEC) != 0)
        return false;
    std::vector<char*> argv;
    argv.push_back (const_cast<char*> (program.c_str ()));
    for (const std::string& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str ()));
    argv.push_back (nullptr);
    pid_t child = -1;
    int result = 0;
    {
        const SpawnActions actions (ends[1]);
        const SpawnAttributes attributes;
        result = posix_spawn (&child, program.c_str (), actions.get (), attributes.get (), argv.data (), environ);
    }
    close (ends[1]);
    if (result != 0)
    {
        close (ends[0]);
        return false;
    }
    fcntl (ends[0], F_SETFL, fcntl (ends[0], F_GETFL) | O_NONBLOCK);
    pid = child;
    pipeRead = ends[0];
    reaped = false;
    code = -1;
    text.clear ();
    return true;
}

void ChildProcess::readAvailable ()
{
    char bytes[4096];
    while (pipeRead >= 0)
    {
        const ssize_t got = read (pipeRead, bytes, sizeof (bytes));
        if (got > 0)
        {
            const size_t room = maxOutputBytes - std::min (text.size (), maxOutputBytes);
            text.append (bytes, std::min (static_cast<size_t> (got), room));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            closePipe (); // the end of its output
        return;
    }
}

void ChildProcess::closePipe ()
{
    if (pipeRead >= 0)
        close (pipeRead);
    pipeRead = -1;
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
        }
        else if (got < 0 && errno == ECHILD)
            reaped = true; // the host reaps its children itself: only the output tells
    }
    if (!reaped)
        return State::running;
    // Ended: what it wrote before is in the pipe (a helper it left behind
    // may hold the pipe open; its output is not waited for).
    readAvailable ();
    closePipe ();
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
    closePipe ();
    pid = -1;
    reaped = false;
}

} // namespace os
