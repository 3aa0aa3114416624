/*
 * Turns one sound file into the samples that play and the bytes of a copy, in two steps that share
 * the fields of ResponseSource. Opening asks the container for its length, then starts the
 * decoder, then checkHeader rules out what the header alone can rule out and sets the copy's rate,
 * lead-in and frame count. The read step relies on those fields: it decodes in blocks, sends them
 * through a converter where the rates differ, and hands each to the copy's writer and to the part
 * that plays. The writer gets nothing when the file's own bytes serve as the copy. Refusals leave
 * as a thrown Text, and reading uses up the decoder's stream, so a source is read once.
 */
#include "library/import/ResponseFile.h"

#include "convolution/resampling/SampleRateConverter.h"
#include "foundation/CountedRef.h"
#include "foundation/FileStore.h"
#include "foundation/MemoryPool.h"
#include "foundation/Text.h"
#include "library/import/ResponseContainer.h"
#include "library/import/ResponseRates.h"
#include "library/import/WaveCopy.h"
#include "platform/audio/OfflineResampler.h"
#include "platform/dsp/DspFft.h"
#include "program/vectors/WaveReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace
{

// Both ends are taken: checkHeader refuses only rates below the first or above the second.
constexpr int32_t lowestRateHz = 1000;
constexpr int32_t highestRateHz = 768000;
// Counted in frames, not samples: a stereo block holds 16384 doubles, or 128 KiB.
constexpr int64_t framesPerBlock = 8192;
// Samples of floating-point files beyond 2^30 (+186.6 dBFS) are scaled in
// the copy: the gain such a file needs would lie below what a program keeps
// (-192.64 dB), and from about 1e150 on its power overflows a double.
constexpr double largestUnscaledSample = 1073741824.0;

// Callers depend on this not returning: after a failed test, such as the one for a null decoder,
// the next statement uses what was tested.
[[noreturn]] void refuseResponse (const std::string& path, const std::string& reason)
{
    throw Text (std::string_view (path + ": " + reason));
}

// Drops the fraction: 1500 microseconds at 44100 Hz are 66.15 frames and give 66. The product is
// formed in floating point, so a huge cut does not overflow an integer, and zero or negative times
// give frame 0.
int64_t responseMicrosToFrames (int64_t micros, int32_t rateHz)
{
    return micros > 0 ? static_cast<int64_t> (static_cast<long double> (rateHz) * micros / 1000000.0L) : 0;
}

// What the path is decides first; the decoder's own reason counts only for a regular file. The
// rfind from position 0 is a test for a prefix, so a reason that already begins with those words
// is not wrapped in them again.
std::string openRefusal (const audio::SoundFile::Failure& failure)
{
    switch (failure.pathKind)
    {
    case os::PathKind::missing:
        return "no such file";
    case os::PathKind::folder:
        return "not a file (a folder)";
    case os::PathKind::pipe:
        return "not a file (a pipe)";
    case os::PathKind::device:
        return "not a file (a device)";
    case os::PathKind::unreadable:
        return "cannot be read (" + failure.reason + ")";
    case os::PathKind::regularFile:
        break;
    }
    // The reason says what is taken where the file is no sound file at all.
    if (failure.reason.rfind ("not a sound file", 0) == 0)
        return failure.reason;
    return "not a sound file the reader takes (" + failure.reason + ")";
}

// The bit count matters for integer storage only; callers pass 0 for floats.
std::string storageText (audio::SampleStorage storage, int32_t integerBits)
{
    switch (storage)
    {
    case audio::SampleStorage::integer:
        return std::to_string (integerBits) + "-bit PCM";
    case audio::SampleStorage::float32:
        return "32-bit float";
    case audio::SampleStorage::float64:
        return "64-bit float";
    }
    return {};
}

// Shared by both ways of opening, the header check and the read, so a short file gets the same
// words at whichever stage it shows.
constexpr const char* cutShortReason = "cut short (its data runs past the end of the file)";

// What the container of the regular file at a path says of its length
// (nothing for anything else, or a file too large to take).
ContainerLength containerLengthOfFile (const std::string& path)
{
    int64_t sizeBytes = 0;
    std::FILE* file = os::openRegularNativeFile (path, sizeBytes);
    if (file == nullptr)
        return {};
    // An oversized file gives an empty answer here, not a refusal; checkHeader refuses it by size.
    // Exactly 1 GiB is still taken.
    if (sizeBytes > ResponseFile::largestFileBytes)
    {
        std::fclose (file);
        return {};
    }
    // The lambda borrows the open file, so the file may be closed only after containerLengthOf has
    // returned.
    const ContainerLength length = containerLengthOf (sizeBytes,
        [file] (int64_t offset, void* destination, int64_t count)
        {
            // Each read seeks from the start of the file, so offsets may come in any order, and a
            // partial read counts as a failure.
            return os::seekFile (file, offset, 0) == 0
                && std::fread (destination, 1, static_cast<size_t> (count), file) == static_cast<size_t> (count);
        });
    std::fclose (file);
    return length;
}

ContainerLength containerLengthOfBytes (std::string_view bytes)
{
    return containerLengthOf (static_cast<int64_t> (bytes.size ()),
        [bytes] (int64_t offset, void* destination, int64_t count)
        {
            // Comparing count with what remains, instead of adding it to offset, cannot overflow.
            // With 100 bytes, offset 96 and count 8, 8 exceeds the remaining 4 and the read fails
            // before anything is copied.
            if (offset < 0 || count < 0 || offset > static_cast<int64_t> (bytes.size ())
                || count > static_cast<int64_t> (bytes.size ()) - offset)
                return false;
            std::memcpy (destination, bytes.data () + offset, static_cast<size_t> (count));
            return true;
        });
}

// ---- The engine's own reader, for a copy that is the file itself ----

bool engineReadsAsItIs (const std::string& bytes, const audio::SoundFileInfo& info)
{
    // Puts the bytes into a store made only for this test and opens them with the engine's reader,
    // so the answer comes from the code that will play the copy.
    auto pool = makeCounted<MemoryPool> ();
    auto store = makeCounted<FileStore> (pool);
    const int32_t entry = store->registerEntry (Text ("RESPONSE"), FileStore::Lookup::exactOnly, FileStore::Indexing::byName).id;
    // The cast to 32 bits holds because checkHeader has let through no file above 2^30 bytes.
    store->setData (
        entry, bytes.data (), static_cast<int32_t> (bytes.size ()), Text ("RESPONSE"), FileStore::PackagePathUpdate::replace);
    WaveReader reader (store, pool);
    try
    {
        reader.open (Text ("RESPONSE"));
    }
    catch (const Text&)
    {
        // A reader that throws is an answer, not an error: the caller then writes a copy of its
        // own.
        return false;
    }
    // Opening is not enough. Channels, rate and frame count must equal the decoder's, since the
    // kept samples come from the decoder while the engine plays the bytes.
    return !reader.dataCutShort () && reader.channels () == info.channels && reader.fileRate () == info.rateHz
        && reader.framesLeft () == info.frames;
}

// ---- The part that plays ----

// Collects frames [first, first + count) of a stream of copy frames.
class KeptPart
{
public:
    // One vector per channel exists from the start, even when no frame is kept.
    KeptPart (int32_t channels, int64_t first, int64_t count)
        : kept (static_cast<size_t> (channels))
        , firstFrame (first)
        , endFrame (first + count)
    {
    }

    // Copies the overlap of this block with the wanted range. To keep frames 10000 to 12000, the
    // first block of 8192 gives an empty range; in the second, which starts at 8192, frames 1808
    // to 3807 of the block are taken.
    void take (const double* interleaved, int64_t frames)
    {
        const auto channels = static_cast<int64_t> (kept.size ());
        const int64_t from = std::max (firstFrame, position), to = std::min (endFrame, position + frames);
        for (int64_t frame = from; frame < to; ++frame)
            for (int64_t c = 0; c < channels; ++c)
                kept[static_cast<size_t> (c)].push_back (interleaved[(frame - position) * channels + c]);
        // Advances even when nothing was kept, so the caller must pass every frame of the copy in
        // order, the lead-in included.
        position += frames;
    }

    std::vector<std::vector<double>> kept;

private:
    int64_t firstFrame;
    int64_t endFrame;
    int64_t position = 0; // copy frames seen
};

// What the read counts of the samples it sees.
struct SampleTally
{
    // Counts samples, not frames: a stereo frame with NaN in both channels adds 2.
    int64_t nonFinite = 0;
    double peak = 0.0;

    // Counts, and makes a non-finite sample 0 (it is refused anyway).
    void see (double& sample)
    {
        // Caught before the peak is updated, so the peak stays finite and can be used to work out
        // a scale.
        if (!std::isfinite (sample))
        {
            ++nonFinite;
            sample = 0.0;
            return;
        }
        peak = std::max (peak, std::abs (sample));
    }
};

} // namespace

