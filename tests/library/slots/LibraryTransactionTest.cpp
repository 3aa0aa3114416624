// One write into a library as every writer makes it: names chosen only
// where nothing stands (never opening a pipe or a device), new files that
// never replace another, a writer that dies (a child process ending in the
// middle, as SIGKILL ends one) undone by the next one, abandoned temporary
// files removed while one still written stays, and a rollback that removes
// only what the writer made.
#include "library/slots/LibraryTransaction.h"

#include "platform/os/OsFileEntries.h"
#include "platform/os/OsFileNames.h"
#include "platform/os/OsFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace library_transaction_test
{

// A library: programs P.xml and Q.z2p, a list of P.xml and R.xml (whose
// file is gone), a response copy V.wav.
struct Library
{
    testing_support::TempFolder temp;
    Text programs = Text (temp.file ("lib/Programs/").c_str ());
    Text vectors = Text (temp.file ("lib/Vectors/").c_str ());
    Text listPath = Text (temp.file ("lib/Setups/List.xml").c_str ());

    Library ()
    {
        for (const char* folder : { "lib/Programs", "lib/Vectors", "lib/Setups" })
            std::filesystem::create_directories (temp.file (folder));
        temp.writeFile ("lib/Programs/P.xml", "<PROGRAM> p </PROGRAM>");
        temp.writeFile ("lib/Programs/Q.z2p", "a package");
        temp.writeFile ("lib/Vectors/V.wav", "the copy of V");
        // The entry numbered 1 names R.xml, which is not on disk, so that a name can be taken by
        // the list alone.
        temp.writeFile ("lib/Setups/List.xml",
            "<SETUP>\r\n  <PROGRAM>\r\n    <SEQUENCE> 0 </SEQUENCE>\r\n    <FILENAME> P.xml </FILENAME>\r\n  </PROGRAM>\r\n"
            "  <PROGRAM>\r\n    <SEQUENCE> 1 </SEQUENCE>\r\n    <FILENAME> R.xml </FILENAME>\r\n  </PROGRAM>\r\n</SETUP>\r\n");
    }

    std::vector<Text> folders () const { return { programs, vectors }; }

    // Every entry below the library: files with their bytes, anything else by its kind.
    std::map<std::string, std::string> snapshot () const
    {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator (temp.file ("lib")))
        {
            const std::string name = std::filesystem::relative (entry.path (), temp.file ("lib")).string ();
            // The link is asked for first, since is_regular_file and is_directory follow links and
            // would report the target. Anything that is neither file nor folder is named by kind
            // and not read, as reading a pipe could block.
            entries[name] = entry.is_symlink () ? "(link)"
                : entry.is_regular_file ()      ? temp.readFile ("lib/" + name)
                : entry.is_directory ()         ? "(folder)"
                                                : "(other)";
        }
        return entries;
    }

    // Runs the writer in a child process that ends without a word when the
    // writer returns, as a writer killed there ends: no destructor runs.
    template <typename Writer> void dieWriting (Writer writer) const
    {
        const pid_t child = ::fork ();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // Objects local to the writer are destroyed if it returns, so the writers below call
            // ::_exit themselves while their transaction is still open; no rollback runs then.
            writer ();
            ::_exit (0);
        }
        int status = 0;
        // Waiting for the end of the child means its descriptors are closed, and the locks on them
        // gone, before the test goes on.
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }
};

