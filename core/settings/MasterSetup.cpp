/*
 * Converts between the microseconds of the setup file and samples, and hands a filled record's
 * values on to the library and the loader thread without changing the record.
 */
#include "core/settings/MasterSetup.h"

#include "library/programfile/ProgramValues.h"

#include <algorithm>
#include <limits>

namespace
{

constexpr int64_t microsPerSecond = 1000000;

int32_t saturatedInt32 (int64_t value)
{
    return static_cast<int32_t> (std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

int32_t setupMicrosToSamples (int32_t micros, int32_t sampleRate)
{
    // Values of 0 or less pass through unscaled, so a marker such as -1 survives.
    if (micros <= 0)
        return micros;
    // The product needs 64 bits: 500000 micros at 48000 Hz make 24,000,000,000, which gives 24000
    // samples.
    return saturatedInt32 (int64_t {sampleRate} * micros / microsPerSecond);
}

int32_t samplesToMicros (int32_t samples, int32_t sampleRate)
{
    return saturatedInt32 (program_values::samplesAsMicros (sampleRate, samples));
}

LibrarySettings MasterSetup::librarySettings() const
{
    LibrarySettings settings;
    settings.dataFolder = dataPath;
    // A setup without alternatives still yields one slot, for its single empty entry.
    settings.folderList.create (static_cast<uint32_t> (alternativeDataPaths.size()));
    for (size_t i = 0; i < alternativeDataPaths.size(); ++i)
        settings.folderList[static_cast<uint32_t> (i)] = alternativeDataPaths[i];
    settings.setupFolder = setupSubPath;
    settings.programFolder = programSubPath;
    settings.vectorFolder = vectorSubPath;
    settings.cacheSubFolder = cacheSubPath;
    settings.archiveFolder = tivraSubPath;
    settings.cachingWanted = cacheSubPathGiven;
    settings.noCategoryTruncation = noCategoryTruncation;
    return settings;
}

int32_t MasterSetup::loaderThreadPriority() const
{
    switch (loaderPriority)
    {
        case 0: return -2;
        case 2: return 0;
        case 3: return 1;
        case 4: return 2;
        // The default level 1 lands here.
        default: return -1;
    }
}
