// The picture of a response against references computed here in long
// double straight from the definitions (mean squares per column against the
// loudest, the backward integral's least-squares line from -5 to -35 dB),
// for a hall-like decay and a cabinet-like short response; and the auditions
// folder: copies named by their bytes, never overwritten, and cleaned of
// what no program names and nobody used, within its bounds.
#include "library/import/ResponsePicture.h"
#include "library/import/AuditionCopies.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace response_picture_test
{

namespace fs = std::filesystem;

// Seeded noise under an exponential decay of rt60 seconds, after a direct tap.
std::vector<double> decaying (uint32_t seed, int32_t rateHz, double seconds, double rt60)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::vector<double> samples (static_cast<size_t> (seconds * rateHz));
    for (size_t k = 0; k < samples.size (); ++k)
        samples[k] = noise (random) * std::pow (10.0, -3.0 * static_cast<double> (k) / rateHz / rt60);
    samples[0] = 1.0;
    return samples;
}

long double columnMeanSquare (const std::vector<double>& path, size_t frames, size_t c)
{
    constexpr size_t columns = ResponsePicture::columnCount;
    const size_t first = c * frames / columns;
    const size_t end = std::max ((c + 1) * frames / columns, first + 1);
    long double sum = 0.0L;
    for (size_t k = first; k < end && k < path.size (); ++k)
        sum += static_cast<long double> (path[k]) * path[k];
    return sum / static_cast<long double> (end - first);
}

// The T30 (else T20) of the summed squares' backward integral, fitted in long double.
double referenceDecay (const std::vector<const std::vector<double>*>& paths, int32_t rateHz)
{
    size_t frames = 0;
    for (const auto* path : paths)
        frames = std::max (frames, path->size ());
    std::vector<long double> curve (frames);
    long double remaining = 0.0L;
    for (size_t k = frames; k-- > 0;)
    {
        for (const auto* path : paths)
            if (k < path->size ())
                remaining += static_cast<long double> ((*path)[k]) * (*path)[k];
        curve[k] = remaining;
    }
    std::vector<long double> db (frames);
    for (size_t k = 0; k < frames; ++k)
        db[k] = curve[k] > 0 ? 10.0L * std::log10 (curve[k] / curve[0]) : -1e9L;
    const auto firstBelow = [&] (long double level)
    {
        for (size_t k = 0; k < frames; ++k)
            if (db[k] < level)
                return k;
        return frames;
    };
    const size_t start = firstBelow (-5.0L);
    for (const long double endLevel : { -35.0L, -25.0L })
    {
        const size_t end = firstBelow (endLevel);
        if (end >= frames || start >= frames)
            continue;
        long double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t k = start; k < end; ++k)
        {
            const long double x = static_cast<long double> (k) / rateHz;
            n += 1, sx += x, sy += db[k], sxx += x * x, sxy += x * db[k];
        }
        const long double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        return static_cast<double> (-60.0L / slope);
    }
    return 0.0;
}

TEST (ResponsePicture, AHallAndACabinetMatchTheirEnvelopesAndDecayComputedDirectly)
{
    constexpr int32_t rate = 48000;
    struct Case
    {
        const char* name;
        double seconds;
        double rt60;
        bool trueStereo;
    } cases[] { { "hall, true stereo", 3.0, 2.2, true }, { "cabinet, stereo", 0.02, 0.012, false } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<double>> paths;
        for (uint32_t p = 0; p < (c.trueStereo ? 4u : 2u); ++p)
            paths.push_back (decaying (11 + p, rate, c.seconds, c.rt60));
        // A quieter cross path: the picture keeps each path's own level.
        if (c.trueStereo)
            for (double& sample : paths[1])
                sample *= 0.25;
        std::vector<PicturedPath> pictured;
        const char* labels[] { "L>L", "L>R", "R>L", "R>R" };
        for (size_t p = 0; p < paths.size (); ++p)
            pictured.push_back ({ c.trueStereo ? labels[p] : (p == 0 ? "L>L" : "R>R"), &paths[p] });
        const ResponsePicture picture = pictureOf (pictured, rate);
        ASSERT_EQ (picture.pathCount, static_cast<int32_t> (paths.size ()));
        EXPECT_NEAR (picture.lengthSeconds, c.seconds, 1.0 / rate);

        const size_t frames = paths.front ().size ();
        long double loudest = 0.0L;
        for (const auto& path : paths)
            for (size_t col = 0; col < ResponsePicture::columnCount; ++col)
                loudest = std::max (loudest, columnMeanSquare (path, frames, col));
        double worst = 0.0;
        for (size_t p = 0; p < paths.size (); ++p)
            for (size_t col = 0; col < ResponsePicture::columnCount; ++col)
            {
                const long double meanSquare = columnMeanSquare (paths[p], frames, col);
                const double wanted
                    = meanSquare > 0 ? std::max (static_cast<double> (10.0L * std::log10 (meanSquare / loudest)), -90.0) : -90.0;
                worst = std::max (worst, std::fabs (picture.levelsDb[p][col] - wanted));
            }
        EXPECT_LT (worst, 1e-3) << "dB";
        // The quieter path reads 12 dB under its twin at the start.
        if (c.trueStereo)
        {
            EXPECT_NEAR (picture.levelsDb[1][0] - picture.levelsDb[0][0], -12.04, 1.5);
        }

        std::vector<const std::vector<double>*> all;
        for (const auto& path : paths)
            all.push_back (&path);
        ASSERT_TRUE (picture.decaySeconds.has_value ());
        const double reference = referenceDecay (all, rate);
        EXPECT_NEAR (*picture.decaySeconds, reference, 1e-6 * reference + 1e-9);
        EXPECT_NEAR (*picture.decaySeconds, c.rt60, 0.15 * c.rt60); // the decay it was made with, roughly
        std::printf ("picture=%s decay_s=%.4f reference_s=%.4f made_with_s=%.4f worst_column_error_db=%.2g\n", c.name,
            *picture.decaySeconds, reference, c.rt60, worst);
    }
    // Nothing to draw: no path, no rate, no frame; a single frame has no decay.
    EXPECT_EQ (pictureOf ({}, rate).pathCount, 0);
    const std::vector<double> one { 0.5 };
    EXPECT_EQ (pictureOf ({ { "L+R", &one } }, 0).pathCount, 0);
    EXPECT_FALSE (pictureOf ({ { "L+R", &one } }, rate).decaySeconds.has_value ());
}

