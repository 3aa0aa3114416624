// Load times of large inputs whose growth the tests check by counting work:
// a 4 MB skin, a text vector of a million values, the text of an 8 MB entry.
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "library/skin/SkinModel.h"
#include "program/vectors/VectorFileOpener.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// A folder under the system's temporary folder, removed with its files.
struct BenchFolder
{
    BenchFolder()
    {
        char pattern[] = "/tmp/zorvan-file-load-XXXXXX";
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable array; path
        // keeps its own copy of the result.
        path = mkdtemp (pattern);
    }
    // Runs when the benchmark function returns, after its last pass. A copy of this struct would
    // delete the folder while the original still uses it.
    ~BenchFolder() { std::filesystem::remove_all (path); }
    void write (const std::string& name, const std::string& bytes) const
    {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a load starts. Binary mode keeps each "\r\n" as given.
        std::ofstream (path + "/" + name, std::ios::binary) << bytes;
    }
    std::string path;
};

std::string tag (const std::string& name, const std::string& value)
{
    return "<" + name + ">" + value + "</" + name + ">";
}

void fourMegabyteSkin (benchmark::State& state)
{
    std::string filler;
    // Each NOTE line is 48 bytes, so the loop stops after 87,382 of them, at 4,194,336 bytes.
    while (filler.size() < 4u * 1024 * 1024)
        filler += tag ("NOTE", "a skin comment that nothing reads") + "\r\n";
    BenchFolder folder;
    folder.write ("ROM.XML", tag ("SKIN", tag ("GLOBAL", tag ("DISPLAYX", "33")) + filler));
    for (auto _ : state)
    {
        CountedRef<SkinModel> model = SkinModel::load (
            makeCounted<MemoryPool>(), Text (std::string_view (folder.path)), CountedRef<FileStore>(), CountedRef<PatchList>(), Text (""));
        benchmark::DoNotOptimize (model->settings().displayX);
    }
}
BENCHMARK (fourMegabyteSkin)->Unit (benchmark::kMillisecond);

void millionValueTextVector (benchmark::State& state)
{
    std::string text;
    // The lines alternate between 11 and 10 bytes, 10,500,000 in all, so the text grows without
    // reallocating.
    text.reserve (12000000);
    for (int i = 0; i < 1000000; ++i)
        text += (i % 2 == 0) ? "0.123456;\r\n" : "-1.5e-3;\r\n";
    BenchFolder folder;
    folder.write ("million.csv", text);
    for (auto _ : state)
    {
        // A new pool and store for each pass, so neither carries anything over from the pass
        // before; building them is part of the time.
        CountedRef<MemoryPool> pool = makeCounted<MemoryPool>();
        VectorFileOpener opener (pool, makeCounted<FileStore> (pool, Text ((folder.path + "/").c_str())));
        benchmark::DoNotOptimize (opener.open ("million.csv"));
    }
}
BENCHMARK (millionValueTextVector)->Unit (benchmark::kMillisecond);

void textOfAnEightMegabyteEntry (benchmark::State& state)
{
    FileStore store (makeCounted<MemoryPool>());
    const std::string bytes (8 << 20, 'x');
    const int32_t id = store.registerEntry (Text ("BIG.TXT"), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    // Filled once, before the loop, through the id that registering returned; only entryText and
    // the count are timed.
    store.setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
    for (auto _ : state)
        benchmark::DoNotOptimize (store.entryText (id).characterCount());
}
BENCHMARK (textOfAnEightMegabyteEntry)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