TEST (LibraryTransaction, ANameIsFreeOnlyWhereNothingStandsAndAFileOfEqualBytesIsFound)
{
    Library lib;
    // Opening a pipe for reading blocks until somebody writes, so a name search that opened it
    // would hang the test.
    ASSERT_EQ (::mkfifo (lib.temp.file ("lib/Vectors/Pipe.wav").c_str (), 0644), 0);
    std::filesystem::create_directories (lib.temp.file ("lib/Vectors/Folder.wav"));
    // Reading /dev/zero never comes to an end, so comparing bytes through this link would not
    // finish.
    std::filesystem::create_symlink ("/dev/zero", lib.temp.file ("lib/Vectors/Device.wav"));
    // Differs from the wanted Same.wav in case alone; the result has equalFile set and the name as
    // it was wanted, not as it stands on disk.
    lib.temp.writeFile ("lib/Vectors/same.WAV", "these bytes");
    lib.temp.writeFile ("lib/Vectors/Other.wav", "other bytes");
    const std::string sameBytes = "these bytes";
    using Use = LibraryTransaction::NameUse;
    // One question to freeName with its expected answer. name and equalFile are the expected
    // values, and bytes is null where no content is offered to compare.
    struct Case
    {
        const char* what;
        Text folder;
        const char* wanted;
        Use use;
        const std::string* bytes;
        const char* name;
        bool equalFile;
    };
    // A taken name gets a number before its extension, beginning with 2: Other.wav becomes
    // Other-2.wav. For a program the stem decides, not the full name, so Q.xml is refused because
    // of Q.z2p, and R.xml because the list names it. For a plain file in the vector folder the
    // list does not count, and R.xml is free.
    const Case cases[] = {
        { "nothing there", lib.vectors, "New.wav", Use::file, &sameBytes, "New.wav", false },
        { "a pipe (never opened)", lib.vectors, "Pipe.wav", Use::file, &sameBytes, "Pipe-2.wav", false },
        { "a folder", lib.vectors, "Folder.wav", Use::file, &sameBytes, "Folder-2.wav", false },
        { "a link to a device", lib.vectors, "Device.wav", Use::file, &sameBytes, "Device-2.wav", false },
        { "equal bytes under another case", lib.vectors, "Same.wav", Use::file, &sameBytes, "Same.wav", true },
        { "other bytes", lib.vectors, "Other.wav", Use::file, &sameBytes, "Other-2.wav", false },
        { "a program file of the stem", lib.programs, "P.xml", Use::program, nullptr, "P-2.xml", false },
        { "a package of the stem", lib.programs, "Q.xml", Use::program, nullptr, "Q-2.xml", false },
        { "a list entry of the stem, its file gone", lib.programs, "R.xml", Use::program, nullptr, "R-2.xml", false },
        { "a list entry's stem is no file's", lib.vectors, "R.xml", Use::file, nullptr, "R.xml", false },
    };
    const LibraryTransaction writing (lib.listPath, lib.folders ());
    ASSERT_TRUE (writing.isOpen ()) << writing.failure ().toStdString ();
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::optional<LibraryTransaction::FreeName> free = writing.freeName (c.folder, Text (c.wanted), c.use, c.bytes);
        ASSERT_TRUE (free.has_value ());
        EXPECT_EQ (free->name.toStdString (), c.name);
        EXPECT_EQ (free->equalFile, c.equalFile);
    }
}

// The name must leave room for its number. 247 letters and ".wav" take 251 bytes, and "-999"
// brings them to 255. Where the cut at 247 leaves " ." at the end of a stem, as after 245 letters,
// those two go as well and 245 stay.
TEST (LibraryTransaction, ANameIsShortenedToFitTheDiskWithItsNumberedVariants)
{
    const auto fitted
        = [] (const std::string& name) { return LibraryTransaction::fittedFileName (Text (name.c_str ())).toStdString (); };
    EXPECT_EQ (fitted ("Hall.wav"), "Hall.wav");
    EXPECT_EQ (fitted (std::string (247, 'a') + ".wav"), std::string (247, 'a') + ".wav"); // 251 bytes and "-999"
    EXPECT_EQ (fitted (std::string (300, 'a') + ".xml"), std::string (247, 'a') + ".xml");
    // A Latin-1 letter from 128 on takes two bytes on disk.
    EXPECT_EQ (fitted (std::string (200, '\xE9') + ".wav"), std::string (123, '\xE9') + ".wav");
    // Blanks and dots the cut leaves at the stem's end go.
    EXPECT_EQ (fitted (std::string (245, 'a') + " ." + std::string (10, 'b') + ".wav"), std::string (245, 'a') + ".wav");
    // An "extension" too long to be one is cut as the stem.
    EXPECT_EQ (fitted (std::string (10, 'a') + "." + std::string (290, 'b')).size (), 251u);
    // Checked in the bytes used on disk: 123 letters of two bytes and ".wav" make 250, and 254
    // with the number; one letter more would need 256.
    for (const std::string& name : { fitted (std::string (300, 'a') + ".xml"), fitted (std::string (200, '\xE9') + ".wav") })
        EXPECT_LE (os::latin1ToUtf8 (name).size () + 4, LibraryTransaction::longestFileNameBytes);
}

