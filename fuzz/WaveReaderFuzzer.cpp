// Reads any bytes as one vector file held in memory: opened and read whole
// at its own rate and again with a 48 kHz target, and once through the
// vector file opener. Nothing may crash, hang or overflow; at its own rate
// no pool request may exceed 16 x the input + 64 KiB, and every delivered
// value is finite.
#include "fuzz/CappedPool.h"
#include "program/vectors/VectorFileOpener.h"
#include "program/vectors/WaveReader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

constexpr size_t maxInputBytes = 1 << 20;
constexpr int64_t maxResampledFrames = 1 << 18; // keeps each run short; the headers are what is fuzzed

void readWhole (const CountedRef<FileStore>& store, const CountedRef<MemoryPool>& pool, int32_t targetRateHz)
{
    WaveReader reader (store, pool);
    reader.setTargetRate (targetRateHz);
    try
    {
        reader.open ("FUZZ.WAV");
        const double ratio = reader.isResampling() ? reader.ratio() : 1.0;
        const auto wanted = static_cast<int64_t> (std::ceil (static_cast<double> (reader.framesLeft()) * ratio));
        if (targetRateHz > 0 && wanted > maxResampledFrames)
            return;
        const auto frames = static_cast<int32_t> (wanted);
        const auto capacity = static_cast<size_t> (std::max<int64_t> (wanted, static_cast<int64_t> (std::ceil (wanted / ratio)))) + 1;
        std::vector<double> left (capacity), right (capacity);
        const int32_t delivered = reader.read (frames, left.data(), right.data());
        if (delivered < 0 || delivered > frames)
            std::abort();
        for (int32_t i = 0; i < delivered; ++i)
            if (! std::isfinite (left[size_t (i)]) || ! std::isfinite (right[size_t (i)]))
                std::abort();
    }
    catch (const Text&)
    {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > maxInputBytes)
        return 0;
    CountedRef<MemoryPool> capped = fuzz_support::makeCappedPool (16 * size + 65536);
    CountedRef<FileStore> store = makeCounted<FileStore> (capped);
    const int32_t id = store->registerEntry ("FUZZ.WAV", FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    store->setData (id, data, static_cast<int32_t> (size), "0", FileStore::PackagePathUpdate::replace);

    readWhole (store, capped, 0);
    readWhole (store, makeCounted<MemoryPool>(), 48000);

    VectorFileOpener opener (capped, store);
    try
    {
        opener.open ("FUZZ.WAV");
    }
    catch (const Text&)
    {
    }
    return 0;
}
