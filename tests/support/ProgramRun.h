// What a test gets back from a program it ran (a tool of ours, sox, an LV2
// tool), the start of such a program, and the reading of a file it wrote.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h> // environ
#include <vector>

struct RunResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
    int64_t peakResidentKilobytes = -1; // the program's largest resident memory, where the runner measured it
    double seconds = -1.0; // its wall-clock time, where the runner measured it (for reports, never asserted)
};

inline std::string readText (const std::string& path)
{
    // Through the stream buffer at once, not a call per character in the
    // unoptimised test code of the sanitizer builds.
    std::ifstream file (path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Starts program (a path, or a name on PATH) with arguments, its standard
// output and error written to files outPath and errPath, its environment
// firstEnvironment (NAME=VALUE entries, which win) before this process's
// own. The child's id, or -1 when it could not be started.
inline pid_t startProgram (const std::string& program, const std::vector<std::string>& arguments, const std::string& outPath,
    const std::string& errPath, const std::vector<std::string>& firstEnvironment = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errPath.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> texts { program };
    texts.insert (texts.end (), arguments.begin (), arguments.end ());
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back (text.data ());
    argv.push_back (nullptr);
    std::vector<std::string> environment (firstEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back (*entry);
    std::vector<char*> envp;
    for (std::string& text : environment)
        envp.push_back (text.data ());
    envp.push_back (nullptr);
    pid_t child = -1;
    const int spawnError = posix_spawnp (&child, program.c_str (), &actions, nullptr, argv.data (), envp.data ());
    posix_spawn_file_actions_destroy (&actions);
    return spawnError == 0 ? child : -1;
}