// Taken over all channels together: a peak of 0.5 gives about -6.02 dB. With no samples or only
// zeros the logarithm of 0 gives minus infinity.
double ResponseFile::keptPeakDb () const
{
    double peak = 0.0;
    for (const std::vector<double>& channel : kept)
        for (const double sample : channel)
            peak = std::max (peak, std::abs (sample));
    return 20.0 * std::log10 (peak);
}

// ---- ResponseSource ----

ResponseSource::ResponseSource (std::string path, std::unique_ptr<audio::SoundFile> file)
    : filePath (std::move (path))
    , sound (std::move (file))
{
}

// Moving hands over the decoder and leaves the old source with a null pointer, which channels,
// fileRateHz and read would dereference.
ResponseSource::ResponseSource (ResponseSource&&) noexcept = default;
ResponseSource& ResponseSource::operator= (ResponseSource&&) noexcept = default;
ResponseSource::~ResponseSource () = default;

ResponseSource ResponseSource::open (const std::string& path)
{
    // The container's word first: a file cut short never reaches the
    // decoder, which would take the part that is there.
    const ContainerLength container = containerLengthOfFile (path);
    if (container.cutShort)
        refuseResponse (path, cutShortReason);
    audio::SoundFile::Failure failure;
    std::unique_ptr<audio::SoundFile> sound = audio::SoundFile::openPath (path, failure);
    if (!sound)
        refuseResponse (path, openRefusal (failure));
    ResponseSource source (path, std::move (sound));
    // Must be set before checkHeader, which compares the decoder's frame count with it.
    source.declaredFrames = container.declaredFrames;
    source.checkHeader ();
    return source;
}

