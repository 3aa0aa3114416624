// Writes the factory skin: its ROM.XML and pictures packed into one skin
// package (the file the build puts beside the module and installs); with
// --folder also as loose files, for a person to look at.
// Usage: factory_skin_generator <package file> [--folder <folder>]
#include "foundation/FileStore.h"
#include "library/packages/PackageWriter.h"
#include "platform/gui/PngCodec.h"
#include "platform/os/OsFiles.h"
#include "tools/panel-art/FactorySkinArt.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Registers the name first and then fills the entry through the id it gets back. The size is
// narrowed to int32_t, so contents must stay below 2^31 bytes.
void addEntry (FileStore& store, const std::string& name, const void* bytes, size_t size)
{
    const int32_t id = store.registerEntry (Text (name.c_str()), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store.setData (id, bytes, static_cast<int32_t> (size), Text ("0"), FileStore::PackagePathUpdate::replace);
}

// The chain stops at the first step that fails, so commit is reached only after begin and the
// write of every byte have succeeded.
bool writeWhole (const std::string& path, const std::string& bytes)
{
    os::AtomicFileWriter file;
    return file.begin (path) && file.write (bytes.data(), bytes.size()) && file.commit();
}

} // namespace

int main (int argc, char** argv)
{
    // The count is tested first, so argv[2] is read only when it exists; three arguments or an
    // unknown option lead to the usage text.
    const bool withFolder = argc == 4 && std::string (argv[2]) == "--folder";
    if (argc != 2 && ! withFolder)
    {
        std::fprintf (stderr, "usage: %s <package file> [--folder <folder>]\n", argv[0]);
        return 2;
    }
    FileStore store (makeCounted<MemoryPool>());
    const std::string xml = panel_art::factory_skin::skinXml();
    addEntry (store, "ROM.XML", xml.data(), xml.size());
    // Keeps the same bytes that go into the package, so that the loose files match the packed ones
    // byte for byte.
    std::vector<std::pair<std::string, std::string>> files {{"ROM.XML", xml}};
    for (const auto& [name, picture] : panel_art::factory_skin::drawPictures())
    {
        const std::vector<uint8_t> png = gui::encodePng (picture);
        // One picture that cannot be encoded ends the run here, before any file is written.
        if (png.empty())
        {
            std::fprintf (stderr, "cannot encode %s\n", name.c_str());
            return 1;
        }
        addEntry (store, name, png.data(), png.size());
        files.emplace_back (name, std::string (png.begin(), png.end()));
    }
    MemoryByteSink package;
    // The package is built whole in memory, and the output path is touched only if that succeeded.
    if (! writePackage (store, package) || ! writeWhole (argv[1], package.bytes()))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // Runs after the package is written, so a failure here returns 1 but leaves the finished
    // package in place.
    if (withFolder)
        for (const auto& [name, bytes] : files)
            if (! writeWhole (std::string (argv[3]) + "/" + name, bytes))
            {
                std::fprintf (stderr, "cannot write %s/%s\n", argv[3], name.c_str());
                return 1;
            }
    return 0;
}
