// Writes the seed corpus of fuzz_package_mount into the folder given as the
// only argument: packages made by the writer (also cut short inside their
// table), a snappy item, and hand-built hostile packages (bad rows beside a
// good item, bad headers and tables).
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "library/packages/PackageWriter.h"

#include <snappy.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{

// Builds the 44 bytes that open a package: the text padded with zeros to 40, then the area length
// as four bytes, lowest first, so 4 becomes 04 00 00 00. The length is taken as given and not
// compared with any area, which lets main() pair it with a body it does not fit; package() passes
// the true size.
std::string header (uint32_t areaLength)
{
    std::string bytes = "Zorvan2 1.4.006";
    bytes.resize (40, '\0');
    for (int i = 0; i < 4; ++i)
        bytes.push_back (static_cast<char> ((areaLength >> (8 * i)) & 0xFF));
    return bytes;
}

// The long long parameters let a row carry negative or oversized numbers; extra goes in last, for
// COMPDIM.
std::string row (const std::string& name, long long address, long long dim, const std::string& extra = "")
{
    return "<ITEM><ENTRY>" + name + "</ENTRY><ADDRESS>" + std::to_string (address) + "</ADDRESS><DIM>" + std::to_string (dim)
           + "</DIM>" + extra + "</ITEM>";
}

// Row addresses count from the start of area, not of the file: address 4 is file byte 48.
std::string package (const std::string& area, const std::string& rows)
{
    return header (static_cast<uint32_t> (area.size())) + area + "<TOC>" + rows + "</TOC>";
}

// Sizes come from the string, so bytes holding a zero need an explicit length at the call, or the
// string would end at that zero.
std::string written (std::initializer_list<std::pair<const char*, std::string>> entries)
{
    FileStore store (makeCounted<MemoryPool>());
    for (const auto& [name, bytes] : entries)
    {
        const int32_t id = store.registerEntry (Text (name), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
        store.setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
    }
    MemoryByteSink sink;
    writePackage (store, sink);
    return sink.bytes();
}

// The folder must already exist, since an ofstream creates files but not folders.
void save (const std::string& folder, const char* name, const std::string& bytes)
{
    std::ofstream (folder + "/" + name, std::ios::binary) << bytes;
}

} // namespace

int main (int argumentCount, char** arguments)
{
    if (argumentCount != 2)
    {
        std::fprintf (stderr, "usage: make_package_seeds <corpus folder>\n");
        return 1;
    }
    const std::string folder = arguments[1];
    save (folder, "written-two-items", written ({{"A.XML", "abc"}, {"B.WAV", std::string ("\x01\x00\x02\xFF\x05", 5)}}));
    save (folder, "written-empty", written ({}));
    // Mixes both path separators, and ends BIGKNOB.PNG with KNOB.PNG, which a lookup on whole path
    // components must keep apart.
    save (folder, "written-folders", written ({{"PROGRAMS\\PAD.XML", "<PROGRAM><NAME>Pad</NAME></PROGRAM>"},
                                              {"VECTORS/A.WAV", "RIFF...."}, {"KNOB.PNG", "k"}, {"BIGKNOB.PNG", "bk"}}));

    // A program package cut short inside its table, as a failed copy leaves
    // it: inside the last row's DIM, and just after the first row.
    const std::string program = written ({{"PROGRAMS\\PAD.XML", "<PROGRAM><NAME> Pad </NAME></PROGRAM>"},
                                          {"VECTORS\\PAD.WAV", std::string ("RIFF\x00\x01\xFE\xFF", 8)},
                                          {"A.XML", "<PROGRAM><NAME> Air </NAME></PROGRAM>"}});
    save (folder, "written-program", program);
    // Keeps the five characters of the opening DIM tag and two after it.
    save (folder, "cut-inside-last-dim", program.substr (0, program.rfind ("<DIM>") + 7));
    // The closing ITEM tag is seven characters long, so the cut falls right behind it and the TOC
    // stays open.
    save (folder, "cut-after-first-row", program.substr (0, program.find ("</ITEM>") + 7));

    // A pattern repeating every 40 bytes, so that snappy has matches to shorten.
    std::string wave (3000, '\0');
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<char> (i % 40);
    std::string block;
    snappy::Compress (wave.data(), wave.size(), &block);
    // Address 4 skips the bytes of GOOD; DIM is the stored size and COMPDIM the expanded one.
    const std::string blockRow = row ("A.WAV", 4, static_cast<long long> (block.size()), "<COMPDIM>3000</COMPDIM>");
    save (folder, "snappy-item", package ("GOOD" + block, row ("GOOD.BIN", 0, 4) + blockRow));

    const std::string good = row ("GOOD.BIN", 0, 4);
    save (folder, "hostile-dim-negative", package ("GOODxxxx", good + row ("BAD.BIN", 4, -1)));
    save (folder, "hostile-address-negative", package ("GOODxxxx", good + row ("BAD.BIN", -5, 4)));
    // Address plus DIM is 2147483657, more than a signed 32-bit sum can hold.
    save (folder, "hostile-address-huge", package ("GOODxxxx", good + row ("BAD.BIN", 2147483647, 10)));
    // The area has 8 bytes and this row ends at 9, one too far.
    save (folder, "hostile-dim-past-area", package ("GOODxxxx", good + row ("BAD.BIN", 4, 5)));
    save (folder, "hostile-compdim-mismatch", package ("GOOD" + block, good + row ("A.WAV", 4, static_cast<long long> (block.size()), "<COMPDIM>100</COMPDIM>")));
    save (folder, "hostile-compdim-huge", package ("GOOD" + block, good + row ("A.WAV", 4, static_cast<long long> (block.size()), "<COMPDIM>2147483647</COMPDIM>")));
    // The explicit length 12 is GOOD plus the eight bytes the row names.
    save (folder, "hostile-garbage-block", package (std::string ("GOOD\x08\xFE\xFE\xFE\xFE\xFE\xFE\xFE", 12), good + row ("BAD.BIN", 4, 8, "<COMPDIM>8</COMPDIM>")));
    save (folder, "hostile-empty-names", package ("GOODxxxx", good + row ("", 4, 4) + row ("0", 4, 4)));
    save (folder, "hostile-overlap", package ("GOODxxxx", good + row ("A.BIN", 0, 8) + row ("B.BIN", 0, 8)));
    save (folder, "hostile-length-max", header (0x7FFFFFFF) + "GOOD<TOC>" + good + "</TOC>");
    // With the top bit set, the length is negative when read as a signed 32-bit number.
    save (folder, "hostile-length-negative", header (0x80000000) + "GOOD<TOC>" + good + "</TOC>");
    // One byte short of a whole header.
    save (folder, "hostile-43-bytes", package ("GOOD", good).substr (0, 43));
    save (folder, "hostile-stray-close", header (4) + "GOOD</X>");
    save (folder, "hostile-no-toc", header (4) + "GOOD<LIST>" + good + "</LIST>");
    std::string nested;
    for (int i = 0; i < 600; ++i)
        nested += "<N>";
    // The 600 elements are never closed, so the TOC end tag that package() appends meets an open
    // N.
    save (folder, "hostile-nested", package ("GOOD", good + nested));
    return 0;
}