TEST (LibraryTransaction, ANewFileNeverReplacesWhatStandsAtItsNameAndARollbackRemovesOnlyWhatItMade)
{
    Library lib;
    const auto before = lib.snapshot ();
    {
        LibraryTransaction writing (lib.listPath, lib.folders ());
        ASSERT_TRUE (writing.isOpen ());
        // V.wav already stands there. nameTaken gives the reason for the refusal, and the bytes on
        // disk must still be the old ones.
        const LibraryTransaction::MadeFile taken = writing.createFile (lib.vectors, Text ("V.wav"), "new bytes");
        EXPECT_FALSE (taken.done);
        EXPECT_TRUE (taken.nameTaken);
        EXPECT_EQ (lib.temp.readFile ("lib/Vectors/V.wav"), "the copy of V");

        EXPECT_TRUE (writing.createFile (lib.vectors, Text ("Mine.wav"), "mine").done);
        EXPECT_TRUE (writing.createFile (lib.programs, Text ("Mine.xml"), "<PROGRAM> mine </PROGRAM>").done);
        EXPECT_EQ (lib.temp.readFile ("lib/Vectors/Mine.wav"), "mine");
        // Another file put at one of its names (by a writer outside the
        // protocol) is not the one it made.
        lib.temp.writeFile ("lib/Programs/Other.xml", "someone else's");
        // A rename puts a different file, with another inode, at the name. Writing new bytes into
        // Mine.xml in place would have left the made file there and tested something else.
        std::filesystem::rename (lib.temp.file ("lib/Programs/Other.xml"), lib.temp.file ("lib/Programs/Mine.xml"));
    } // not done: rolled back
    // Mine.wav is missing from the expected entries, so it must be gone, along with any journal or
    // temporary file, because the snapshot also covers the list's folder.
    auto expected = before;
    expected["Programs/Mine.xml"] = "someone else's";
    EXPECT_EQ (lib.snapshot (), expected);
}

TEST (LibraryTransaction, AWriterThatDiedIsUndoneByTheNextUnlessItsEntryWasListed)
{
    // Died after its files, before its entry: they go.
    {
        Library lib;
        const auto before = lib.snapshot ();
        lib.dieWriting (
            [&]
            {
                LibraryTransaction writing (lib.listPath, lib.folders ());
                writing.createFile (lib.vectors, Text ("Dead.wav"), "response");
                writing.createFile (lib.programs, Text ("Dead.xml"), "<PROGRAM> dead </PROGRAM>");
                // A temporary file nobody holds any more, as a death in the middle of one leaves it.
                os::AtomicFileWriter unfinished;
                // Started but never committed: the temporary file stays behind, and the end of the
                // process closes its descriptor.
                unfinished.begin (lib.listPath.view (), writerTemporaryPrefix);
                unfinished.write ("<SETUP>", 7);
                ::_exit (0);
            });
        // Without this check the test would pass even if the child had left nothing to undo.
        EXPECT_NE (lib.snapshot (), before);
        {
            // Opening a transaction is enough to undo the dead writer's work; nothing is written
            // through it.
            const LibraryTransaction next (lib.listPath, lib.folders ());
            ASSERT_TRUE (next.isOpen ());
        }
        EXPECT_EQ (lib.snapshot (), before);
    }
    // Died after its entry was in: its files stay, its journal goes.
    {
        Library lib;
        lib.dieWriting (
            [&]
            {
                LibraryTransaction writing (lib.listPath, lib.folders ());
                writing.createFile (lib.vectors, Text ("Kept.wav"), "response");
                writing.createFile (lib.programs, Text ("Kept.xml"), "<PROGRAM> kept </PROGRAM>");
                // The entry noted and written to the list, the journal not yet removed.
                os::appendToFile ((lib.temp.file ("lib/Setups/") + LibraryTransaction::journalName).c_str (), "entry Kept.xml\n");
                // Together with the journal line above, the list entry marks the program as
                // complete, so its files are kept. The open transaction holds the lock this call
                // expects its caller to have.
                addProgramToListHoldingLock (lib.listPath, 0, { Text ("Kept.xml"), Text ("0") }, 2, ExistingEntry::refuse);
                ::_exit (0);
            });
        const LibraryTransaction next (lib.listPath, lib.folders ());
        const auto after = lib.snapshot ();
        EXPECT_EQ (after.count ("Programs/Kept.xml"), 1u);
        EXPECT_EQ (after.count ("Vectors/Kept.wav"), 1u);
        EXPECT_EQ (after.count (std::string ("Setups/") + LibraryTransaction::journalName), 0u);
        EXPECT_EQ (next.listed ().locations.size (), 3u);
    }
    // A file it made that is no longer the one it made (another put at its
    // name since), and one gone since: left, and said.
    {
        Library lib;
        lib.dieWriting (
            [&]
            {
                LibraryTransaction writing (lib.listPath, lib.folders ());
                writing.createFile (lib.programs, Text ("Replaced.xml"), "<PROGRAM> made </PROGRAM>");
                writing.createFile (lib.vectors, Text ("Gone.wav"), "response");
                ::_exit (0);
            });
        lib.temp.writeFile ("lib/Programs/Other.xml", "someone else's");
        std::filesystem::rename (lib.temp.file ("lib/Programs/Other.xml"), lib.temp.file ("lib/Programs/Replaced.xml"));
        std::filesystem::remove (lib.temp.file ("lib/Vectors/Gone.wav"));
        // Taken after the exchange, so it holds the foreign Replaced.xml and no Gone.wav; the
        // journal is the one entry left to disappear.
        auto expected = lib.snapshot ();
        expected.erase (std::string ("Setups/") + LibraryTransaction::journalName);
        const LibraryTransaction next (lib.listPath, lib.folders ());
        EXPECT_EQ (lib.snapshot (), expected);
        // One note for two changed files: Replaced.xml is reported, while the missing Gone.wav
        // adds none.
        ASSERT_EQ (next.leftoverNotes ().size (), 1u);
        EXPECT_NE (next.leftoverNotes ()[0].toStdString ().find ("Replaced.xml is no longer the file the writer that died made"),
            std::string::npos)
            << next.leftoverNotes ()[0].toStdString ();
    }
}

