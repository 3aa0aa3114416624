// ChildProcess: a program run beside the plug-in (a desktop's file chooser
// dialog) that the caller never waits for: poll() reads what the child has
// written to its standard output so far and notices its end. The program
// gets its arguments as they are (no shell reads them), /dev/null as its
// standard input, default signal handling and none of the host's other
// open files; what it writes to its standard error is kept too (a little of
// it: why it could not start its dialog). A child still running when the
// object goes is ended (SIGKILL) and reaped.
// Threads: one thread uses an object (the editor's window thread).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace os
{

class ChildProcess
{
public:
    static constexpr size_t maxOutputBytes = 65536; // more is read and dropped
    static constexpr size_t maxErrorBytes = 4096;

    // The program's path when name is an executable file in one of the
    // folders of searchPath (a $PATH value); empty when none is. A name
    // with a '/' is taken as the path itself.
    static std::string findInPath (std::string_view name, std::string_view searchPath);
    // The same in the process's $PATH.
    static std::string findProgram (std::string_view name);

    ChildProcess () = default;
    ~ChildProcess (); // ends a running child
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // Runs program (a path) with arguments (argv[0] is the program). False
    // when it cannot be started; a child already running is ended first.
    bool start (const std::string& program, const std::vector<std::string>& arguments);

    enum class State
    {
        idle, // never started
        running,
        ended // until the next start
    };
    // Reads the output written so far and reaps an ended child; never blocks.
    State poll ();
    // The exit code of an ended child; -1 when it was killed by a signal or
    // its status could not be had (a host that lets its children be reaped
    // for it).
    int exitCode () const { return code; }
    bool wasKilled () const { return killed; } // by a signal
    const std::string& output () const { return text; }
    const std::string& errorOutput () const { return errorText; }
    pid_t processId () const { return pid; } // -1 when none runs
    // Asks a running child to end (SIGTERM); poll() then sees it end.
    void terminate ();

private:
    void readAvailable ();
    void closePipes ();
    void reset ();

    pid_t pid = -1; // the running or not yet reaped child
    int pipeRead = -1; // standard output; non-blocking; -1 after the end of its data
    int errorRead = -1; // standard error, the same
    bool reaped = false; // waitpid took the child (or it was reaped for us)
    int code = -1;
    bool killed = false;
    std::string text;
    std::string errorText;
};

} // namespace os
