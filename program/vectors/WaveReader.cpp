/*
 * Reads RIFF/WAVE and Wave64 files out of a FileStore into double buffers, at the file's own rate
 * or converted towards a target rate. open walks the chunks, format before data, and fills in the
 * frame layout that decoding relies on; choosePlan then selects a conversion. read continues from
 * the store's current position, decodes block by block and counts framesRemaining down. A file
 * that cannot be accepted ends in refuse, which throws. The target rate and the channel pick
 * belong before open, since open chooses the plan and checks the pick.
 */
#include "program/vectors/WaveReader.h"

#include "foundation/LevelCurves.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{

// Wave64 names its chunks by 16-byte GUIDs, kept here in file byte order so that memcmp can
// compare them with the header directly.
constexpr uint8_t riffGuid[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                  0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t waveGuid[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                                  0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t formatGuid[16] = {0x66, 0x6D, 0x74, 0x20, 0xF3, 0xAC, 0xD3, 0x11,
                                    0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint8_t dataGuid[16] = {0x64, 0x61, 0x74, 0x61, 0xF3, 0xAC, 0xD3, 0x11,
                                  0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// Bytes 2 to 15 of the sub-format GUID of every standard extensible format
// ({000000xx-0000-0010-8000-00AA00389B71}); bytes 0 and 1 hold the tag.
constexpr uint8_t subFormatGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr int32_t formatPcm = 1;
constexpr int32_t formatIeeeFloat = 3;
constexpr int32_t formatExtensible = 0xFFFE;
constexpr int32_t riffFormatMinimumBytes = 16;
constexpr int32_t extensibleFormatBytes = 40;
// A 16-byte GUID and an 8-byte size. Unlike a RIFF size, the Wave64 size includes this header, so
// payload sizes are found by subtracting it.
constexpr int64_t wave64ChunkHeaderBytes = 24;
constexpr int64_t wave64FormatMinimumBytes = 40; // header and the 16 bytes read

uint16_t readUint16 (const uint8_t* bytes)
{
    return static_cast<uint16_t> (bytes[0] | bytes[1] << 8);
}

uint32_t readUint32 (const uint8_t* bytes)
{
    // Each byte is widened to unsigned before shifting; as a signed int, a top byte of 0x80 or
    // more would run into the sign bit. Assembling by shifts also makes the result independent of
    // the host's byte order.
    return uint32_t (bytes[0]) | uint32_t (bytes[1]) << 8 | uint32_t (bytes[2]) << 16 | uint32_t (bytes[3]) << 24;
}

uint64_t readUint64 (const uint8_t* bytes)
{
    return uint64_t (readUint32 (bytes)) | uint64_t (readUint32 (bytes + 4)) << 32;
}

double finiteSampleOrZero (double value)
{
    return std::isfinite (value) ? value : 0.0;
}

} // namespace

WaveReader::WaveReader (CountedRef<FileStore> fileStore, CountedRef<MemoryPool> memoryPool)
    : store (std::move (fileStore)), pool (std::move (memoryPool))
{
    blockBuffer.allocateBytes (pool, blockBufferBytes, "");
}

WaveReader::~WaveReader()
{
    closeEntry();
}

void WaveReader::setTargetRate (int32_t rateHz)
{
    // Going from one positive rate to another keeps the converter and its table; only switching
    // conversion on or off creates or releases them. The plan and ratio are not touched here but
    // set by choosePlan during open.
    if (rateHz <= 0)
    {
        if (resampling)
        {
            converter.reset();
            planTable.reset();
        }
        resampling = false;
    }
    else if (! resampling)
    {
        planTable = makeCounted<RatePlanTable> (pool);
        converter = makeCounted<SampleRateConverter> (pool, planTable);
        resampling = true;
    }
    targetRateHz = rateHz;
}

void WaveReader::closeEntry()
{
    // Clearing openFlag makes a second call harmless, so open and the destructor can both call
    // this.
    if (openFlag && store)
        store->close (entry);
    openFlag = false;
}

void WaveReader::refuse (const char* reason) const
{
    // Never returns, and callers depend on that: the code after each check takes the condition as
    // met.
    throw Text ("\"") + fileName + "\": " + reason;
}

bool WaveReader::readHeader (int32_t bytes)
{
    return store->read (entry, header, bytes) == 1;
}

// Bytes from the read position to the end of the loaded image.
int64_t WaveReader::bytesLeftInFile()
{
    const FileStore::EntryImage image = store->entryImage (entry);
    const int32_t position = store->tell (entry);
    // An unloaded image or a failed tell counts as nothing left, which acceptData then refuses.
    return image.loaded && position >= 0 ? std::max<int64_t> (0, image.sizeBytes - int64_t (position)) : 0;
}

void WaveReader::pickChannels (int32_t leftChannel, int32_t rightChannel)
{
    // Only negative channels are handled here, by turning them into silence. The upper limit has
    // to wait for acceptFormat, where the file's channel count is known.
    picked = true;
    leftPick = leftChannel < 0 ? silentSide : leftChannel;
    rightPick = rightChannel < 0 ? silentSide : rightChannel;
}

void WaveReader::clearChannelPick()
{
    // With picked off, acceptFormat does not test the picks, so a mono file is accepted although
    // the default right pick is 1.
    picked = false;
    leftPick = 0;
    rightPick = 1;
}

void WaveReader::open (Text name)
{
    // The old entry has to be closed before its id is overwritten below. dataFound stays false
    // until the last step, so after a refusal read delivers 0 frames.
    closeEntry();
    dataFound = false;
    nonFiniteCount = 0;
    cutShort = false;
    fileName = name;
    entry = store->registerEntry (name, FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly).id;
    store->loadEntry (entry, FileStore::Reload::onlyIfUnloaded);
    dataSizeBytes = -1;
    if (! store->open (entry, "rb"))
        refuse ("cannot be opened");
    openFlag = true;
    // The headers are checked against the whole image, never a stream.
    if (! store->entryImage (entry).loaded)
        refuse ("cannot be read whole");
    if (! readHeader (12))
        refuse ("too short for a sound file");

    // The 12 bytes are the RIFF tag, a size that is not used, and the form type. They leave the
    // position at the first chunk, where the RIFF search starts.
    if (std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WAVE", 4) == 0)
        readRiffChunks();
    else
        readWave64Chunks();
    // Needs the file rate from the format chunk and the frame count from the data chunk, hence
    // last.
    choosePlan();
    dataFound = true;
}

void WaveReader::readRiffChunks()
{
    // The search only moves forward, so a data chunk standing before the format chunk is not
    // found.
    const int64_t formatBytes = findRiffChunk ("fmt ");
    if (formatBytes < 0)
        refuse ("no format chunk");
    if (formatBytes < riffFormatMinimumBytes)
        refuse ("format chunk below 16 bytes");
    const int32_t payloadRead = static_cast<int32_t> (std::min<int64_t> (formatBytes, headerAreaBytes));
    const FormatFields format = parseFormatPayload (payloadRead);
    // Skips what did not fit the header area plus the pad byte after an odd size: a 19-byte
    // payload read whole leaves 1 byte to skip.
    if (store->seekRelative (entry, formatBytes - payloadRead + (formatBytes & 1)) != 0)
        refuse ("format chunk cut short");
    acceptFormat (format);

    const int64_t declaredBytes = findRiffChunk ("data");
    if (declaredBytes < 0)
        refuse ("no data chunk after the format chunk");
    acceptData (declaredBytes);
}

// The payload size of the next chunk with that identifier, the position at
// its payload; -1 when a header cannot be read or a chunk cannot be skipped.
int64_t WaveReader::findRiffChunk (const char* identifier)
{
    for (;;)
    {
        if (! readHeader (8))
            return -1;
        // Sizes from 2^31 up turn negative in the cast and are refused below; 0xFFFFFFFF becomes
        // -1.
        const auto sizeBytes = static_cast<int32_t> (readUint32 (header + 4));
        if (sizeBytes < 0)
            refuse ("negative chunk size"); // a backward skip could loop for ever
        // Compared before skipping, so that a match leaves the position at the payload.
        if (std::memcmp (header, identifier, 4) == 0)
            return sizeBytes;
        if (store->seekRelative (entry, int64_t (sizeBytes) + (sizeBytes & 1)) != 0)
            return -1;
    }
}

void WaveReader::readWave64Chunks()
{
    // The RIFF test has already used up 12 bytes, so this starts again from the beginning. The 40
    // bytes are the file GUID, an unused 8-byte size and the wave GUID at offset 24.
    if (store->seek (entry, 0, 0) != 0 || ! readHeader (40) || std::memcmp (header, riffGuid, 16) != 0
        || std::memcmp (header + 24, waveGuid, 16) != 0)
        refuse ("neither RIFF/WAVE nor Wave64");

    const int64_t formatChunkBytes = findWave64Chunk (formatGuid);
    if (formatChunkBytes < 0)
        refuse ("no format chunk");
    if (formatChunkBytes < wave64FormatMinimumBytes)
        refuse ("format chunk below 40 bytes");
    const int64_t payloadBytes = formatChunkBytes - wave64ChunkHeaderBytes;
    const int32_t payloadRead = static_cast<int32_t> (std::min<int64_t> (payloadBytes, headerAreaBytes));
    const FormatFields format = parseFormatPayload (payloadRead);
    // Wave64 chunks are padded to multiples of 8. A chunk of 42 bytes occupies 48, so its padded
    // payload is 24; with 18 payload bytes read, 6 remain to skip.
    const int64_t paddedPayload = ((formatChunkBytes + 7) & ~int64_t (7)) - wave64ChunkHeaderBytes;
    if (store->seekRelative (entry, paddedPayload - payloadRead) != 0)
        refuse ("format chunk cut short");
    acceptFormat (format);

    const int64_t dataChunkBytes = findWave64Chunk (dataGuid);
    if (dataChunkBytes < 0)
        refuse ("no data chunk after the format chunk");
    acceptData (dataChunkBytes - wave64ChunkHeaderBytes);
}

// The size (header included) of the next chunk with that GUID, the position
// at its payload; -1 as for RIFF chunks.
int64_t WaveReader::findWave64Chunk (const uint8_t* guid)
{
    for (;;)
    {
        if (! readHeader (static_cast<int32_t> (wave64ChunkHeaderBytes)))
            return -1;
        const uint64_t sizeBytes = readUint64 (header + 16);
        if (sizeBytes < uint64_t (wave64ChunkHeaderBytes))
            refuse ("chunk below 24 bytes"); // it would never move the search on
        // Tested while still unsigned, so the cast below cannot give a negative size. The limit
        // comes before the GUID comparison and therefore applies to the wanted chunk too.
        if (sizeBytes > uint64_t (FileStore::maxEntryBytes))
            return -1; // larger than any loadable file: it cannot be skipped
        const auto chunkBytes = static_cast<int64_t> (sizeBytes);
        if (std::memcmp (header, guid, 16) == 0)
            return chunkBytes;
        if (store->seekRelative (entry, ((chunkBytes + 7) & ~int64_t (7)) - wave64ChunkHeaderBytes) != 0)
            return -1;
    }
}

WaveReader::FormatFields WaveReader::parseFormatPayload (int32_t payloadBytes)
{
    if (! readHeader (payloadBytes))
        refuse ("format chunk cut short");
    FormatFields format;
    format.formatTag = readUint16 (header);
    // Counts above 32767 turn negative here and fail the channel check in acceptFormat; rates
    // above the int32 range are caught the same way.
    format.channels = static_cast<int16_t> (readUint16 (header + 2));
    format.rateHz = static_cast<int32_t> (readUint32 (header + 4));
    format.bits = readUint16 (header + 14);
    format.hasSubFormat = payloadBytes >= extensibleFormatBytes;
    format.subFormatTag = -1;
    // The tag counts only if the rest of the GUID matches. Otherwise it stays -1, which
    // acceptFormat refuses as an unsupported format.
    if (format.hasSubFormat && std::memcmp (header + 26, subFormatGuidTail, sizeof subFormatGuidTail) == 0)
        format.subFormatTag = readUint16 (header + 24);
    return format;
}

void WaveReader::acceptFormat (const FormatFields& format)
{
    int32_t tag = format.formatTag;
    if (tag == formatExtensible)
    {
        if (! format.hasSubFormat)
            refuse ("extensible format chunk below 40 bytes");
        tag = format.subFormatTag;
    }
    if (format.channels < 1)
        refuse ("no channels");
    if (format.rateHz < 1)
        refuse ("sample rate below 1");
    // Samples of a width that is not a whole number of bytes sit in the
    // next larger container, as the format defines.
    const int32_t width = (format.bits + 7) / 8;
    // The width rounds up to whole bytes: 20 bits give (20 + 7) / 8 = 3, while 0 bits give 0 and
    // are refused. One-byte PCM is unsigned, wider PCM signed.
    if (tag == formatPcm && width >= 1 && width <= 4)
        sampleEncoding = width == 1 ? SampleEncoding::unsignedPcm8 : SampleEncoding::signedPcm;
    else if (tag == formatIeeeFloat && (width == 4 || width == 8))
        sampleEncoding = SampleEncoding::ieeeFloat;
    else if (tag == formatPcm || tag == formatIeeeFloat)
        refuse ("unsupported sample width");
    else
        refuse ("unsupported sample format (neither PCM nor IEEE float)");
    // Guarantees that at least one frame fits the block buffer, so the block size computed below
    // cannot be 0.
    if (format.channels * width > blockBufferBytes)
        refuse ("frames wider than 1024 bytes");

    if (picked && std::max (leftPick, rightPick) >= format.channels)
        refuse ("has no such channel as the program picks");
    channelCount = format.channels;
    fileRateHz = format.rateHz;
    bits = static_cast<int16_t> (format.bits);
    sampleBytes = width;
    frameSizeBytes = channelCount * sampleBytes;
    // Rounded down to whole frames so that no frame straddles two blocks: 6-byte frames in 1024
    // bytes give 170 frames, or 1020 bytes.
    blockSizeBytes = frameSizeBytes * (blockBufferBytes / frameSizeBytes);
}

void WaveReader::acceptData (int64_t declaredBytes)
{
    // A size beyond the file (a file cut short while it was written) reads
    // what is there.
    dataSizeBytes = std::min (declaredBytes, bytesLeftInFile());
    cutShort = declaredBytes > dataSizeBytes;
    if (dataSizeBytes < frameSizeBytes)
        refuse ("no whole frame of data");
    // The division drops a partial frame at the end: 1003 bytes of 4-byte frames make 250 frames.
    framesRemaining = dataSizeBytes / frameSizeBytes;
}

void WaveReader::choosePlan()
{
    // These defaults mean no conversion. They also stay when the table has no plan for the two
    // rates, and read then delivers samples at the file's rate.
    plan = -1;
    rateRatio = 1.0;
    outputRateHz = fileRateHz;
    if (! resampling)
        return;
    plan = planTable->findNearest (fileRateHz, targetRateHz);
    if (plan >= 0)
    {
        rateRatio = planTable->plan (plan).ratio;
        // The rate reported is the plan's own target, which may differ from the requested one
        // because the nearest plan is taken.
        outputRateHz = static_cast<int32_t> (planTable->plan (plan).target);
    }
    // Loaders size their buffers from frames x ratio as int32.
    if (static_cast<double> (framesRemaining) * rateRatio > std::numeric_limits<int32_t>::max())
        refuse ("too long once converted to the target rate");
}

double WaveReader::sampleAt (const uint8_t* bytes)
{
    switch (sampleEncoding)
    {
        case SampleEncoding::unsignedPcm8:
            return pcmSampleToDouble (bytes, 0, 1);
        case SampleEncoding::signedPcm:
            // Dividing by the largest positive value maps it to exactly 1.0; the most negative
            // sample lands a hair below -1.
            if (sampleBytes == 4)
                return static_cast<int32_t> (readUint32 (bytes)) / 2147483647.0;
            return pcmSampleToDouble (bytes, 0, sampleBytes);
        case SampleEncoding::ieeeFloat:
            if (sampleBytes == 4)
            {
                const uint32_t raw = readUint32 (bytes);
                // All exponent bits clear means zero or a denormal, and both are returned as plain
                // zero. The 64-bit branch has no such step.
                if ((raw & 0x7F800000u) == 0)
                    return 0.0; // zero or denormal
                float value = 0.0f;
                std::memcpy (&value, &raw, sizeof value);
                // Counted before the value is replaced by 0, since the replacement leaves no trace
                // in the output.
                nonFiniteCount += std::isfinite (value) ? 0 : 1;
                return finiteSampleOrZero (value);
            }
            {
                const uint64_t raw = readUint64 (bytes);
                double value = 0.0;
                std::memcpy (&value, &raw, sizeof value);
                nonFiniteCount += std::isfinite (value) ? 0 : 1;
                return finiteSampleOrZero (value);
            }
    }
    return 0.0;
}

double WaveReader::sampleOfChannel (const uint8_t* frame, int32_t channel)
{
    return channel == silentSide ? 0.0 : sampleAt (frame + int64_t (channel) * sampleBytes);
}

void WaveReader::decodeBlock (const uint8_t* block, int32_t frameCount, int64_t firstFrame, double* left,
                              double* right)
{
    const bool fillsRight = writesRight();
    for (int32_t frame = 0; frame < frameCount; ++frame)
    {
        const uint8_t* samples = block + int64_t (frame) * frameSizeBytes;
        // Left is written before right in each frame. A caller that passes one buffer for both
        // therefore ends up with the right channel wherever right is written.
        left[firstFrame + frame] = sampleOfChannel (samples, leftPick);
        if (fillsRight)
            right[firstFrame + frame] = sampleOfChannel (samples, rightPick);
    }
}

int32_t WaveReader::read (int32_t frames, double* left, double* right)
{
    if (frames <= 0 || ! dataFound)
        return 0;
    int64_t wanted = frames;
    // Rounded up so that enough input is read: 512 output frames at a ratio of 0.91875 need 557.3,
    // so 558. The caller's buffers receive these file-rate frames before conversion and must have
    // room for them, not just for the frames asked for.
    if (resampling)
        wanted = static_cast<int64_t> (std::ceil (frames / rateRatio));
    const auto count = static_cast<int32_t> (std::min (wanted, framesRemaining));

    int64_t frameIndex = 0;
    for (int64_t remaining = int64_t (count) * frameSizeBytes; remaining > 0;)
    {
        const auto bytes = static_cast<int32_t> (std::min<int64_t> (remaining, blockSizeBytes));
        if (store->read (entry, blockBuffer.data(), bytes) != 1)
            refuse ("data cut short");
        // Divides evenly, because the block size and the remaining byte count are both multiples
        // of the frame size.
        const int32_t blockFrames = bytes / frameSizeBytes;
        decodeBlock (blockBuffer.as<const uint8_t>(), blockFrames, frameIndex, left, right);
        frameIndex += blockFrames;
        remaining -= bytes;
    }
    framesRemaining -= count;

    if (! resampling || plan < 0)
        return count;
    // Both sides start from the same count and limit, so the length of the left one stands for
    // both.
    const int32_t converted = convertInto (left, count, frames);
    if (writesRight())
        convertInto (right, count, frames);
    return converted;
}

int64_t WaveReader::deliveredFrames() const
{
    if (!resampling || plan < 0 || !converter)
        return framesRemaining;
    // convertedLength takes an int32 count, so longer files are estimated from the ratio.
    // choosePlan refuses results beyond int32, which leaves this case to ratios below 1.
    if (framesRemaining > std::numeric_limits<int32_t>::max())
        return static_cast<int64_t> (std::ceil (static_cast<double> (framesRemaining) * rateRatio));
    return converter->convertedLength (static_cast<int32_t> (framesRemaining), fileRateHz, static_cast<int16_t> (plan));
}

int32_t WaveReader::leadInFrames() const
{
    if (!resampling || plan < 0)
        return 0;
    // The file's first frame lands (1 + lead-in) file periods less one
    // output period into the output, the main lobe of what it rings one
    // period of the lower rate either side: the lead-in ends where that
    // lobe starts.
    const int32_t leadIn = SampleRateConverter::leadInFrames (fileRateHz, fileRateHz * rateRatio);
    const double firstFrame = rateRatio * (1.0 + leadIn) - 1.0;
    // The 1e-9 keeps a whole number that rounding left slightly too small from being floored one
    // lower. With a ratio of 2 and a converter lead-in of 10, firstFrame is 21, less 2 gives 19,
    // and the result is 20.
    return static_cast<int32_t> (std::floor (firstFrame - std::max (rateRatio, 1.0) + 1e-9)) + 1;
}

// Converts frames samples in place, keeping at most limit of the result.
int32_t WaveReader::convertInto (double* samples, int32_t frames, int32_t limit)
{
    int32_t convertedLength = 0;
    double reachedRate = targetRateHz;
    const double* converted = converter->convert (samples, frames, convertedLength, fileRateHz, reachedRate,
                                                  static_cast<int16_t> (plan));
    // When the rate goes up, kept can exceed frames, so samples needs room for the larger of the
    // two. The lower bound of 0 covers a negative length or limit.
    const int32_t kept = std::max (std::min (convertedLength, limit), 0);
    // Samples near the largest double can overflow in the filters; like a
    // non-finite sample in the file, such a value becomes 0.
    for (int32_t i = 0; i < kept; ++i)
        samples[i] = finiteSampleOrZero (converted[i]);
    return kept;
}
