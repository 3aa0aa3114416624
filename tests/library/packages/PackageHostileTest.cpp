// Hand-built hostile packages: each holds a good four-byte item GOOD.BIN
// beside the fault. A row whose range or block is bad skips only its item;
// a bad header, a table that is incomplete (a row without a value, no
// closing tag) or does not parse refuses the package; nothing reads or
// allocates by an unchecked number.
#include "library/packages/PackageReader.h"

#include "foundation/DebugLog.h"
#include "tests/library/packages/PackageTestSupport.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <snappy.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace package_hostile_test
{

using namespace package_test;

// Takes bytes 0 to 3 of the item area, so bytes added for a faulty row start at address 4.
const std::string goodRow = row ("GOOD.BIN", 0, 4);

// The good row stands first and the faulty one after it, so a reader that stopped at the first
// fault it met would still have loaded GOOD.BIN. Refusing the package is therefore visible as
// GOOD.BIN being absent.
std::string withBadRow (const std::string& badBytes, const std::string& badRow)
{
    return package ("GOOD" + badBytes, toc (goodRow + badRow));
}

std::string compressed (size_t bytes)
{
    std::string block;
    // The temporary string lives until the end of this full expression, so the pointer from data()
    // holds for the whole call.
    snappy::Compress (std::string (bytes, 'z').data(), bytes, &block);
    return block;
}

struct HostileCase
{
    const char* label;
    std::string bytes;
    bool packageMounts; // the good item then mounts
};

std::vector<HostileCase> hostileCases()
{
    // A Snappy block starts with its unpacked length, here 200. The rows built from it are right
    // in ADDRESS and DIM, so COMPDIM is the one value at fault.
    const std::string block200 = compressed (200);
    const auto blockRow = [&] (const char* compDim)
    { return row ("BAD.BIN", 4, static_cast<long long> (block200.size()), std::string ("<COMPDIM>") + compDim + "</COMPDIM>"); };
    std::string header43 = package ("GOOD", toc (goodRow)).substr (0, 43);
    std::string nested;
    // The levels are opened and not closed; since closing names are not compared, the one </TOC>
    // after them closes just the innermost N.
    for (int i = 0; i < 600; ++i)
        nested += "<N>";

    // Several numbers look valid once narrowed to 32 bits: 4294967300 is 2^32 + 4 and would become
    // address 4, and 4294967496 is 2^32 + 200 and would become the block's true length. 2147483647
    // + 10 overflows an int32 sum, so the range check must not add in that type. The two
    // overlapping rows each fit the eight-byte area alone, 0 + 8 = 8, yet neither may load.
    return {
        {"DIM -1", withBadRow ("xxxx", row ("BAD.BIN", 4, -1)), true},
        {"ADDRESS -5", withBadRow ("xxxx", row ("BAD.BIN", -5, 4)), true},
        {"ADDRESS 2147483647, DIM 10", withBadRow ("xxxx", row ("BAD.BIN", 2147483647, 10)), true},
        {"ADDRESS past int32", withBadRow ("xxxx", row ("BAD.BIN", 4294967300LL, 4)), true},
        {"DIM one past the area", withBadRow ("xxxx", row ("BAD.BIN", 4, 5)), true},
        {"COMPDIM 100 on a block declaring 200", withBadRow (block200, blockRow ("100")), true},
        {"COMPDIM 2147483647", withBadRow (block200, blockRow ("2147483647")), true},
        {"COMPDIM past int32", withBadRow (block200, blockRow ("4294967496")), true},
        {"8 garbage bytes as a block", withBadRow ("\x08\xFE\xFE\xFE\xFE\xFE\xFE\xFE", row ("BAD.BIN", 4, 8, "<COMPDIM>8</COMPDIM>")), true},
        {"ENTRY empty and 0", withBadRow ("xxxx", row ("", 4, 4) + row (" 0 ", 4, 4)), true},
        {"ENTRY holding '<'", withBadRow ("xxxx", "<ITEM><ENTRY><A<B>x</X></ENTRY><ADDRESS>4</ADDRESS><DIM>4</DIM></ITEM>"), true},
        {"rows overlapping the area", withBadRow ("xxxx", row ("BAD.BIN", 0, 8) + row ("BAD2.BIN", 0, 8)), true},
        {"ITEM without ENTRY", withBadRow ("xxxx", "<ITEM><ADDRESS>4</ADDRESS><DIM>4</DIM></ITEM>"), false},
        {"ITEM without ADDRESS", withBadRow ("xxxx", "<ITEM><ENTRY>BAD.BIN</ENTRY><DIM>4</DIM></ITEM>"), false},
        {"ITEM without DIM", withBadRow ("xxxx", "<ITEM><ENTRY>BAD.BIN</ENTRY><ADDRESS>4</ADDRESS></ITEM>"), false},
        {"DIM empty", withBadRow ("xxxx", "<ITEM><ENTRY>BAD.BIN</ENTRY><ADDRESS>4</ADDRESS><DIM></DIM></ITEM>"), false},
        {"DIM 4x", withBadRow ("xxxx", "<ITEM><ENTRY>BAD.BIN</ENTRY><ADDRESS>4</ADDRESS><DIM>4x</DIM></ITEM>"), false},
        {"DIM holding an element", withBadRow ("xxxx", "<ITEM><ENTRY>BAD.BIN</ENTRY><ADDRESS>4</ADDRESS><DIM><N>4</N></DIM></ITEM>"), false},
        {"COMPDIM not a number", withBadRow ("xxxx", row ("BAD.BIN", 4, 4, "<COMPDIM>many</COMPDIM>")), false},
        {"table without its closing tag", package ("GOOD", "<TOC>" + goodRow), false},
        {"table cut inside its closing tag", package ("GOOD", "<TOC>" + goodRow + "</TOC"), false},
        {"table cut inside a row", package ("GOOD", "<TOC>" + goodRow + "<ITEM><ENTRY>BAD.BIN</ENTRY><ADDRESS>4"), false},
        {"a comment after the table", package ("GOOD", toc (goodRow) + "<!-- end -->"), false},
        {"an element after the table", package ("GOOD", toc (goodRow) + "<X>1</X>"), false},
        {"header length 0x7FFFFFFF", header (0x7FFFFFFF) + "GOOD" + toc (goodRow), false},
        {"header length 0x80000000", header (0x80000000) + "GOOD" + toc (goodRow), false},
        {"header length reaching the end", header (4 + static_cast<uint32_t> (toc (goodRow).size())) + "GOOD" + toc (goodRow), false},
        {"43 bytes", header43, false},
        {"table </X>", package ("GOOD", "</X>"), false},
        {"no TOC", package ("GOOD", "<LIST>" + goodRow + "</LIST>"), false},
        {"600 nested levels", package ("GOOD", "<TOC>" + goodRow + nested + "</TOC>"), false},
    };
}

// Mounts each case through a reader store on the temporary folder, then mounts a good package
// through the same reader. The pool is new for each case, so its largest request belongs to that
// case alone.
TEST (PackageHostile, EachFaultSkipsItsItemOrRefusesThePackageWithoutLargeRequests)
{
    testing_support::TempFolder temp;
    temp.writeFile ("NEXT.Z2P", package ("next", toc (row ("NEXT.BIN", 0, 4))));
    for (const HostileCase& hostile : hostileCases())
    {
        SCOPED_TRACE (hostile.label);
        temp.writeFile ("HOSTILE.Z2P", hostile.bytes);
        const auto pool = newPool();
        CountedRef<FileStore> reader = makeCounted<FileStore> (pool, Text (temp.withSlash().c_str()));
        FileStore store (pool);

        EXPECT_EQ (mountPackage (store, Text ("HOSTILE.Z2P"), Text ("0"), OnlyNew::no, reader), hostile.packageMounts);
        EXPECT_EQ (loadedEntryCount (store), hostile.packageMounts ? 1 : 0);
        // A refused package must leave GOOD.BIN unregistered, not just unloaded, so the table has
        // to be judged as a whole before its rows reach the store.
        EXPECT_EQ (imageOf (store, "GOOD.BIN"), hostile.packageMounts ? "GOOD" : "<missing>");
        // Allows the size of the input plus 64 KiB. A buffer sized from a DIM, COMPDIM or header
        // length near 2^31 would go far past that.
        EXPECT_LE (pool->largestRequestBytes(), static_cast<int64_t> (hostile.bytes.size()) + 65536);

        // Succeeds only if the failed or partial mount left the reader usable.
        EXPECT_TRUE (mountPackage (store, Text ("NEXT.Z2P"), Text ("0"), OnlyNew::no, reader));
        EXPECT_EQ (imageOf (store, "NEXT.BIN"), "next");
    }
}

// Mounting still returns true when a single item is refused, so the log is where the caller can
// learn of it. The line must name the refused item and not the good one.
TEST (PackageHostile, ARefusedItemIsLoggedAsAFileError)
{
    testing_support::TempFolder temp;
    temp.writeFile ("HOSTILE.Z2P", withBadRow ("xxxx", row ("BAD.BIN", 4, -1)));
    setLogFolder (temp.withSlash().c_str());
    initLog (2);
    FileStore store (newPool());
    EXPECT_TRUE (mountPackage (store, Text (temp.file ("HOSTILE.Z2P").c_str()), Text ("0"), OnlyNew::no));
    // The log level and folder are set through free functions and outlast the store, so both are
    // put back before the file is read.
    initLog (0);
    setLogFolder ("");

    const std::string log = temp.readFile ("Zorvan3.log");
    EXPECT_NE (log.find ("***ERROR***>Error in file"), std::string::npos) << log;
    EXPECT_NE (log.find ("BAD.BIN"), std::string::npos) << log;
    EXPECT_EQ (log.find ("GOOD.BIN"), std::string::npos) << log;
}

// A raw source that refuses every block above 64 KiB.
void* allocateSmallOnly (size_t bytes)
{
    // A request of exactly 65536 bytes still succeeds and 65537 gets null. Blocks come from malloc
    // because the pool is given std::free to release them.
    return bytes > 65536 ? nullptr : std::malloc (bytes);
}

// BIG.BIN needs 100000 bytes, above the 65536 limit, while its table is small enough to be read.
// The failure therefore comes when the item is loaded, after the table was accepted.
TEST (PackageHostile, RunningOutOfMemoryRefusesThePackageAndReleasesTheReader)
{
    testing_support::TempFolder temp;
    temp.writeFile ("BIG.Z2P", package (std::string (100000, 'b'), toc (row ("BIG.BIN", 0, 100000))));
    temp.writeFile ("NEXT.Z2P", package ("next", toc (row ("NEXT.BIN", 0, 4))));
    const auto pool = makeCounted<MemoryPool> (PoolAllocator {&allocateSmallOnly, &std::free, 0});
    CountedRef<FileStore> reader = makeCounted<FileStore> (pool, Text (temp.withSlash().c_str()));
    FileStore store (pool);

    EXPECT_FALSE (mountPackage (store, Text ("BIG.Z2P"), Text ("0"), OnlyNew::no, reader));
    // Unlike a package with a refused table, this one leaves its entry registered, without an
    // image.
    EXPECT_EQ (imageOf (store, "BIG.BIN"), "<unloaded>");
    // The failed mount must give back the reader's mount lock and close the package entry it had
    // opened; the next mount goes through the same reader.
    EXPECT_EQ (reader->mountLock().counterValue(), 1);
    EXPECT_FALSE (reader->find (Text ("BIG.Z2P"))->isOpen);
    EXPECT_TRUE (mountPackage (store, Text ("NEXT.Z2P"), Text ("0"), OnlyNew::no, reader));
    EXPECT_EQ (imageOf (store, "NEXT.BIN"), "next");
}

} // namespace package_hostile_test
