// WaveReader: reads RIFF/WAVE and Wave64 vector files out of a FileStore.
// It finds the format and data chunks, reports channels, rate and length,
// and delivers the first two channels as doubles, optionally converted to a
// target rate by the SampleRateConverter with a RatePlanTable plan.
//
// By default reads deliver channel 0 as left and channel 1 as right; a pick
// (pickChannels) names any two channels, or silence for a side.
//
// Every file is loaded whole into the store's memory and read from there in
// blocks of at most 1024 bytes through one pool buffer. Headers from the file
// are checked before they size anything: PCM of 1 to 4 bytes, IEEE float of
// 4 or 8 bytes (plain or extensible), at least one channel, a positive rate,
// frames of at most 1024 bytes and at least one whole frame; a data size
// beyond the file is cut to it. Everything else throws a Text naming the
// file and the reason, in time bounded by the file's size.
//
// Owner: the loading thread (one reader for a whole program load); no locks.
#pragma once

#include "convolution/resampling/RatePlanTable.h"
#include "convolution/resampling/SampleRateConverter.h"
#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"

#include <cstdint>

class WaveReader
{
public:
    static constexpr int32_t blockBufferBytes = 1024; // also the widest frame accepted
    static constexpr int32_t headerAreaBytes = 40;
    static constexpr int32_t silentSide = -1; // a pick that reads zeros into its side

    enum class SampleEncoding { unsignedPcm8, signedPcm, ieeeFloat };

    WaveReader (CountedRef<FileStore> store, CountedRef<MemoryPool> pool);
    ~WaveReader(); // closes the open entry
    WaveReader (const WaveReader&) = delete;
    WaveReader& operator= (const WaveReader&) = delete;

    // A positive rate turns resampling on (the plan table and converter are
    // made once); 0 or below turns it off and drops both. Takes effect at
    // the next open.
    void setTargetRate (int32_t rateHz);

    // The file channels (from 0) that reads deliver as left and right, or
    // silentSide; takes effect at the next open, which refuses a file that
    // lacks a picked channel. Without a pick: channel 0 left and channel 1
    // right, a mono file leaving right alone.
    void pickChannels (int32_t leftChannel, int32_t rightChannel);
    void clearChannelPick();

    // Registers, loads and opens the named file and reads its headers;
    // closes the file opened before. Throws Text when the file cannot be
    // read or is refused.
    void open (Text name);

    // Up to frames frames: channel 0 into left and, with two or more
    // channels, channel 1 into right (later channels are skipped; a mono
    // file leaves right alone), or the picked channels. Returns the frames
    // written to each array.
    // While resampling, both arrays must hold max(frames, ceil(frames /
    // ratio)) values: the file's frames land there before conversion.
    // Throws Text when a block cannot be read (frames left then stays).
    int32_t read (int32_t frames, double* left, double* right);

    bool isOpen() const { return openFlag; }
    bool writesRight() const { return picked || channelCount >= 2; } // a read fills right too
    // Samples read since the open that were NaN or infinite (read as 0).
    int64_t nonFiniteSamples() const { return nonFiniteCount; }
    // The data chunk claims more bytes than the file holds (it was cut
    // short): the reads deliver what is there.
    bool dataCutShort() const { return cutShort; }
    bool foundData() const { return dataFound; }
    int64_t dataBytes() const { return dataSizeBytes; }
    int64_t framesLeft() const { return framesRemaining; }
    // The frames a read of every frame left delivers: frames left, or, while
    // a plan converts, the converter's output for them (its lead-in included).
    int64_t deliveredFrames() const;
    // Of a converted read: the frames of the converter's lead-in before the
    // file's first frame rings (its first frame within a period of the lower
    // rate before where the file's first frame lands); 0 without a conversion.
    int32_t leadInFrames() const;
    int32_t fileRate() const { return fileRateHz; }
    int32_t outputRate() const { return outputRateHz; }
    int32_t channels() const { return channelCount; }
    int16_t bitsPerSample() const { return bits; }
    int32_t bytesPerSample() const { return sampleBytes; }
    int32_t frameBytes() const { return frameSizeBytes; }
    int32_t blockBytes() const { return blockSizeBytes; }
    int32_t entryId() const { return entry; }
    int32_t targetRate() const { return targetRateHz; }
    int32_t planIndex() const { return plan; }
    double ratio() const { return rateRatio; }
    bool isResampling() const { return resampling; }
    SampleEncoding encoding() const { return sampleEncoding; }

private:
    // The format fields as read, before they are checked.
    struct FormatFields
    {
        int32_t formatTag = 0;
        int32_t channels = 0;
        int32_t rateHz = 0;
        int32_t bits = 0;
        bool hasSubFormat = false;
        int32_t subFormatTag = 0; // of an extensible format with the standard GUID tail, else -1
    };

    void closeEntry();
    [[noreturn]] void refuse (const char* reason) const;
    bool readHeader (int32_t bytes);
    int64_t bytesLeftInFile();
    FormatFields parseFormatPayload (int32_t payloadBytes);
    void readRiffChunks();
    void readWave64Chunks();
    int64_t findRiffChunk (const char* identifier);
    int64_t findWave64Chunk (const uint8_t* guid);
    void acceptFormat (const FormatFields& format);
    void acceptData (int64_t declaredBytes);
    void choosePlan();
    double sampleAt (const uint8_t* bytes);
    double sampleOfChannel (const uint8_t* frame, int32_t channel);
    void decodeBlock (const uint8_t* block, int32_t frameCount, int64_t firstFrame, double* left, double* right);
    int32_t convertInto (double* samples, int32_t frames, int32_t limit);

    Text fileName;                        // as given to open, for messages
    int64_t dataSizeBytes = -1;           // data payload bytes; -1 until an open succeeds
    int32_t blockSizeBytes = 0;           // whole frames within 1024 bytes
    int64_t framesRemaining = 0;          // frames not yet delivered
    int32_t fileRateHz = 0;
    int32_t outputRateHz = 0;             // the plan's target while one is in use, else the file rate
    int32_t channelCount = 0;
    int32_t sampleBytes = 0;              // 1 to 4, or 8
    int32_t frameSizeBytes = 0;
    int32_t entry = -1;                   // FileStore id of the file
    int32_t targetRateHz = 0;             // last given to setTargetRate
    int32_t plan = -1;                    // rate plan in use, -1 for none
    int16_t bits = 0;                     // as stored in the format chunk
    double rateRatio = 1.0;               // output rate / file rate of the plan in use
    bool resampling = false;
    bool openFlag = false;                // the store entry is open
    bool dataFound = false;
    SampleEncoding sampleEncoding = SampleEncoding::signedPcm;
    bool picked = false;                  // pickChannels was given
    int32_t leftPick = 0;                 // file channel read as left, or silentSide
    int32_t rightPick = 1;                // file channel read as right, or silentSide
    int64_t nonFiniteCount = 0;           // since the open
    bool cutShort = false;                // the data chunk's size runs past the file's end
    PoolBuffer blockBuffer;               // blockBufferBytes from the pool
    CountedRef<FileStore> store;
    CountedRef<RatePlanTable> planTable;  // empty while resampling is off
    CountedRef<SampleRateConverter> converter; // empty while resampling is off
    CountedRef<MemoryPool> pool;
    uint8_t header[headerAreaBytes] = {}; // headers are read here
};