// A journal is the library's data: copied, shared, downloaded or planted
// with lines that name files elsewhere, it removes nothing outside the
// library's own folders, nothing of another library, and only a file that
// is still the one a writer made. Each case as the next writer meets it
// and as a plug-in's start does; the journal goes either way.
TEST (LibraryTransaction, AJournalRemovesNothingButTheFilesItsOwnLibrarysWriterMade)
{
    using Identity = os::FileIdentity;
    // Builds a journal line for one made file: the folder's device and inode, then the file's
    // device, inode, size and modification time, then its name. With true values in it, a line can
    // be refused only for what a case gets wrong on purpose.
    const auto fileLine = [] (const std::string& folder, const Identity& file, const std::string& name)
    {
        os::FolderIdentity at;
        os::folderIdentityOf (folder, at);
        return "new " + std::to_string (at.device) + " " + std::to_string (at.inode) + " " + std::to_string (file.device) + " "
            + std::to_string (file.inode) + " " + std::to_string (file.sizeBytes) + " " + std::to_string (file.modifiedNanos)
            + " " + name + "\n";
    };
    const auto identityOf = [] (const std::string& path)
    {
        Identity identity;
        os::identityOf (path, identity);
        return identity;
    };
    // journal is a function and not a text, because the identities it writes exist only after the
    // loop below has made the library and the outside file.
    struct Case
    {
        const char* what;
        // The journal's text, from the library and the outside file.
        std::function<std::string (const Library&, const std::string& outside)> journal;
        bool removesHalfMade; // the library's own half-made file goes
    };
    // The three opening lines: the format with its version, the device and inode of the list's
    // folder, by which the journal is tied to its library, and the list's file name.
    const auto head = [] (const std::string& folder)
    {
        os::FolderIdentity at;
        os::folderIdentityOf (folder, at);
        return "zorvan journal 2\nlibrary " + std::to_string (at.device) + " " + std::to_string (at.inode) + "\nlist List.xml\n";
    };
    // Apart from the last case, each one is a journal that must remove nothing. The last has a
    // matching head, folder, name and identity and does remove its file, which shows that the
    // others are not refused merely because the lines built here are malformed.
    const Case cases[] = {
        { "a line of the old format naming an absolute path",
            [&] (const Library&, const std::string& outside) { return "planned " + outside + "\n"; }, false },
        { "an old line with the outside file's device and inode",
            [&] (const Library&, const std::string& outside)
            {
                const Identity id = identityOf (outside);
                return "made " + std::to_string (id.device) + " " + std::to_string (id.inode) + " " + outside + "\n";
            },
            false },
        { "a folder outside the library, the file's identity matching",
            [&] (const Library& lib, const std::string& outside) {
                // The head is right for this library, which leaves the folder as the one reason to
                // refuse.
                return head (lib.temp.file ("lib/Setups"))
                    + fileLine (lib.temp.file ("outside"), identityOf (outside), "keep.txt");
            },
            false },
        { "a name that climbs out of a library folder",
            [&] (const Library& lib, const std::string& outside)
            {
                // From lib/Vectors two steps up lead to the temporary folder, so the name reaches
                // outside/keep.txt although the recorded folder is one of the library's.
                return head (lib.temp.file ("lib/Setups"))
                    + fileLine (lib.vectors.toStdString (), identityOf (outside), "../../outside/keep.txt");
            },
            false },
        { "a name through a linked folder inside the library",
            [&] (const Library& lib, const std::string& outside)
            {
                // The case also builds its link in the library. This happens before the snapshot
                // is taken, so the link is among the entries that have to stay.
                std::filesystem::create_directory_symlink (lib.temp.file ("outside"), lib.temp.file ("lib/Vectors/elsewhere"));
                return head (lib.temp.file ("lib/Setups"))
                    + fileLine (lib.vectors.toStdString (), identityOf (outside), "elsewhere/keep.txt");
            },
            false },
        { "a linked file inside the library, named with its target's identity",
            [&] (const Library& lib, const std::string& outside)
            {
                // The identity recorded is that of the target, which a check following the link
                // would find to match.
                std::filesystem::create_symlink (outside, lib.temp.file ("lib/Vectors/keep.wav"));
                return head (lib.temp.file ("lib/Setups"))
                    + fileLine (lib.vectors.toStdString (), identityOf (outside), "keep.wav");
            },
            false },
        { "another library's journal (a copy of this one) naming this one's files",
            [&] (const Library& lib, const std::string&)
            {
                // The head carries the identity of another folder, while the line for Half.xml is
                // correct in every part.
                return head (lib.temp.file ("outside"))
                    + fileLine (lib.programs.toStdString (), identityOf (lib.temp.file ("lib/Programs/Half.xml")), "Half.xml");
            },
            false },
        { "this library's file, its modification time not the one made",
            [&] (const Library& lib, const std::string&)
            {
                Identity id = identityOf (lib.temp.file ("lib/Programs/Half.xml"));
                // One nanosecond is enough to refuse: device, inode and size still match.
                id.modifiedNanos += 1;
                return head (lib.temp.file ("lib/Setups")) + fileLine (lib.programs.toStdString (), id, "Half.xml");
            },
            false },
        { "a line cut short and the head of another version",
            [&] (const Library& lib, const std::string&)
            {
                // Unlike the text from head, this one has version 3 and lacks the library and list
                // lines.
                return "zorvan journal 3\n"
                    + fileLine (lib.programs.toStdString (), identityOf (lib.temp.file ("lib/Programs/Half.xml")), "Half.xml");
            },
            false },
        { "its own writer's line (the file goes)",
            [&] (const Library& lib, const std::string&)
            {
                return head (lib.temp.file ("lib/Setups"))
                    + fileLine (lib.programs.toStdString (), identityOf (lib.temp.file ("lib/Programs/Half.xml")), "Half.xml");
            },
            true },
    };
    // Both ways into the clean-up run the same cases: removeLeftovers at a start, and the
    // constructor of the next transaction.
    for (const bool atStart : { false, true })
        for (const Case& c : cases)
        {
            SCOPED_TRACE (std::string (c.what) + (atStart ? ", at a plug-in's start" : ", by the next writer"));
            Library lib;
            std::filesystem::create_directories (lib.temp.file ("outside"));
            lib.temp.writeFile ("outside/keep.txt", "the user's own file");
            lib.temp.writeFile ("lib/Programs/Half.xml", "<PROGRAM> half made </PROGRAM>");
            const std::string outside = lib.temp.file ("outside/keep.txt");
            lib.temp.writeFile ("lib/Setups/" + std::string (LibraryTransaction::journalName), c.journal (lib, outside));
            auto expected = lib.snapshot ();
            expected.erase (std::string ("Setups/") + LibraryTransaction::journalName);
            if (c.removesHalfMade)
                expected.erase ("Programs/Half.xml");
            std::vector<Text> notes;
            if (atStart)
                notes = LibraryTransaction::removeLeftovers (lib.listPath, lib.folders ());
            else
                notes = LibraryTransaction (lib.listPath, lib.folders ()).leftoverNotes ();
            EXPECT_EQ (lib.temp.readFile ("outside/keep.txt"), "the user's own file");
            EXPECT_EQ (lib.snapshot (), expected);
            // A journal that was refused leaves a note; one that was carried out leaves none.
            EXPECT_EQ (notes.empty (), c.removesHalfMade);
        }
}