ResponseSource ResponseSource::openBytes (const std::string& path, std::string_view bytes)
{
    // Tested before the container or the decoder sees the bytes; for a path, checkHeader makes
    // this test.
    if (static_cast<int64_t> (bytes.size ()) > ResponseFile::largestFileBytes)
        refuseResponse (path, "larger than 1 GiB");
    const ContainerLength container = containerLengthOfBytes (bytes);
    if (container.cutShort)
        refuseResponse (path, cutShortReason);
    audio::SoundFile::Failure failure;
    std::unique_ptr<audio::SoundFile> sound = audio::SoundFile::openBytes (bytes, failure);
    if (!sound)
        refuseResponse (path, openRefusal (failure));
    ResponseSource source (path, std::move (sound));
    source.declaredFrames = container.declaredFrames;
    source.checkHeader ();
    return source;
}

int32_t ResponseSource::channels () const { return sound->info ().channels; }

int32_t ResponseSource::fileRateHz () const { return sound->info ().rateHz; }

// Everything the header tells, before a sample is read.
void ResponseSource::checkHeader ()
{
    // The order matters: the shortfall test comes before any message that gives a length, and the
    // rate is known to be positive before it divides.
    const audio::SoundFileInfo& info = sound->info ();
    const std::string& path = filePath;
    if (sound->sizeBytes () > ResponseFile::largestFileBytes)
        refuseResponse (path, "larger than 1 GiB");
    // Fewer frames than the container states: cut short, said before any
    // length (no reason may give a length the file lacks).
    if (declaredFrames && info.frames < *declaredFrames)
        refuseResponse (path, cutShortReason);
    if (info.frames <= 0)
        refuseResponse (path, "no frames");
    if (info.rateHz < lowestRateHz || info.rateHz > highestRateHz)
        refuseResponse (path, std::to_string (info.rateHz) + " Hz: outside 1 kHz to 768 kHz");
    // Whole seconds are compared, so 300 s is already refused: at 48000 Hz, 14400000 frames divide
    // to 300, while 14399999 give 299 and pass.
    if (info.frames / info.rateHz >= ResponseFile::longestFileSeconds)
        refuseResponse (path,
            "longer than " + std::to_string (ResponseFile::longestFileSeconds)
                + " s (the plug-in reads a response file whole at every load: cut it to what should play)");
    if (info.channels == 3 || info.channels > 4 || info.channels < 1)
        refuseResponse (path,
            std::to_string (info.channels) + (info.channels == 1 ? " channel" : " channels")
                + " (taken are 1: mono, 2: stereo, 4: true stereo in the order left to left, left to right, right to "
                  "left, right to right)");
    // Four channels are accepted only without positions, because the copy is then taken as four
    // paths in a fixed order that speaker or ambisonic channels would not match.
    if (info.channels == 4 && (info.isAmbisonic || !info.channelPositions.empty ()))
        refuseResponse (path,
            "4 channels "
                + (info.isAmbisonic ? std::string ("of ambisonic B-format") : "for speakers (" + info.channelPositions + ")")
                + ": taken as true stereo are four paths without positions, in the order left to left, left to right, "
                  "right to left, right to right");

    // A result of zero or less means that no rate was found; past this check copyRate is positive
    // and can divide.
    copyRate = response_rates::copyRateFor (info.rateHz);
    if (copyRate <= 0)
        refuseResponse (path, std::to_string (info.rateHz) + " Hz: no rate the plug-in's converter reaches from it");
    // Without a conversion both lead-in counts stay 0, which the cut methods take as file frames
    // and copy frames being the same.
    if (copyRate == info.rateHz)
    {
        copyFrames = info.frames;
        return;
    }
    // A conversion at import keeps the engine converter's lead-in before the
    // file's first frame: what the filter rings there is part of the onset.
    leadInInputFrames = SampleRateConverter::leadInFrames (info.rateHz, copyRate);
    // The same lead-in counted at the copy's rate: 100 input frames at 22050 Hz would be 200 at
    // 44100 Hz.
    leadInFrames = std::llround (static_cast<double> (leadInInputFrames) * copyRate / info.rateHz);
    // Rounded up, so that a last partial frame counts. This is worked out from the header; the
    // frames actually written are counted in the read.
    copyFrames
        = static_cast<int64_t> (std::ceil (static_cast<double> (info.frames + leadInInputFrames) * copyRate / info.rateHz));
    // Has to match the choice made in read: a conversion keeps 64-bit floats and turns everything
    // else into 32-bit floats.
    const auto storage
        = info.storage == audio::SampleStorage::float64 ? audio::SampleStorage::float64 : audio::SampleStorage::float32;
    // Converting can make the copy outgrow the file: 16-bit samples at twice the rate take four
    // times the bytes. Checking here refuses it before any sample is decoded.
    if (WaveCopyWriter::bytesFor (info.channels, storage, 0, copyFrames) > ResponseFile::largestFileBytes)
        refuseResponse (path, "larger than 1 GiB once converted to " + std::to_string (copyRate) + " Hz");
}

