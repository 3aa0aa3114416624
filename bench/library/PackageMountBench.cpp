// Mounting a package of many small items into an empty store, with and
// without OnlyNew (the mode that looks every item up by partial name before
// it registers it). The package lies in a reader store's memory, so the
// figures hold no disk time.
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "library/packages/PackageReader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace
{

// Items "VECTORS\Vnnnnnn.WAV" of 8 bytes each, written byte by byte.
std::string packageOfItems (int itemCount)
{
    std::string area;
    std::string table = "<TOC>";
    for (int i = 0; i < itemCount; ++i)
    {
        char row[160];
        std::snprintf (row, sizeof row, "<ITEM><ENTRY>VECTORS\\V%06d.WAV</ENTRY><ADDRESS>%d</ADDRESS><DIM>8</DIM></ITEM>", i, i * 8);
        table += row;
        area += "wavedata";
    }
    table += "</TOC>";
    std::string header = "Zorvan2 1.4.006";
    header.resize (40, '\0');
    for (int shift = 0; shift < 32; shift += 8)
        header.push_back (static_cast<char> ((area.size() >> shift) & 0xFF));
    return header + area + table;
}

void mountItems (benchmark::State& state, OnlyNew onlyNew)
{
    const auto pool = makeCounted<MemoryPool>();
    const std::string bytes = packageOfItems (static_cast<int> (state.range (0)));
    const CountedRef<FileStore> reader = makeCounted<FileStore> (pool);
    const int32_t id = reader->registerEntry (Text ("BIG.Z2S"), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    reader->setData (id, bytes.data(), static_cast<int32_t> (bytes.size()), Text ("0"), FileStore::PackagePathUpdate::replace);
    for (auto _ : state)
    {
        FileStore store (pool);
        if (! mountPackage (store, Text ("BIG.Z2S"), Text ("0"), onlyNew, reader) || store.entryCount() != state.range (0))
            state.SkipWithError ("the package did not mount whole");
    }
    state.counters["bytes"] = static_cast<double> (bytes.size());
}

void BM_MountOnlyNew (benchmark::State& state)
{
    mountItems (state, OnlyNew::yes);
}

void BM_MountEvery (benchmark::State& state)
{
    mountItems (state, OnlyNew::no);
}

} // namespace

BENCHMARK (BM_MountOnlyNew)->Arg (10000)->Arg (20000)->Arg (40000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_MountEvery)->Arg (10000)->Arg (20000)->Arg (40000)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
