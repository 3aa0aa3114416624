// The bundle and the VST module installed for every user, as a
// distribution installs them (root's folders 555, files 444), used by an
// unprivileged user with a fresh home: a file chosen through the LV2 file
// property plays and lands in that user's folder; the VST module's library
// moves to the user's folder on first use, where an import lands and then
// plays; the installed files stay byte for byte as they were, modes too.
// Then the layout a package installs (code under lib/<format>/, the factory
// library once under share/zorvan/, the tools in bin/): one library for the
// user, whatever the format, made on first use, into which zorvan-import
// writes without being told where.
// Run as root, the user's part runs as nobody (setpriv); run as any other
// user, as that user (the installed tree is read-only to it all the same).
// Skipped, saying why, where neither can be had.
#include "tests/lv2/Lv2TestSupport.h"
#include "tests/plugin/ImportTestSupport.h"

#include <filesystem>
#include <initializer_list>

#include <sys/stat.h>
#include <unistd.h>

namespace lv2_read_only_install_test
{

using namespace lv2_testing;
using import_testing::runProgram;
using import_testing::RunResult;
namespace fs = std::filesystem;

constexpr int32_t rate = 48000;
constexpr int32_t block = 256;
constexpr uid_t nobody = 65534;
constexpr const char* innerVariable = "ZORVAN_READ_ONLY_WORK"; // the work folder, for the user's part

// What both tests' work folders hold, for the outer and the user's part:
// the response, the input and the renders.
struct WorkFolder
{
    explicit WorkFolder (std::string root)
        : work (std::move (root))
    {
    }
    std::string work;
    std::string response () const { return work + "/irs/Hall.wav"; }
    std::string input () const { return work + "/out/input.wav"; }
    std::string out (const std::string& name) const { return work + "/out/" + name; }

    // The folder, readable by all, with irs/, out/ (writable by all: the
    // user's part writes there) and the install's folders below it.
    void make (std::initializer_list<const char*> installFolders) const
    {
        fs::permissions (work, fs::perms (0755));
        for (const char* folder : { "/irs", "/out" })
            fs::create_directories (work + folder);
        for (const char* folder : installFolders)
            fs::create_directories (work + folder);
        fs::permissions (out (""), fs::perms (0777));
    }
};

// The work folder's layout, shared by both parts.
struct Layout : WorkFolder
{
    using WorkFolder::WorkFolder;
    std::string system () const { return work + "/system"; }
    std::string bundle () const { return work + "/system/lib/lv2/zorvan.lv2/"; }
    std::string vstFolder () const { return work + "/system/lib/vst/"; }
    std::string bin (const char* name) const { return work + "/bin/" + name; }
    std::string lv2DataHome () const { return work + "/home-lv2/data"; }
    std::string vstDataHome () const { return work + "/home-vst/data"; }
};

Channels impulses ()
{
    Channels input (2, std::vector<float> (48000, 0.0f));
    input[0][36000] = 1.0f;
    input[1][42000] = 1.0f;
    return input;
}

// The file chosen in the first block of a free-wheeling render.
Channels renderChoosing (LilvTestHost& lv2, const std::string& file)
{
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, block);
    EXPECT_NE (instance, nullptr);
    if (instance == nullptr)
        return {};
    instance->activate ();
    return renderLv2 (*instance, impulses (), host::BlockPattern::fixed (block),
        [&] (int32_t n, LilvTestInstance& plugin, std::vector<MidiAt>&)
        {
            if (n == 0)
                plugin.setProperty (fileSet (file));
        });
}

// Every entry under folder: its kind, mode bits and bytes.
std::map<std::string, std::string> snapshot (const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator (folder))
    {
        const std::string mode = std::to_string (static_cast<int> (entry.symlink_status ().permissions ()));
        const std::string name = fs::relative (entry.path (), folder).string ();
        entries[name] = entry.is_directory () ? "folder " + mode : "file " + mode + " " + readText (entry.path ().string ());
    }
    return entries;
}

void setModes (const fs::path& folder, fs::perms folders, fs::perms files)
{
    std::vector<fs::path> found { folder };
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator (folder))
        found.push_back (entry.path ());
    for (auto path = found.rbegin (); path != found.rend (); ++path)
        fs::permissions (*path, fs::is_directory (*path) ? folders : files);
}