TEST (LibraryTransaction, AnAbandonedTemporaryFileGoesAndOneStillWrittenStays)
{
    Library lib;
    const std::string abandoned = "lib/Vectors/" + std::string (writerTemporaryPrefix) + "aaaaaa";
    const std::string written = "lib/Vectors/" + std::string (writerTemporaryPrefix) + "bbbbbb";
    lib.temp.writeFile (abandoned, "half a copy");
    lib.temp.writeFile (written, "a copy being written");
    const int writer = ::open (lib.temp.file (written).c_str (), O_RDWR | O_CLOEXEC);
    ASSERT_GE (writer, 0);
    // The lock is what tells a living writer from an abandoned file. flock locks belong to the
    // open file, so this one also holds against another descriptor of the same process, and no
    // child is needed.
    ASSERT_EQ (::flock (writer, LOCK_EX | LOCK_NB), 0);
    {
        const LibraryTransaction next (lib.listPath, lib.folders ());
        ASSERT_TRUE (next.isOpen ());
    }
    EXPECT_FALSE (std::filesystem::exists (lib.temp.file (abandoned)));
    EXPECT_TRUE (std::filesystem::exists (lib.temp.file (written)));
    ::close (writer);
    // Closing the descriptor dropped the lock, so the same file now counts as abandoned.
    LibraryTransaction::removeLeftovers (lib.listPath, lib.folders ());
    EXPECT_FALSE (std::filesystem::exists (lib.temp.file (written)));
}