void writeBytes (const std::string& path, const std::string& bytes) { std::ofstream (path, std::ios::binary) << bytes; }

void age (const std::string& path, int32_t days)
{
    fs::last_write_time (path, fs::file_time_type::clock::now () - std::chrono::hours (24 * days));
}

TEST (AuditionCopies, ACopyIsNamedByItsBytesNeverOverwrittenAndFoundAgain)
{
    const testing_support::TempFolder library;
    const Text vectors (std::string_view (library.path () + "/Vectors/"));
    fs::create_directories (library.path () + "/Vectors");
    const Text name = audition_copies::copyNameFor (Text ("Hall"), Text (".wav"), "one");
    EXPECT_NE (name, audition_copies::copyNameFor (Text ("Hall"), Text (".wav"), "two"));
    EXPECT_EQ (name.view ().substr (0, 5), "Hall-");
    const audition_copies::WrittenCopy first = audition_copies::writeCopy (vectors, name, "one");
    ASSERT_TRUE (first.done) << first.failure;
    EXPECT_FALSE (first.wasThere);
    const audition_copies::WrittenCopy again = audition_copies::writeCopy (vectors, name, "one");
    EXPECT_TRUE (again.done && again.wasThere);
    // Something else under the name: refused, and left as it is.
    writeBytes (library.path () + "/Vectors/Auditions/Other-0000000000000000.wav", "mine");
    EXPECT_FALSE (audition_copies::writeCopy (vectors, Text ("Other-0000000000000000.wav"), "theirs").done);
    std::ifstream kept (library.path () + "/Vectors/Auditions/Other-0000000000000000.wav");
    EXPECT_EQ (std::string (std::istreambuf_iterator<char> (kept), {}), "mine");
    EXPECT_TRUE (audition_copies::isAuditionCopy (Text ("auditions\\Hall-1.wav")));
    EXPECT_FALSE (audition_copies::isAuditionCopy (Text ("Hall.wav")));
}

TEST (AuditionCopies, CleaningKeepsWhatAProgramNamesOrWasUsedLatelyWithinTheBounds)
{
    const testing_support::TempFolder library;
    const std::string auditions = library.path () + "/Vectors/Auditions/";
    fs::create_directories (auditions);
    fs::create_directories (library.path () + "/Programs");
    const Text vectors (std::string_view (library.path () + "/Vectors/"));
    const Text programs (std::string_view (library.path () + "/Programs/"));
    // Old and unused; old but named by a program saved meanwhile; fresh.
    for (const char* name : { "Old-1.wav", "Saved-2.wav", "Fresh-3.wav" })
        writeBytes (auditions + name, name);
    age (auditions + "Old-1.wav", 90);
    age (auditions + "Saved-2.wav", 90);
    writeBytes (library.path () + "/Programs/Kept.xml",
        "<PROGRAM><H1><ELEMENT><FILENAME> Auditions/saved-2.WAV </FILENAME></ELEMENT></H1></PROGRAM>");
    audition_copies::Cleaning cleaning = audition_copies::clean (vectors, programs);
    EXPECT_EQ (cleaning.removed, 1);
    EXPECT_FALSE (fs::exists (auditions + "Old-1.wav"));
    EXPECT_TRUE (fs::exists (auditions + "Saved-2.wav"));
    EXPECT_TRUE (fs::exists (auditions + "Fresh-3.wav"));

    // Beyond the count: the least recently used go first, never one used
    // within the hour, nor one a program names.
    for (int32_t k = 0; k < audition_copies::largestCopyCount + 5; ++k)
    {
        const std::string path = auditions + "Many-" + std::to_string (k) + ".wav";
        writeBytes (path, "x");
        age (path, k < 10 ? 30 - k : 0);
    }
    cleaning = audition_copies::clean (vectors, programs);
    EXPECT_EQ (cleaning.kept, audition_copies::largestCopyCount);
    EXPECT_FALSE (fs::exists (auditions + "Many-0.wav")); // the oldest
    EXPECT_TRUE (fs::exists (auditions + "Many-10.wav"));
    EXPECT_TRUE (fs::exists (auditions + "Saved-2.wav"));
    EXPECT_TRUE (fs::exists (auditions + "Fresh-3.wav"));
}

} // namespace response_picture_test