// The response the user's part imports and the input it renders.
void writeResponseAndInput (const WorkFolder& folder)
{
    host::writeWaveFile (folder.response (),
        { import_testing::roomResponse (51, rate, 0.1, 5, 0.8), import_testing::roomResponse (52, rate, 0.1, 8, -0.6) }, rate,
        host::SampleFormat::float32);
    writeInput (folder.input (), impulses (), rate);
}

constexpr const char* setpriv = "/usr/bin/setpriv"; // util-linux's: the user's part run as nobody by root

// Test testName of the copied test program tests, run as the unprivileged
// user (nobody through setpriv when run as root, else this user) with the
// environment given; its output in the folder's out/.
RunResult runUsersPart (
    const WorkFolder& folder, const std::string& tests, const std::string& testName, std::vector<std::string> environment)
{
    const bool asRoot = ::geteuid () == 0;
    std::vector<std::string> arguments;
    if (asRoot)
        arguments = { "--reuid=65534", "--regid=65534", "--clear-groups", tests };
    arguments.push_back ("--gtest_filter=Lv2ReadOnlyInstall." + testName);
    // The one test the filter names, whatever shard runs the outer one.
    environment.insert (environment.end (), { "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0" });
    return runProgram (asRoot ? std::string (setpriv) : tests, arguments, folder.out (""), "inner", environment);
}

// Whether the user's part ran its one test, and it passed.
testing::AssertionResult passedAlone (const RunResult& run)
{
    if (run.exitCode != 0 || run.out.find ("[  PASSED  ] 1 test") == std::string::npos)
        return testing::AssertionFailure () << "the user's part, exit code " << run.exitCode << ":\n" << run.out << run.err;
    return testing::AssertionSuccess ();
}

// Why the user's part cannot run here, or null: as root it needs setpriv.
const char* noUnprivilegedUser ()
{
    if (::geteuid () == 0 && ::access (setpriv, X_OK) != 0)
        return "run as root without setpriv (util-linux): no unprivileged user to run the user's part as";
    return nullptr;
}

// The installed tree made removable again, however the test ends.
struct InstallReopened
{
    std::string folder;
    ~InstallReopened () { setModes (folder, fs::perms (0755), fs::perms (0644)); }
};

// The programs the user's part runs, copied into the layout's bin folder.
template <typename InstallLayout> void copyPrograms (const InstallLayout& layout)
{
    for (const auto& [from, name] : std::vector<std::pair<std::string, std::string>> { { "/proc/self/exe", "lv2_tests" },
             { ZORVAN_RENDER_PATH, "zorvan-render" }, { ZORVAN_IMPORT_PATH, "zorvan-import" } })
    {
        fs::copy_file (from, layout.bin (name.c_str ()));
        fs::permissions (layout.bin (name.c_str ()), fs::perms (0755));
    }
}

// The user's part, run by the outer test as the unprivileged user.
TEST (Lv2ReadOnlyInstall, theUsersPart)
{
    const char* work = std::getenv (innerVariable);
    if (work == nullptr)
        GTEST_SKIP () << "run by aSystemWideInstallGivesEachUserTheirOwnLibrary as the unprivileged user";
    const Layout layout (work);
    // The LV2 bundle: a chosen file.
    ::setenv ("XDG_DATA_HOME", layout.lv2DataHome ().c_str (), 1);
    {
        LilvTestHost lv2 (layout.bundle ());
        const Channels chosen = renderChoosing (lv2, layout.response ());
        ASSERT_EQ (chosen.size (), 2u);
        writeInput (layout.out ("lv2-chosen.wav"), chosen, rate);
        std::string lines;
        for (const std::string& line : lv2.logLines ())
            lines += line;
        std::ofstream (layout.out ("lv2.log")) << lines;
    }
    // The VST module: its first use, an import into the user's folder, a
    // render of the imported program.
    const std::vector<std::string> environment { "XDG_DATA_HOME=" + layout.vstDataHome () };
    const std::string module = layout.vstFolder () + "zorvan.so";
    RunResult run = runProgram (layout.bin ("zorvan-render"),
        { "--plugin", module, "--signal", "impulse", "--seconds", "0.1", "--quiet", layout.out ("vst-first.wav") },
        layout.out (""), "vst-first", environment);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    run = runProgram (layout.bin ("zorvan-import"), { "--library", layout.vstDataHome () + "/zorvan", layout.response () },
        layout.out (""), "vst-import", environment);
    ASSERT_EQ (run.exitCode, 0) << run.err;
    ASSERT_NE (run.out.find ("location 6:"), std::string::npos) << run.out;
    run = runProgram (layout.bin ("zorvan-render"),
        { "--plugin", module, "--in", layout.input (), "--program", "6", "--tail", "0", "--quiet",
            layout.out ("vst-chosen.wav") },
        layout.out (""), "vst-chosen", environment);
    ASSERT_EQ (run.exitCode, 0) << run.err;
}