int64_t ResponseSource::startMicrosInCopy (int64_t startMicros) const
{
    // A start of 0 stays 0, so the whole lead-in plays; only a later start is moved past it.
    if (leadInFrames == 0 || startMicros <= 0)
        return startMicros;
    // Rounding up undoes the truncation in responseMicrosToFrames. At 44100 Hz with a lead-in of
    // 100, a start of 2268 microseconds is frame 200 of the copy; 4536 microseconds lead back to
    // 200, while 4535 would give 199.
    const int64_t frame = responseMicrosToFrames (startMicros, copyRate) + leadInFrames;
    // The fewest microseconds that the engine turns into that frame.
    return (frame * 1000000 + copyRate - 1) / copyRate;
}

int64_t ResponseSource::keptFramesFor (const ResponseCut& cut) const
{
    // Capped at the copy's end, so a start beyond it leaves 0 frames instead of a negative count.
    const int64_t start = std::min (responseMicrosToFrames (startMicrosInCopy (cut.startMicros), copyRate), copyFrames);
    const int64_t available = copyFrames - start;
    // No length means to the end, while a length of 0 keeps nothing. A length beyond the end is
    // shortened to what is there.
    return cut.lengthMicros ? std::min (responseMicrosToFrames (*cut.lengthMicros, copyRate), available) : available;
}

double ResponseSource::keptSecondsFor (const ResponseCut& cut) const
{
    return static_cast<double> (keptFramesFor (cut)) / copyRate;
}

