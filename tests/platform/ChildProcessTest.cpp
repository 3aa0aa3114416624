#include "platform/os/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace child_process_test
{

// Polls until the child ended; a hang (not a speed) after 20 s.
os::ChildProcess::State pollToEnd (os::ChildProcess& child)
{
    const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (20);
    os::ChildProcess::State state = child.poll ();
    while (state == os::ChildProcess::State::running && std::chrono::steady_clock::now () < limit)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        state = child.poll ();
    }
    return state;
}

void writeScript (const std::string& path, const std::string& body, mode_t mode)
{
    std::ofstream (path) << "#!/bin/sh\n" << body << "\n";
    chmod (path.c_str (), mode);
}

TEST (ChildProcess, FindsOnlyExecutableFilesInTheSearchPath)
{
    testing_support::TempFolder temp;
    std::filesystem::create_directories (temp.file ("a"));
    std::filesystem::create_directories (temp.file ("b"));
    writeScript (temp.file ("a/chooser"), "exit 0", 0644); // not executable
    writeScript (temp.file ("b/chooser"), "exit 0", 0755);
    std::filesystem::create_directories (temp.file ("a/folder"));

    const std::string path = temp.file ("a") + ":" + temp.file ("b");
    EXPECT_EQ (os::ChildProcess::findInPath ("chooser", path), temp.file ("b/chooser"));
    EXPECT_EQ (os::ChildProcess::findInPath ("folder", path), "");
    EXPECT_EQ (os::ChildProcess::findInPath ("missing", path), "");
    EXPECT_EQ (os::ChildProcess::findInPath ("chooser", temp.file ("a")), "");
    EXPECT_EQ (os::ChildProcess::findInPath (temp.file ("b/chooser"), ""), temp.file ("b/chooser"));
    EXPECT_EQ (os::ChildProcess::findInPath ("", path), "");
}

TEST (ChildProcess, GivesTheOutputAndExitCodeAndTakesArgumentsAsTheyAre)
{
    testing_support::TempFolder temp;
    os::ChildProcess child;
    EXPECT_EQ (child.poll (), os::ChildProcess::State::idle);
    // An argument is never read by a shell: the ';' and the command after
    // it are text.
    const std::string marker = temp.file ("made");
    ASSERT_TRUE (child.start ("/bin/sh", { "-c", "printf '%s|' \"$@\"; exit 3", "sh", "a b", "x; touch " + marker }));
    ASSERT_EQ (pollToEnd (child), os::ChildProcess::State::ended);
    EXPECT_EQ (child.output (), "a b|x; touch " + marker + "|");
    EXPECT_EQ (child.exitCode (), 3);
    EXPECT_FALSE (std::filesystem::exists (marker));
    EXPECT_EQ (child.poll (), os::ChildProcess::State::ended);

    // Its input is empty: cat ends at once.
    ASSERT_TRUE (child.start ("/bin/cat", {}));
    ASSERT_EQ (pollToEnd (child), os::ChildProcess::State::ended);
    EXPECT_EQ (child.output (), "");
    EXPECT_EQ (child.exitCode (), 0);

    EXPECT_FALSE (child.start (temp.file ("no-such-program"), {}));
    EXPECT_EQ (child.poll (), os::ChildProcess::State::idle);
}

TEST (ChildProcess, KeepsAtMostItsBoundOfOutput)
{
    os::ChildProcess child;
    ASSERT_TRUE (child.start ("/bin/sh", { "-c", "head -c 200000 /dev/zero | tr '\\0' x" }));
    ASSERT_EQ (pollToEnd (child), os::ChildProcess::State::ended);
    EXPECT_EQ (child.output (), std::string (os::ChildProcess::maxOutputBytes, 'x'));
}

TEST (ChildProcess, SeesNoneOfTheHostsOpenFiles)
{
    testing_support::TempFolder temp;
    temp.writeFile ("open.txt", "x");
    const int hostFile = open (temp.file ("open.txt").c_str (), O_RDONLY); // inheritable, as a host's may be
    ASSERT_GE (hostFile, 3);
    os::ChildProcess child;
    ASSERT_TRUE (child.start (
        "/bin/sh", { "-c", "test -e /proc/self/fd/" + std::to_string (hostFile) + " && echo leaked || echo closed" }));
    ASSERT_EQ (pollToEnd (child), os::ChildProcess::State::ended);
    close (hostFile);
    EXPECT_EQ (child.output (), "closed\n");
}

TEST (ChildProcess, EndsAChildOnRequestAndWhenItGoes)
{
    os::ChildProcess child;
    ASSERT_TRUE (child.start ("/bin/sleep", { "30" }));
    EXPECT_EQ (child.poll (), os::ChildProcess::State::running);
    child.terminate ();
    ASSERT_EQ (pollToEnd (child), os::ChildProcess::State::ended);
    EXPECT_EQ (child.exitCode (), -1); // killed by the signal

    pid_t pid = -1;
    {
        os::ChildProcess running;
        ASSERT_TRUE (running.start ("/bin/sh", { "-c", "echo $$; exec sleep 30" }));
        const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (20);
        while (running.output ().empty () && std::chrono::steady_clock::now () < limit)
        {
            running.poll ();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        pid = std::stoi (running.output ());
        ASSERT_EQ (kill (pid, 0), 0);
    }
    // Gone and reaped: no such process, not even a zombie of ours.
    EXPECT_EQ (kill (pid, 0), -1);
    EXPECT_EQ (errno, ESRCH);
}

} // namespace child_process_test