// Two processes holding transactions on one list take turns: the second
// waits while the first holds the lock, and gives up after its wait.
TEST (LibraryTransaction, TheListFoldersLockIsHeldFromFirstChoiceToLastWrite)
{
    Library lib;
    // ready carries the child's word that it has the lock, release the parent's that it may go.
    // Without them the order of the two processes would be left to chance.
    int ready[2];
    int release[2];
    ASSERT_EQ (::pipe (ready), 0);
    ASSERT_EQ (::pipe (release), 0);
    const pid_t child = ::fork ();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        LibraryTransaction holding (lib.listPath, lib.folders ());
        char byte = holding.isOpen () ? 'y' : 'n';
        (void) !::write (ready[1], &byte, 1);
        (void) !::read (release[0], &byte, 1);
        ::_exit (0);
    }
    char byte = 0;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    ASSERT_EQ (byte, 'y');
    // The third argument limits the wait, so this constructor returns without the lock instead of
    // waiting for a child that is itself waiting for the parent.
    const LibraryTransaction waiting (lib.listPath, lib.folders (), 50);
    EXPECT_FALSE (waiting.isOpen ());
    EXPECT_NE (waiting.failure ().toStdString ().find ("cannot be locked: busy"), std::string::npos)
        << waiting.failure ().toStdString ();
    // Lets the child end by ::_exit. No destructor runs there, yet its lock goes with the process.
    ASSERT_EQ (::write (release[1], "x", 1), 1);
    int status = 0;
    ::waitpid (child, &status, 0);
    const LibraryTransaction after (lib.listPath, lib.folders (), 50);
    EXPECT_TRUE (after.isOpen ());
    for (const int descriptor : { ready[0], ready[1], release[0], release[1] })
        ::close (descriptor);
}

} // namespace library_transaction_test