int64_t ResponseSource::keptLeadInFramesFor (const ResponseCut& cut) const
{
    const int64_t start = std::min (responseMicrosToFrames (startMicrosInCopy (cut.startMicros), copyRate), copyFrames);
    // A start above 0 already lies past the lead-in and gives 0. From 0, the whole lead-in counts,
    // unless the cut is shorter: 50 kept frames of a lead-in of 100 give 50, and no frame of the
    // file itself plays.
    return std::clamp<int64_t> (leadInFrames - start, 0, keptFramesFor (cut));
}

double ResponseSource::playedSecondsFor (const ResponseCut& cut) const
{
    return static_cast<double> (keptFramesFor (cut) - keptLeadInFramesFor (cut)) / copyRate;
}

ResponseFile ResponseSource::read (const ResponseCut& cut)
{
    const audio::SoundFileInfo& info = sound->info ();
    const std::string& path = filePath;
    const int32_t channels = info.channels;
    const bool converts = copyRate != info.rateHz;

    ResponseFile file;
    file.path = path;
    file.format = info.container + ", " + info.encoding;
    file.fileRateHz = info.rateHz;
    file.rateHz = copyRate;
    file.channelCount = channels;
    file.leadInFrames = leadInFrames;
    file.channelPositions = info.channelPositions;

    // Plain floats first pass over: NaN refused before anything else, and
    // samples far beyond full scale scaled.
    double scale = 1.0;
    // Integers can be neither NaN nor beyond full scale, so they skip this pass. Floats that are
    // not plain samples skip it too: their scale stays 1, and the tally in the main loop catches
    // their NaN.
    if (info.isPlainSamples && info.storage != audio::SampleStorage::integer)
    {
        SampleTally tally;
        std::vector<double> block (static_cast<size_t> (framesPerBlock * channels));
        for (int64_t left = info.frames; left > 0;)
        {
            const int64_t got = sound->read (block.data (), std::min (left, framesPerBlock));
            // A stream that ends early is not refused here; the main loop meets the same end and
            // its count decides.
            if (got <= 0)
                break;
            for (int64_t i = 0; i < got * channels; ++i)
                tally.see (block[static_cast<size_t> (i)]);
            left -= got;
        }
        if (tally.nonFinite > 0)
            refuseResponse (path, std::to_string (tally.nonFinite) + " NaN or infinite samples");
        // Brings the peak to between 0.5 and 1. A peak of 2^40 has exponent 40, so the scale is
        // 2^-41 and the peak becomes 0.5. A power of two changes only the exponent, so the samples
        // keep their precision.
        if (tally.peak > largestUnscaledSample)
            scale = std::ldexp (1.0, -std::ilogb (tally.peak) - 1);
        // The pass above used up the stream, and the main loop must start at the first frame
        // again.
        if (!sound->rewind ())
            refuseResponse (path, "cannot be read again from its start");
    }

    // The copy: the file itself when the engine reads it as it is.
    const bool mayBeTheFile = info.isRiffFamily && info.isPlainSamples && !converts && scale == 1.0;
    if (mayBeTheFile)
    {
        if (!sound->readAllBytes (file.bytes))
            refuseResponse (path, "cannot be read");
        // When the engine's reader does not agree, the bytes are dropped and the main loop fills
        // the writer instead.
        file.copiedAsItIs = engineReadsAsItIs (file.bytes, info);
        if (!file.copiedAsItIs)
            file.bytes.clear ();
    }
    // Conversion yields values between the integer steps, so integer files become 32-bit floats;
    // otherwise the copy keeps the file's own storage.
    const audio::SampleStorage copyStorage
        = converts && info.storage == audio::SampleStorage::integer ? audio::SampleStorage::float32 : info.storage;
    const int32_t copyBits = copyStorage == audio::SampleStorage::integer ? info.integerBits : 0;
    file.encoding = storageText (copyStorage, copyBits);
    WaveCopyWriter writer (channels, copyRate, copyStorage, copyBits, copyFrames);

    // The same start as in keptFramesFor, which supplies the count; if one changes, the other must
    // too.
    const int64_t start = std::min (responseMicrosToFrames (startMicrosInCopy (cut.startMicros), copyRate), copyFrames);
    KeptPart keptPart (channels, start, keptFramesFor (cut));
    SampleTally tally;
    std::vector<double> doubles (static_cast<size_t> (framesPerBlock * channels));
    int64_t delivered = 0;

    std::unique_ptr<audio::OfflineResampler> resampler;
    std::vector<double> converted;
    if (converts)
    {
        std::string failure;
        resampler = std::make_unique<audio::OfflineResampler> (info.rateHz, copyRate, channels, failure);
        // The constructor reports through the string: empty means that the converter is ready.
        if (!failure.empty ())
            refuseResponse (path, "cannot be converted to " + std::to_string (copyRate) + " Hz (" + failure + ")");
        // Silence goes in ahead of the first file frame, which puts the lead-in counted by
        // checkHeader at the head of the copy.
        const std::vector<double> silence (static_cast<size_t> (leadInInputFrames * channels), 0.0);
        if (!resampler->process (silence.data (), leadInInputFrames, converted))
            refuseResponse (path, "cannot be converted to " + std::to_string (copyRate) + " Hz");
    }
    const auto passOn = [&] (double* samples, int64_t frames)
    {
        // Without a conversion the loop has already given the writer these samples in their own
        // storage, so only the kept part is served here.
        if (!converts)
        {
            keptPart.take (samples, frames);
            return;
        }
        if (!resampler->process (samples, frames, converted))
            refuseResponse (path, "cannot be converted to " + std::to_string (copyRate) + " Hz");
        const int64_t out = static_cast<int64_t> (converted.size ()) / channels;
        writer.append (converted.data (), out);
        keptPart.take (converted.data (), out);
        // Emptied once written and kept, so that these frames do not go out again with the next
        // block.
        converted.clear ();
    };

    std::vector<int32_t> integers;
    std::vector<float> singles;
    // Unconverted integers and floats are read in their own type, so the writer gets the samples
    // without a trip through double. Scaling or converting needs the path through doubles.
    const bool readsIntegers = info.storage == audio::SampleStorage::integer && !converts;
    const bool readsSingles = info.storage == audio::SampleStorage::float32 && !converts && scale == 1.0;
    // The engine's own scale for integer samples: full scale 2^(bits - 1) - 1.
    const double integerScale = info.integerBits > 0 ? 1.0 / (std::ldexp (1.0, info.integerBits - 1) - 1.0) : 1.0;
    // An estimated length is read to the end, within the longest file taken.
    const int64_t framesToRead = info.isLengthEstimated ? ResponseFile::longestFileSeconds * info.rateHz : info.frames;
    // With an estimated length the count is a ceiling, not a promise: at 44100 Hz it is 13230000
    // frames, and the loop normally ends when the decoder has no more.
    for (int64_t left = framesToRead; left > 0;)
    {
        const int64_t want = std::min (left, framesPerBlock);
        int64_t got = 0;
        if (readsIntegers)
        {
            integers.resize (static_cast<size_t> (want * channels));
            got = sound->read (integers.data (), want);
            if (!file.copiedAsItIs && got > 0)
                writer.append (integers.data (), got);
            // The samples sit in the top bits of 32, so 16-bit ones are shifted down by 16. Then
            // 32767 becomes 1.0 and -32768 falls just beyond -1.0.
            for (int64_t i = 0; i < got * channels; ++i)
                doubles[static_cast<size_t> (i)]
                    = static_cast<double> (integers[static_cast<size_t> (i)] >> (32 - info.integerBits)) * integerScale;
        }
        else if (readsSingles)
        {
            singles.resize (static_cast<size_t> (want * channels));
            got = sound->read (singles.data (), want);
            if (!file.copiedAsItIs && got > 0)
                writer.append (singles.data (), got);
            for (int64_t i = 0; i < got * channels; ++i)
                doubles[static_cast<size_t> (i)] = singles[static_cast<size_t> (i)];
        }
        else
        {
            got = sound->read (doubles.data (), want);
            for (int64_t i = 0; i < got * channels; ++i)
                doubles[static_cast<size_t> (i)] *= scale;
            // Converted samples are left out here, because passOn appends them at the copy's rate.
            if (!converts && !file.copiedAsItIs && got > 0)
                writer.append (doubles.data (), got);
        }
        // Either the end or a failure; the counts after the loop tell whether enough arrived. The
        // sample loops above do nothing when got is zero or negative.
        if (got <= 0)
            break;
        // Must come before passOn: it turns NaN into 0, which would otherwise spread through the
        // converter's filter.
        for (int64_t i = 0; i < got * channels; ++i)
            tally.see (doubles[static_cast<size_t> (i)]);
        passOn (doubles.data (), got);
        delivered += got;
        left -= got;
        // Within bounds however long the stream turns out to be.
        if (WaveCopyWriter::bytesFor (channels, copyStorage, copyBits, writer.frames ()) > ResponseFile::largestFileBytes)
            refuseResponse (path, "larger than 1 GiB once decoded");
    }
    // The decoder's frame count binds only when it is not an estimate, whereas a count stated by
    // the container binds in both cases.
    if ((delivered < info.frames && !info.isLengthEstimated) || (declaredFrames && delivered < *declaredFrames))
        refuseResponse (path, cutShortReason);
    if (delivered <= 0)
        refuseResponse (path, "no frames");
    // Reaching the ceiling means that the stream did not end within the longest length taken.
    if (delivered >= framesToRead && info.isLengthEstimated)
        refuseResponse (path,
            "longer than " + std::to_string (ResponseFile::longestFileSeconds)
                + " s (the plug-in reads a response file whole at every load: cut it to what should play)");
    if (tally.nonFinite > 0)
        refuseResponse (path, std::to_string (tally.nonFinite) + " NaN or infinite samples");
    if (converts)
    {
        // Fetches what the converter still holds back after the last block. It has to come before
        // the writer's frames are counted and its bytes finished.
        if (!resampler->finish (converted))
            refuseResponse (path, "cannot be converted to " + std::to_string (copyRate) + " Hz");
        const int64_t out = static_cast<int64_t> (converted.size ()) / channels;
        writer.append (converted.data (), out);
        keptPart.take (converted.data (), out);
    }

    // When the file serves as its own copy the writer was given nothing, so the frames decoded are
    // the count.
    file.frames = file.copiedAsItIs ? delivered : writer.frames ();
    if (!file.copiedAsItIs)
        file.bytes = writer.finish ();
    file.kept = std::move (keptPart.kept);
    // The header's figure is capped by what was really kept, which can be less when the length was
    // an estimate.
    file.keptLeadInFrames = std::min (keptLeadInFramesFor (cut), file.keptFrames ());
    std::vector<std::string> notes;
    if (converts)
        notes.push_back ("converted from " + std::to_string (info.rateHz) + " Hz to " + std::to_string (copyRate) + " Hz");
    // A scale of 2^-41 is reported as -247 dB.
    if (scale != 1.0)
        notes.push_back ("its samples scaled by " + std::to_string (std::llround (20.0 * std::log10 (scale)))
            + " dB (they lay far beyond full scale)");
    if (!file.copiedAsItIs)
    {
        file.copyNote = "decoded into a WAV of " + file.encoding;
        for (const std::string& note : notes)
            file.copyNote += ", " + note;
    }

    // One sample other than zero in any channel is enough to pass; a silent channel beside a
    // sounding one is no reason to refuse.
    const bool silent = std::all_of (file.kept.begin (), file.kept.end (),
        [] (const std::vector<double>& channel)
        { return dsp::holdsOnlyZeros (channel.data (), static_cast<int> (channel.size ())); });
    // No frames kept means that the cut left nothing to play, which gets its own reason, apart
    // from silence.
    if (silent)
        refuseResponse (
            path, file.keptFrames () <= 0 ? "nothing left after its start" : "silent where it plays (no level to normalise)");
    return file;
}

ResponseFile readResponseFile (const std::string& path, const ResponseCut& cut) { return ResponseSource::open (path).read (cut); }

std::string responseCopyOf (const std::string& path, int64_t longestKernelMicros)
{
    ResponseSource source = ResponseSource::open (path);
    const double seconds = source.playedSecondsFor (ResponseCut ());
    // Decided from the header, before the costly decoding. The lead-in is left out of the seconds,
    // so a conversion does not push a file that just fits over the limit.
    if (seconds * 1e6 > static_cast<double> (longestKernelMicros))
    {
        char text[160];
        std::snprintf (text, sizeof text, "%.3f s to play, longer than the engine's longest kernel of %.3f s", seconds,
            static_cast<double> (longestKernelMicros) / 1e6);
        refuseResponse (path, text);
    }
    // The default cut keeps the whole file, so a file that is silent throughout is refused here as
    // well.
    return source.read (ResponseCut ()).bytes;
}

ResponseFile decodeResponseFile (const std::string& path, const std::string& bytes, const ResponseCut& cut)
{
    // The source only borrows the bytes and is gone when this statement ends, while the caller's
    // string lives on; the result holds its own copy.
    return ResponseSource::openBytes (path, bytes).read (cut);
}