// Every entry under folder is the user's own: owned by uid, writable by it.
void expectUsersOwn (const std::string& folder, uid_t uid)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator (folder))
    {
        struct stat status = {};
        ASSERT_EQ (::lstat (entry.path ().c_str (), &status), 0);
        EXPECT_EQ (status.st_uid, uid) << entry.path ();
        EXPECT_NE (status.st_mode & S_IWUSR, 0u) << entry.path ();
    }
}

TEST (Lv2ReadOnlyInstall, aSystemWideInstallGivesEachUserTheirOwnLibrary)
{
    if (std::getenv (innerVariable) != nullptr)
        GTEST_SKIP () << "the user's part runs only theUsersPart";
    if (const char* why = noUnprivilegedUser ())
        GTEST_SKIP () << why;
    const bool asRoot = ::geteuid () == 0;

    testing_support::TempFolder temp;
    const Layout layout (temp.path ());
    layout.make ({ "/bin", "/home-lv2", "/home-vst", "/system/lib/lv2", "/system/lib/vst" });
    // The installed tree, as a package installs it.
    fs::copy (bundleFolder (), layout.bundle (), fs::copy_options::recursive);
    const fs::path moduleFolder = fs::path (ZORVAN_MODULE_PATH).parent_path ();
    for (const char* entry : { "zorvan.so", "ZORVAN2.XML", "ZORVAN.Z2S", "Zorvan" })
        fs::copy (moduleFolder / entry, layout.vstFolder () + entry, fs::copy_options::recursive);
    setModes (layout.system (), fs::perms (0555), fs::perms (0444));
    const InstallReopened reopen { layout.system () };
    const auto installed = snapshot (layout.system ());
    // The programs, the response and the input the user's part takes.
    copyPrograms (layout);
    writeResponseAndInput (layout);
    const uid_t user = asRoot ? nobody : ::geteuid ();
    for (const char* home : { "/home-lv2", "/home-vst" })
    {
        if (asRoot)
        {
            ASSERT_EQ (::chown ((layout.work + home).c_str (), nobody, nobody), 0);
        }
    }

    // The user's part.
    const RunResult inner = runUsersPart (layout, layout.bin ("lv2_tests"), "theUsersPart",
        { std::string (innerVariable) + "=" + layout.work, "HOME=" + layout.work + "/home-lv2" });
    ASSERT_TRUE (passedAlone (inner));

    // The LV2 bundle: the file played as in a writable install, and its copy
    // and program are the user's.
    DataHome home;
    LilvTestHost lv2 (bundleFolder ());
    const Channels wanted = renderChoosing (lv2, layout.response ());
    EXPECT_LE (largestDifference (readOutput (layout.out ("lv2-chosen.wav")), wanted), 1e-6);
    const std::string lv2User = layout.lv2DataHome () + "/zorvan/";
    // Tried, not kept: its copy in the user's auditions folder, no program listed.
    bool copied = false;
    for (const fs::directory_entry& entry : fs::directory_iterator (lv2User + "Zorvan/Vectors/Auditions"))
        copied = copied || (entry.path ().filename ().string ().rfind ("Hall-", 0) == 0 && readText (entry.path ().string ()) == readText (layout.response ()));
    EXPECT_TRUE (copied);
    EXPECT_FALSE (fs::exists (lv2User + "Zorvan/Programs/Hall.xml"));
    expectUsersOwn (lv2User, user);
    EXPECT_EQ (readText (layout.out ("lv2.log")).find ("refused"), std::string::npos) << readText (layout.out ("lv2.log"));

    // The VST module: its library moved to the user's folder, the import
    // there plays as the same import into a writable library does.
    const std::string vstUser = layout.vstDataHome () + "/zorvan/";
    EXPECT_TRUE (readText (vstUser + "ZORVAN2.XML") == readText ((moduleFolder / "ZORVAN2.XML").string ()));
    EXPECT_TRUE (readText (vstUser + "Zorvan/Vectors/Hall.wav") == readText (layout.response ()));
    expectUsersOwn (vstUser, user);
    const std::string writable = temp.file ("writable");
    fs::create_directories (writable);
    for (const char* entry : { "ZORVAN2.XML", "ZORVAN.Z2S", "Zorvan" })
        fs::copy (moduleFolder / entry, writable + "/" + entry, fs::copy_options::recursive);
    RunResult run = runProgram (ZORVAN_IMPORT_PATH, { "--library", writable, layout.response () }, temp.path (), "import");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    run = runProgram (ZORVAN_RENDER_PATH,
        { "--data", writable, "--in", layout.input (), "--program", "6", "--tail", "0", "--quiet", temp.file ("vst-wanted.wav") },
        temp.path (), "render");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_LE (largestDifference (readOutput (layout.out ("vst-chosen.wav")), readOutput (temp.file ("vst-wanted.wav"))), 1e-6);
    run = runProgram (ZORVAN_RENDER_PATH,
        { "--data", writable, "--in", layout.input (), "--program", "0", "--tail", "0", "--quiet", temp.file ("vst-start.wav") },
        temp.path (), "render-start");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_GT (largestDifference (readOutput (temp.file ("vst-wanted.wav")), readOutput (temp.file ("vst-start.wav"))), 0.01);

    // The installed files, byte for byte and mode for mode.
    EXPECT_TRUE (snapshot (layout.system ()) == installed);
}

