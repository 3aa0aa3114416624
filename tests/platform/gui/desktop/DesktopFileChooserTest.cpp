/*
 * Drives a file chooser that tries several desktop dialogs in turn, and checks which one is asked,
 * what it is told and what comes back. The dialog programs are shell scripts in a temporary folder
 * handed to the chooser as its search path, so the test decides their answers and can read the
 * arguments they got. The portal route talks to a fake portal process on a private session bus,
 * and its tests skip when no such bus can be run. A test puts the environment in place, starts a
 * chooser with a request and then polls it until it stops waiting.
 */
#include "platform/gui/desktop/DesktopFileChooser.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace desktop_file_chooser_test
{

using gui::DesktopChooser;
using gui::DesktopFileChooser;
using Outcome = DesktopFileChooser::Outcome;

using testing_support::ScopedVariable;

// No session bus for the portal: the programs' routes alone.
// A display named (the stand-in dialogs show nowhere), and no session bus
// for the portal: the programs' routes alone.
struct NoBus
{
    // Both bus variables go, because libdbus can also find a user's bus through XDG_RUNTIME_DIR
    // when no address is set. Tests declare this struct first, so it outlives the choosers they
    // make.
    ScopedVariable address { "DBUS_SESSION_BUS_ADDRESS", nullptr };
    ScopedVariable runtime { "XDG_RUNTIME_DIR", nullptr };
    ScopedVariable display { "DISPLAY", ":99" };
};

// The request most tests share; the folder is the part that varies, and an empty one means no
// start folder.
gui::FileChooserRequest hallRequest (const std::string& folder)
{
    gui::FileChooserRequest request;
    request.title = "Load an impulse response";
    request.startFolder = folder;
    request.filterName = "Impulse responses";
    // One extension in lower case and one in upper case: the dialogs must be given both spellings
    // of each, so the expected patterns are *.wav *.WAV *.w64 *.W64.
    request.extensions = { "wav", "W64" };
    // The routes write this id differently: the portal gets it in hex as x11:2a00005, kdialog in
    // decimal as 44040197.
    request.parentWindow = 0x2a00005;
    return request;
}

// A stand-in for a dialog program in folder: it writes its arguments, one a
// line, into name.args and then runs body (its answer and exit code).
void writeDialog (const testing_support::TempFolder& folder, const std::string& name, const std::string& body)
{
    // The .args file appears as soon as the script runs, so tests also use its absence as proof
    // that a program was not started.
    const std::string path = folder.file (name);
    // The quoted "$@" keeps an argument with spaces on one line. The temporary stream closes at
    // the end of this statement, so the script is complete on disk before it can be run.
    std::ofstream (path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << folder.file (name + ".args")
                         << "'\n"
                         << body << "\n";
    // Without the execute bit the script could not be started as a program.
    chmod (path.c_str (), 0755);
}

// Polls every 5 ms until the chooser reports something other than waiting. When the limit passes
// it returns waiting, so the caller's comparison fails instead of the test hanging. The path is
// whatever the polls put there.
Outcome pollToAnswer (DesktopFileChooser& chooser, std::string& path)
{
    const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (20); // a hang, not a speed
    Outcome outcome = chooser.poll (path);
    while (outcome == Outcome::waiting && std::chrono::steady_clock::now () < limit)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        outcome = chooser.poll (path);
    }
    return outcome;
}

// The full list is also the order of asking, which the later tests that pass an empty setting
// build on: portal, then zenity, then kdialog.
TEST (DesktopFileChooser, ASettingNamesOneRouteOrNoneOrAllInTheirOrder)
{
    using Routes = std::vector<DesktopChooser>;
    EXPECT_EQ (
        DesktopFileChooser::routesFor (""), (Routes { DesktopChooser::portal, DesktopChooser::zenity, DesktopChooser::kdialog }));
    // An unknown word falls back to the full list, not to an empty one.
    EXPECT_EQ (DesktopFileChooser::routesFor ("whatever"), DesktopFileChooser::routesFor (""));
    EXPECT_EQ (DesktopFileChooser::routesFor ("zenity"), (Routes { DesktopChooser::zenity }));
    EXPECT_EQ (DesktopFileChooser::routesFor ("kdialog"), (Routes { DesktopChooser::kdialog }));
    EXPECT_EQ (DesktopFileChooser::routesFor ("portal"), (Routes { DesktopChooser::portal }));
    // With no routes at all, start returns false, as the test of the caller's own browser checks.
    EXPECT_TRUE (DesktopFileChooser::routesFor ("panel").empty ());
}

// The portal is first in the list here too, but without a bus it drops out and zenity's answer is
// the one taken.
TEST (DesktopFileChooser, WithoutABusZenityAsksWithTheFolderAndTheFileTypes)
{
    const NoBus noBus;
    testing_support::TempFolder programs;
    // The answer has a space inside and a newline at its end; the path must come back with the
    // first and without the second.
    writeDialog (programs, "zenity", "echo '/music/irs/Hall 2.wav'; exit 0");
    DesktopFileChooser chooser (DesktopFileChooser::routesFor (""), programs.path ());
    ASSERT_TRUE (chooser.start (hallRequest ("/music/irs")));
    std::string path;
    ASSERT_EQ (pollToAnswer (chooser, path), Outcome::chosen);
    EXPECT_EQ (path, "/music/irs/Hall 2.wav");
    EXPECT_EQ (chooser.poll (path), Outcome::idle); // given once
    // The folder is passed with a slash added, /music/irs becoming /music/irs/, which zenity takes
    // as a folder to open and not as a file name to preselect.
    EXPECT_EQ (programs.readFile ("zenity.args"),
        "--file-selection\n--title=Load an impulse response\n--filename=/music/irs/\n"
        "--file-filter=Impulse responses | *.wav *.WAV *.w64 *.W64\n"
        "--file-filter=All files | *\n");
}

// Two ways to reach the last route: zenity is not in the search folder at all, or it is started
// and fails to show anything.
TEST (DesktopFileChooser, KdialogAsksWhenZenityIsMissingOrCannotShowItsDialog)
{
    const NoBus noBus;
    testing_support::TempFolder programs;
    writeDialog (programs, "kdialog", "echo /music/Plate.wav");
    DesktopFileChooser onlyKdialog (DesktopFileChooser::routesFor (""), programs.path ());
    ASSERT_TRUE (onlyKdialog.start (hallRequest ("/music")));
    std::string path;
    ASSERT_EQ (pollToAnswer (onlyKdialog, path), Outcome::chosen);
    EXPECT_EQ (path, "/music/Plate.wav");
    // Here the folder has no slash added, and the patterns come before the bar and the name after
    // it, the reverse of zenity's filter.
    EXPECT_EQ (programs.readFile ("kdialog.args"),
        "--title\nLoad an impulse response\n--attach\n" + std::to_string (0x2a00005)
            + "\n--getopenfilename\n/music\n*.wav *.WAV *.w64 *.W64|Impulse responses\n");

    // zenity that cannot open the display ends as a cancel does, but says
    // why: the next route asks.
    writeDialog (programs, "zenity", "echo 'Gtk-WARNING **: cannot open display: :99' >&2; exit 1");
    // The kdialog script from the first half is still in the folder, so both programs are found
    // now. Exit code 1 alone counts as a cancel, as the next test shows; the text on stderr is
    // what makes the chooser go on.
    DesktopFileChooser brokenZenity (DesktopFileChooser::routesFor (""), programs.path ());
    ASSERT_TRUE (brokenZenity.start (hallRequest ("/music")));
    ASSERT_EQ (pollToAnswer (brokenZenity, path), Outcome::chosen);
    EXPECT_EQ (path, "/music/Plate.wav");
}

// zenity exits with 1 and prints nothing, which is the user's own decision. Passing on to kdialog
// here would put a second dialog before someone who has just dismissed the first.
TEST (DesktopFileChooser, ACancelledDialogIsACancelAndNoOtherDialogOpens)
{
    const NoBus noBus;
    testing_support::TempFolder programs;
    writeDialog (programs, "zenity", "exit 1");
    writeDialog (programs, "kdialog", "echo /music/Plate.wav");
    DesktopFileChooser chooser (DesktopFileChooser::routesFor (""), programs.path ());
    ASSERT_TRUE (chooser.start (hallRequest ("")));
    std::string path;
    EXPECT_EQ (pollToAnswer (chooser, path), Outcome::cancelled);
    EXPECT_TRUE (path.empty ());
    // kdialog could have answered with a path, so the missing arguments file shows that it was not
    // run.
    EXPECT_FALSE (std::ifstream (programs.file ("kdialog.args")).good ());
    // Without a start folder zenity is given none.
    EXPECT_EQ (programs.readFile ("zenity.args").find ("--filename"), std::string::npos);
}

// The lack of a route shows in two ways: start returns false when nothing can be asked, while a
// failure after a program was started comes later, from poll, as noneLeft.
TEST (DesktopFileChooser, NoRouteLeftMeansTheCallersOwnBrowser)
{
    const NoBus noBus;
    testing_support::TempFolder emptyPath;
    DesktopFileChooser none (DesktopFileChooser::routesFor (""), emptyPath.path ());
    EXPECT_FALSE (none.start (hallRequest ("")));
    EXPECT_FALSE (none.isOpen ());

    // No display to show a dialog on: no program is asked.
    {
        testing_support::TempFolder asked;
        writeDialog (asked, "zenity", "echo /music/Plate.wav");
        // Hides the display set by NoBus for this block alone; the choosers after it need the
        // display again.
        ScopedVariable noDisplay ("DISPLAY", nullptr);
        DesktopFileChooser noScreen (DesktopFileChooser::routesFor (""), asked.path ());
        EXPECT_FALSE (noScreen.start (hallRequest ("")));
        EXPECT_FALSE (std::ifstream (asked.file ("zenity.args")).good ());
    }

    testing_support::TempFolder programs;
    writeDialog (programs, "zenity", "echo /music/Plate.wav");
    // zenity is present and would answer, so the refusal comes from the empty list of routes.
    DesktopFileChooser panelOnly (DesktopFileChooser::routesFor ("panel"), programs.path ());
    EXPECT_FALSE (panelOnly.start (hallRequest ("")));

    // Every program fails before a dialog shows: given once as noneLeft.
    writeDialog (programs, "zenity", "exit 255");
    writeDialog (programs, "kdialog", "exit 254");
    // start succeeds because zenity can be launched; that both programs fail is known only once
    // their exit codes, 255 and 254, have been polled. Neither is the 1 that means a cancel.
    DesktopFileChooser failing (DesktopFileChooser::routesFor (""), programs.path ());
    ASSERT_TRUE (failing.start (hallRequest ("")));
    std::string path;
    EXPECT_EQ (pollToAnswer (failing, path), Outcome::noneLeft);
    EXPECT_EQ (failing.poll (path), Outcome::idle);
}

// The script writes its shell's process id and then replaces the shell by sleep through exec. The
// id in the file is thus that of the running dialog itself, with no child left behind when it is
// ended.
TEST (DesktopFileChooser, CancelEndsTheOpenDialog)
{
    const NoBus noBus;
    testing_support::TempFolder programs;
    writeDialog (programs, "zenity", "echo $$ > '" + programs.file ("pid") + "'; exec sleep 30");
    DesktopFileChooser chooser (DesktopFileChooser::routesFor ("zenity"), programs.path ());
    ASSERT_TRUE (chooser.start (hallRequest ("")));
    std::string path;
    const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (20);
    // Waits until the script has written its id, so that the cancel meets a dialog that is really
    // running.
    while (programs.readFile ("pid").empty () && std::chrono::steady_clock::now () < limit)
    {
        EXPECT_EQ (chooser.poll (path), Outcome::waiting);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    // stoi stops at the newline that echo adds: "1234\n" gives 1234.
    const pid_t pid = std::stoi (programs.readFile ("pid"));
    ASSERT_EQ (chooser.route (), DesktopChooser::zenity);
    chooser.cancel ();
    // The chooser counts as closed at once, even if the process has yet to end.
    EXPECT_FALSE (chooser.isOpen ());
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now () < limit)
    {
        EXPECT_EQ (chooser.poll (path), Outcome::idle); // reaps it
        // Signal 0 is not delivered; the call just tells whether the process exists. A process
        // that has ended but has not been waited for still exists, so this turns true only after
        // the polls have reaped it.
        gone = kill (pid, 0) != 0;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_TRUE (gone);
}

// ---- The portal, on a bus of the test's own ----

// A session bus with no services to start (so no real portal is started),
// and the fake portal (fake_file_portal) on it.
class PortalBus
{
public:
    // Returns early when a step fails and leaves address empty, which is what isReady reports; the
    // tests then skip.
    PortalBus ()
    {
        const std::string daemon = os::ChildProcess::findProgram ("dbus-daemon");
        if (daemon.empty () || std::string_view (ZORVAN_FAKE_FILE_PORTAL).empty ())
            return;
        // With unix:dir the daemon makes a socket of its own naming in the temporary folder, so
        // the address is known only from what it prints. The own rule in the policy lets the fake
        // portal claim its name.
        folder.writeFile ("bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir="
                + folder.path ()
                + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // --nofork keeps the daemon as the direct child, so ending the child ends the bus;
        // --print-address=1 sends the address to standard output, where waitForLine reads it.
        if (!bus.start (daemon, { "--config-file=" + folder.file ("bus.conf"), "--nofork", "--print-address=1" }))
            return;
        // The variable is set only after the address has been read; choosers and the portal
        // started later find the bus through it.
        const std::string line = waitForLine (bus);
        if (!line.empty ())
            address.emplace ("DBUS_SESSION_BUS_ADDRESS", line.c_str ());
    }
    bool isReady () const { return address.has_value (); }

    // Starts the fake portal with its answer; false when it does not come up.
    bool startPortal (const std::string& answer)
    {
        // The portal takes the bus address from the environment, so this must follow a successful
        // constructor. It prints "ready" once it owns its name, hence a chooser started after this
        // cannot ask too early.
        return portal.start (ZORVAN_FAKE_FILE_PORTAL, { folder.file ("record"), answer }) && waitForLine (portal) == "ready";
    }
    // The portal adds to the record line by line while it runs, so a test waits for the line it
    // needs before it judges the rest.
    std::string record () const { return folder.readFile ("record"); }
    // Stops or resumes the portal as SIGSTOP and SIGCONT do to a hung one.
    void stopPortal (bool stop) { kill (portal.processId (), stop ? SIGSTOP : SIGCONT); }

private:
    // Waits for a newline, the child's end or the limit, and returns the text before the newline:
    // "ready\n" gives "ready". Without a newline it returns all output so far, which is empty for
    // a child that printed nothing.
    static std::string waitForLine (os::ChildProcess& child)
    {
        const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (20);
        while (child.output ().find ('\n') == std::string::npos && std::chrono::steady_clock::now () < limit
            && child.poll () == os::ChildProcess::State::running)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return child.output ().substr (0, child.output ().find ('\n'));
    }

    // Declared first and so destroyed last: the socket, the bus configuration and the record are
    // in it while both processes run.
    testing_support::TempFolder folder;
    os::ChildProcess bus; // declared before the portal: the portal ends first
    // Holds a value only once the bus runs. It is destroyed before bus, so the variable stops
    // naming the bus before the bus ends.
    std::optional<ScopedVariable> address;
    os::ChildProcess portal;
};

TEST (DesktopFileChooser, ThePortalIsAskedFirstAndItsAnswerTaken)
{
    PortalBus bus;
    if (!bus.isReady ())
        GTEST_SKIP () << "no dbus-daemon to run a session bus on";
    ScopedVariable display ("DISPLAY", ":99");
    ASSERT_TRUE (bus.startPortal ("file:///music/irs/Hall%202.wav"));
    testing_support::TempFolder programs;
    // zenity is ready to give a different path, so both the path and the missing arguments file
    // show that the portal alone was asked.
    writeDialog (programs, "zenity", "echo /music/Plate.wav");
    DesktopFileChooser chooser (DesktopFileChooser::routesFor (""), programs.path ());
    ASSERT_TRUE (chooser.start (hallRequest ("/music/irs")));
    EXPECT_EQ (chooser.route (), DesktopChooser::portal);
    std::string path;
    ASSERT_EQ (pollToAnswer (chooser, path), Outcome::chosen);
    EXPECT_EQ (path, "/music/irs/Hall 2.wav");
    EXPECT_FALSE (std::ifstream (programs.file ("zenity.args")).good ());
    EXPECT_EQ (bus.record (),
        "parent=x11:2a00005\ntitle=Load an impulse response\nmodal=true\nmultiple=false\n"
        "filters=Impulse responses: *.wav *.WAV *.w64 *.W64; All files: *\nfolder=/music/irs\n");
}

// A portal that answers with an error is passed over at once, without waiting for the time limit.
TEST (DesktopFileChooser, APortalWithoutAChooserPassesToTheNextRoute)
{
    PortalBus bus;
    if (!bus.isReady ())
        GTEST_SKIP () << "no dbus-daemon to run a session bus on";
    ScopedVariable display ("DISPLAY", ":99");
    ASSERT_TRUE (bus.startPortal ("refuse"));
    testing_support::TempFolder programs;
    writeDialog (programs, "zenity", "echo /music/Plate.wav");
    DesktopFileChooser chooser (DesktopFileChooser::routesFor (""), programs.path ());
    ASSERT_TRUE (chooser.start (hallRequest ("")));
    std::string path;
    ASSERT_EQ (pollToAnswer (chooser, path), Outcome::chosen);
    EXPECT_EQ (path, "/music/Plate.wav");
    EXPECT_EQ (chooser.takeGiveUpNotice (), ""); // it answered: nothing was given up
    // The part after the colon is the error text the fake portal sends for "refuse".
    EXPECT_EQ (chooser.portalFailure (), "the portal's file chooser: no file chooser behind the portal");

    // A bus without any portal: the same.
    PortalBus empty;
    // No startPortal follows, so nobody owns the portal's name on this bus and the call fails
    // there. The wording of that error belongs to the bus, so the test looks only for the service
    // name in it.
    ASSERT_TRUE (empty.isReady ());
    DesktopFileChooser again (DesktopFileChooser::routesFor (""), programs.path ());
    ASSERT_TRUE (again.start (hallRequest ("")));
    ASSERT_EQ (pollToAnswer (again, path), Outcome::chosen);
    EXPECT_EQ (path, "/music/Plate.wav");
    EXPECT_NE (again.portalFailure ().find ("org.freedesktop.portal.Desktop"), std::string::npos) << again.portalFailure ();
}

TEST (DesktopFileChooser, APortalDialogCancelledByTheUserOrClosedByUs)
{
    PortalBus bus;
    if (!bus.isReady ())
        GTEST_SKIP () << "no dbus-daemon to run a session bus on";
    ASSERT_TRUE (bus.startPortal ("cancel"));
    // The portal is the sole route and the search path is empty, so no program can answer in its
    // place.
    DesktopFileChooser chooser (DesktopFileChooser::routesFor ("portal"), "");
    ASSERT_TRUE (chooser.start (hallRequest ("")));
    std::string path;
    EXPECT_EQ (pollToAnswer (chooser, path), Outcome::cancelled);

    // A second bus, whose address replaces the first one's in the environment while it lives.
    PortalBus waiting;
    ASSERT_TRUE (waiting.startPortal ("wait"));
    DesktopFileChooser open (DesktopFileChooser::routesFor ("portal"), "");
    ASSERT_TRUE (open.start (hallRequest ("")));
    const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (20);
    // The title in the record proves that the question has arrived, so the cancel below acts on a
    // request the portal knows.
    while (waiting.record ().find ("title=") == std::string::npos && std::chrono::steady_clock::now () < limit)
    {
        EXPECT_EQ (open.poll (path), Outcome::waiting);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    open.cancel ();
    // The chooser is not polled here: cancel alone must get the Close to the portal.
    while (waiting.record ().find ("closed=") == std::string::npos && std::chrono::steady_clock::now () < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_NE (waiting.record ().find ("closed=/org/freedesktop/portal/desktop/request/"), std::string::npos);
    // A cancel by the caller gives idle, not the cancelled outcome that a user's cancel gives.
    EXPECT_EQ (open.poll (path), Outcome::idle);
}

TEST (DesktopFileChooser, AStoppedPortalIsGivenUpForTheNextRouteAndItsLateAnswerIgnored)
{
    PortalBus bus;
    if (!bus.isReady ())
        GTEST_SKIP () << "no dbus-daemon to run a session bus on";
    ScopedVariable display ("DISPLAY", ":99");
    ASSERT_TRUE (bus.startPortal ("file:///music/irs/Late.wav"));
    // A stopped process keeps its name on the bus, so the call brings neither an answer nor an
    // error, and only the time limit can end the wait.
    bus.stopPortal (true);
    testing_support::TempFolder programs;
    // The pause keeps zenity's dialog open for a while, so the loop below can see the change of
    // route while poll still says waiting.
    writeDialog (programs, "zenity", "sleep 0.3; echo /music/Plate.wav");
    // The last argument is how long the portal may stay silent; 300 ms shows up in the notice as
    // 0.3 s.
    DesktopFileChooser chooser (DesktopFileChooser::routesFor (""), programs.path (), std::chrono::milliseconds (300));
    ASSERT_TRUE (chooser.start (hallRequest ("/music/irs")));
    EXPECT_EQ (chooser.route (), DesktopChooser::portal);
    std::string path;
    const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (20); // a hang, not a speed
    while (chooser.route () == DesktopChooser::portal && std::chrono::steady_clock::now () < limit)
    {
        EXPECT_EQ (chooser.poll (path), Outcome::waiting);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_EQ (chooser.route (), DesktopChooser::zenity);
    EXPECT_EQ (chooser.takeGiveUpNotice (), "the desktop portal did not answer in 0.3 s")
        << "the portal's request failed: " << chooser.portalFailure ();
    EXPECT_EQ (chooser.takeGiveUpNotice (), ""); // said once
    ASSERT_EQ (pollToAnswer (chooser, path), Outcome::chosen);
    EXPECT_EQ (path, "/music/Plate.wav");

    // The portal resumes: it takes the old question and is told to close
    // its dialog; its answer reaches nobody.
    bus.stopPortal (false);
    while (bus.record ().find ("closed=") == std::string::npos && std::chrono::steady_clock::now () < limit)
    {
        // zenity's answer has been taken already, so Late.wav must not come out as a second
        // result.
        EXPECT_EQ (chooser.poll (path), Outcome::idle);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_NE (bus.record ().find ("title=Load an impulse response"), std::string::npos);
    EXPECT_NE (bus.record ().find ("closed=/org/freedesktop/portal/desktop/request/"), std::string::npos);
    // Another 20 polls 5 ms apart, about 100 ms, give a late answer time to arrive and be ignored.
    for (int k = 0; k < 20; ++k)
    {
        EXPECT_EQ (chooser.poll (path), Outcome::idle);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

TEST (DesktopFileChooser, APortalThatTakesTheQuestionLateHasItsDialogClosedWhenItDoesAfterTheChooserWent)
{
    // xdg-desktop-portal with its backend stopped: the question is taken
    // only once the backend answers, a Close sent before is dropped, and
    // the first one after is refused (the resumed backend has not yet set
    // up its dialog).
    PortalBus bus;
    if (!bus.isReady ())
        GTEST_SKIP () << "no dbus-daemon to run a session bus on";
    ScopedVariable display ("DISPLAY", ":99");
    // The portal answers after 2500 ms but is given up after 300 ms, so zenity has answered and
    // the chooser is gone well before the request is taken.
    ASSERT_TRUE (bus.startPortal ("late:2500"));
    testing_support::TempFolder programs;
    writeDialog (programs, "zenity", "echo /music/Plate.wav");
    // Declared outside the block so that the abandoned requests outlive the chooser.
    std::vector<std::unique_ptr<gui::PortalFileRequest>> kept;
    {
        DesktopFileChooser chooser (DesktopFileChooser::routesFor (""), programs.path (), std::chrono::milliseconds (300));
        ASSERT_TRUE (chooser.start (hallRequest ("")));
        std::string path;
        ASSERT_EQ (pollToAnswer (chooser, path), Outcome::chosen);
        EXPECT_EQ (path, "/music/Plate.wav");
        kept = chooser.takeAbandoned ();
    }
    const auto limit = std::chrono::steady_clock::now () + std::chrono::seconds (20); // a hang, not a speed
    // Nothing is polled in this loop: the requests must close the dialog without any help from the
    // chooser or the test.
    while (bus.record ().find ("closed=") == std::string::npos && std::chrono::steady_clock::now () < limit)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    // The fake refuses one Close and accepts the next, so finding both lines shows that the Close
    // was sent again after the refusal.
    EXPECT_NE (bus.record ().find ("refused=/org/freedesktop/portal/desktop/request/"), std::string::npos) << bus.record ();
    EXPECT_NE (bus.record ().find ("closed=/org/freedesktop/portal/desktop/request/"), std::string::npos) << bus.record ();
    for (const std::unique_ptr<gui::PortalFileRequest>& request : kept)
    {
        // The record shows what the portal saw; this checks that the request itself also comes to
        // its end, within the same 20 seconds.
        while (!request->hasEnded () && std::chrono::steady_clock::now () < limit)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_TRUE (request->hasEnded ());
    }
}

} // namespace desktop_file_chooser_test
