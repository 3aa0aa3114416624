// A child process of the instance suite that saves versions from an
// instance of its own (the test InstanceSave.WriterProcessOfTheTwoProcessTest
// run again in it), for the tests that write into one library from several
// processes at once: its job in an environment variable, its standard
// input and output on pipes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace plugin_testing
{

// "<folder with its slash>|<writer>|<versions>"
inline constexpr const char* writerVariable = "ZORVAN_SAVE_WRITER";

// What a writer process is to do: save versions named P<writer>_<k> into the folder's library.
struct WriterJob
{
    std::string folder;
    std::string writer;
    int versions = 0;

    static std::optional<WriterJob> given ()
    {
        const char* job = std::getenv (writerVariable);
        if (job == nullptr)
            return std::nullopt;
        const std::string text (job);
        const size_t last = text.rfind ('|');
        const size_t middle = last == std::string::npos || last == 0 ? std::string::npos : text.rfind ('|', last - 1);
        if (middle == std::string::npos)
            return std::nullopt;
        return WriterJob { text.substr (0, middle), text.substr (middle + 1, last - middle - 1),
            std::atoi (text.c_str () + last + 1) };
    }
};

// The writer process, started; it says "ready" once its instance runs and
// saves when told to go.
struct WriterProcess
{
    pid_t pid = -1;
    int input = -1; // the child's standard input
    FILE* output = nullptr; // the child's standard output

    WriterProcess (const std::string& folder, int writer, int versions)
    {
        int in[2];
        int out[2];
        EXPECT_EQ (::pipe (in), 0);
        EXPECT_EQ (::pipe (out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
        posix_spawn_file_actions_addclose (&actions, in[1]);
        posix_spawn_file_actions_addclose (&actions, out[0]);
        // Sharding variables would give the child's one test to another shard.
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (std::string (*variable).rfind ("GTEST_", 0) != 0)
                environment.emplace_back (*variable);
        environment.push_back (
            std::string (writerVariable) + "=" + folder + "|" + std::to_string (writer) + "|" + std::to_string (versions));
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back (variable.data ());
        envp.push_back (nullptr);
        std::string self = std::filesystem::read_symlink ("/proc/self/exe").string ();
        std::string filter = "--gtest_filter=InstanceSave.WriterProcessOfTheTwoProcessTest";
        char* argv[] = { self.data (), filter.data (), nullptr };
        EXPECT_EQ (posix_spawn (&pid, self.c_str (), &actions, nullptr, argv, envp.data ()), 0);
        posix_spawn_file_actions_destroy (&actions);
        ::close (in[0]);
        ::close (out[1]);
        input = in[1];
        output = ::fdopen (out[0], "r");
    }
    WriterProcess (const WriterProcess&) = delete;
    WriterProcess& operator= (const WriterProcess&) = delete;

    // The next line of the child's output that starts with prefix, without it; none at the end.
    std::optional<std::string> next (const std::string& prefix)
    {
        char line[512];
        while (output != nullptr && std::fgets (line, sizeof line, output) != nullptr)
        {
            std::string text (line);
            if (!text.empty () && text.back () == '\n')
                text.pop_back ();
            if (text.rfind (prefix, 0) == 0)
                return text.substr (prefix.size ());
        }
        return std::nullopt;
    }
    void go ()
    {
        EXPECT_EQ (::write (input, "go\n", 3), 3);
        ::close (input);
    }
    int finish ()
    {
        next ("\x01"); // to the end
        if (output != nullptr)
            std::fclose (output);
        output = nullptr;
        int status = 0;
        ::waitpid (pid, &status, 0);
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
};

} // namespace plugin_testing