// The package's layout under a prefix.
struct PackageLayout : WorkFolder
{
    using WorkFolder::WorkFolder;
    std::string prefix () const { return work + "/usr"; }
    std::string bundle () const { return work + "/usr/lib/lv2/zorvan.lv2/"; }
    std::string module () const { return work + "/usr/lib/lxvst/zorvan.so"; }
    std::string shared () const { return work + "/usr/share/zorvan/"; }
    std::string bin (const char* name) const { return work + "/usr/bin/" + name; }
    std::string home () const { return work + "/home"; }
    std::string userLibrary () const { return work + "/home/.local/share/zorvan/"; }
};
constexpr const char* packageVariable = "ZORVAN_PACKAGE_LAYOUT_WORK";

// The user's part, run by the outer test as the unprivileged user with a
// fresh home and no XDG variable: an import without --library, a render
// from the installed zorvan-render with its default module, the bundle
// playing the imported program after a MIDI program change.
TEST (Lv2ReadOnlyInstall, thePackagesUsersPart)
{
    const char* work = std::getenv (packageVariable);
    if (work == nullptr)
        GTEST_SKIP () << "run by aPackageGivesEachUserOneLibraryForEveryFormat as the unprivileged user";
    const PackageLayout layout (work);
    ::unsetenv ("XDG_DATA_HOME");
    RunResult run = runProgram (layout.bin ("zorvan-import"), { layout.response () }, layout.out (""), "import");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    std::ofstream (layout.out ("import.log")) << run.out;
    run = runProgram (layout.bin ("zorvan-render"),
        { "--in", layout.input (), "--program", "6", "--tail", "0", "--quiet", layout.out ("vst-6.wav") }, layout.out (""),
        "render");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    LilvTestHost lv2 (layout.bundle ());
    std::unique_ptr<LilvTestInstance> instance = lv2.instantiate (rate, block);
    ASSERT_NE (instance, nullptr);
    instance->activate ();
    const Channels played = renderLv2 (*instance, impulses (), host::BlockPattern::fixed (block),
        [] (int32_t n, LilvTestInstance&, std::vector<MidiAt>& midi)
        {
            if (n == 0)
                midi.push_back ({ 0, { 0xC0, 6 } });
        });
    writeInput (layout.out ("lv2-6.wav"), played, rate);
}

