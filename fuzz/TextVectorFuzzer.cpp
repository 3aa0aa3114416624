// Reads any bytes as a text vector file (".CSV") through the vector file
// opener. Nothing may crash; there is one value per ';' of the input, each
// finite, and no pool request exceeds 16 x the input + 64 KiB.
#include "fuzz/CappedPool.h"
#include "program/vectors/VectorFileOpener.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    CountedRef<MemoryPool> capped = fuzz_support::makeCappedPool (16 * size + 65536);
    CountedRef<FileStore> store = makeCounted<FileStore> (capped);
    const int32_t id = store->registerEntry ("FUZZ.CSV", FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store->setData (id, data, static_cast<int32_t> (size), "0", FileStore::PackagePathUpdate::replace);

    VectorFileOpener opener (capped, store);
    const int32_t length = opener.open ("fuzz.csv");
    if (length != std::count (data, data + size, uint8_t (';')))
        std::abort();
    const double* values = opener.buffers()->channel (0);
    for (int32_t i = 0; i < length; ++i)
        if (! std::isfinite (values[i]))
            std::abort();
    return 0;
}