TEST (Lv2ReadOnlyInstall, aPackageGivesEachUserOneLibraryForEveryFormat)
{
    if (std::getenv (innerVariable) != nullptr || std::getenv (packageVariable) != nullptr)
        GTEST_SKIP () << "the user's part runs only its own test";
    if (const char* why = noUnprivilegedUser ())
        GTEST_SKIP () << why;
    const bool asRoot = ::geteuid () == 0;

    testing_support::TempFolder temp;
    const PackageLayout layout (temp.path ());
    layout.make ({ "/home", "/usr/bin", "/usr/lib/lxvst", "/usr/lib/lv2/zorvan.lv2", "/usr/share/zorvan" });
    // As the package installs it: the bundle without its factory folder,
    // the factory library and skin once, as shared data.
    for (const fs::directory_entry& entry : fs::directory_iterator (bundleFolder ()))
        if (entry.path ().filename () != "factory")
            fs::copy (entry.path (), layout.bundle () + entry.path ().filename ().string (), fs::copy_options::recursive);
    const fs::path moduleFolder = fs::path (ZORVAN_MODULE_PATH).parent_path ();
    fs::copy_file (ZORVAN_MODULE_PATH, layout.module ());
    for (const char* entry : { "ZORVAN2.XML", "ZORVAN.Z2S", "Zorvan" })
        fs::copy (moduleFolder / entry, layout.shared () + entry, fs::copy_options::recursive);
    copyPrograms (layout);
    setModes (layout.prefix (), fs::perms (0555), fs::perms (0555));
    const InstallReopened reopen { layout.prefix () };
    const auto installed = snapshot (layout.prefix ());
    writeResponseAndInput (layout);
    const uid_t user = asRoot ? nobody : ::geteuid ();
    if (asRoot)
    {
        ASSERT_EQ (::chown (layout.home ().c_str (), nobody, nobody), 0);
    }

    const RunResult inner = runUsersPart (layout, layout.bin ("lv2_tests"), "thePackagesUsersPart",
        { std::string (packageVariable) + "=" + layout.work, "HOME=" + layout.home () });
    ASSERT_TRUE (passedAlone (inner));

    // The import went into the user's one library, and said so.
    const std::string report = readText (layout.out ("import.log"));
    EXPECT_EQ (report.rfind ("library: " + layout.userLibrary () + " (", 0), 0u) << report;
    EXPECT_NE (report.find ("location 6:"), std::string::npos) << report;
    EXPECT_TRUE (readText (layout.userLibrary () + "ZORVAN2.XML") == readText (layout.shared () + "ZORVAN2.XML"));
    EXPECT_TRUE (readText (layout.userLibrary () + "Zorvan/Vectors/Hall.wav") == readText (layout.response ()));
    expectUsersOwn (layout.userLibrary (), user);

    // The VST module plays it as the same import into a writable library
    // does, and the bundle plays it too.
    const std::string writable = temp.file ("writable");
    fs::create_directories (writable);
    for (const char* entry : { "ZORVAN2.XML", "ZORVAN.Z2S", "Zorvan" })
        fs::copy (moduleFolder / entry, writable + "/" + entry, fs::copy_options::recursive);
    RunResult run = runProgram (ZORVAN_IMPORT_PATH, { "--library", writable, layout.response () }, temp.path (), "import");
    ASSERT_EQ (run.exitCode, 0) << run.err;
    const auto renderOf = [&] (const char* program, const std::string& name)
    {
        const RunResult made = runProgram (ZORVAN_RENDER_PATH,
            { "--data", writable, "--in", layout.input (), "--program", program, "--tail", "0", "--quiet", temp.file (name) },
            temp.path (), name);
        EXPECT_EQ (made.exitCode, 0) << made.err;
        return readOutput (temp.file (name));
    };
    const Channels wanted = renderOf ("6", "vst-wanted.wav");
    EXPECT_LE (largestDifference (readOutput (layout.out ("vst-6.wav")), wanted), 1e-6);
    EXPECT_LE (largestDifference (readOutput (layout.out ("lv2-6.wav")), wanted), 1e-5);
    EXPECT_GT (largestDifference (wanted, renderOf ("0", "vst-start.wav")), 0.01);

    // Nothing installed changed.
    EXPECT_TRUE (snapshot (layout.prefix ()) == installed);
}

} // namespace lv2_read_only_install_test
