// The factory files as the system reads them: the master setup, the setup
// list and the vectors.
#include "convolution/engine/EngineVariant.h"
#include "foundation/MemoryPool.h"
#include "library/slots/FileSystemManager.h"

#include "tests/tools/factory-library/FactoryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

namespace factory_files_test
{

using namespace factory_testing;

bool startsWith (const Text& text, const char* prefix) { return text.toStdString ().starts_with (prefix); }

TEST (FactoryFiles, TheMasterSetupGivesWhatTheBootWouldOtherwiseMeasureAndSave)
{
    FactoryCopy copy;
    const MasterSetupReading reading = readFactorySetup (copy);
    const MasterSetup& setup = reading.settings;
    ASSERT_TRUE (setup.masterFound);

    // MASTER is the file's only section, with no engine section inside.
    const XmlNode* root = reading.document->root ();
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->childCount (), 1);
    const XmlNode* master = root->findChild ("MASTER");
    ASSERT_NE (master, nullptr);
    EXPECT_EQ (master->findChild ("SETUP1"), nullptr);

    // Nothing absent that would make the first boot rewrite the file or
    // time the engine variants.
    EXPECT_FALSE (setup.fastBootAbsent);
    EXPECT_TRUE (setup.fastBoot);
    EXPECT_FALSE (setup.oTimedAbsent);
    EXPECT_FALSE (setup.dspBufferAbsent);
    EXPECT_FALSE (setup.installerFound);
    EXPECT_TRUE (master->hasChild ("OFREQD"));

    // The variants it names are ones the boot keeps under zero latency:
    // a block-based row usable without latency, and a direct row.
    EngineVariant table[engineVariantCount];
    buildEngineVariantTable (table);
    ASSERT_TRUE (setup.oFreqD >= 0 && setup.oFreqD < engineVariantCount);
    EXPECT_TRUE (table[setup.oFreqD].blockBased);
    EXPECT_EQ (table[setup.oFreqD].latency, 1);
    EXPECT_EQ (table[setup.oFreqD].check, nullptr);
    ASSERT_TRUE (setup.oTimed >= 0 && setup.oTimed < engineVariantCount);
    EXPECT_FALSE (table[setup.oTimed].blockBased);

    // Zero latency, no worker thread, no scan at boot, no debug log.
    EXPECT_TRUE (setup.zeroLatency);
    EXPECT_EQ (setup.baseLatencySamples, 0);
    EXPECT_EQ (setup.delayCompensationSamples, 0);
    EXPECT_FALSE (master->hasChild ("THREADS"));
    EXPECT_FALSE (setup.threadedMode);
    EXPECT_TRUE (master->hasChild ("SCANBOOT")); // a present zero, not the absent "0"
    EXPECT_FALSE (setup.scanBoot);
    EXPECT_TRUE (master->hasChild ("DL"));
    EXPECT_EQ (setup.debugLevel, 0);
    EXPECT_FALSE (setup.cacheSubPathGiven); // nothing written beside the module while it runs

    // Every folder below the module's own, which is the data folder.
    EXPECT_FALSE (master->hasChild ("DATAPATH"));
    EXPECT_EQ (setup.dataPath.toStdString (), copy.folder ());
    for (const Text* path : { &setup.programSubPath, &setup.vectorSubPath, &setup.setupSubPath })
        EXPECT_TRUE (startsWith (*path, "Zorvan/") && path->toStdString ().ends_with ("/")) << path->toStdString ();
    EXPECT_TRUE (std::filesystem::is_regular_file (
        copy.folder () + setup.setupSubPath.toStdString () + setup.setupRomName.toStdString ()));

    // Vectors are resampled to any host rate, and the longest fits a slot.
    EXPECT_GE (setup.rateConversion, 9000000);
    EXPECT_GE (setup.lFreqD, 1200000);
}

// The factory setup list into the library's bank, as the plug-in loads it at start.
bool loadFactorySetupList (FileSystemManager& library, const MasterSetup& setup)
{
    return library.loadSetup (setup.setupRomName, 0, FileSystemManager::ClearBank::yes, setup.defaultRateKhz,
        setup.forcedRateKhz ? FileSystemManager::RateTemplates::forget : FileSystemManager::RateTemplates::keep);
}

TEST (FactoryFiles, TheSetupListPutsSmallRoomAtLocationZeroMarkedToLoadFirst)
{
    FactoryCopy copy;
    const MasterSetup setup = readFactorySetup (copy).settings;
    FileSystemManager library (makeCounted<MemoryPool> (), setup.librarySettings (), CountedRef<FileStore> ());

    ASSERT_TRUE (loadFactorySetupList (library, setup));
    for (uint32_t slot = 0; slot < std::size (expectedPrograms); ++slot)
    {
        EXPECT_EQ (library.slotName (slot), Text (expectedPrograms[slot].name)) << slot;
        EXPECT_EQ (library.slotBareFileName (slot), Text (expectedPrograms[slot].programFile)) << slot;
    }
    EXPECT_EQ (library.slotName (std::size (expectedPrograms)), Text ("0")); // nothing more
    EXPECT_EQ (library.selectedSlotNumber (), 0);
}

// The program page shows a description on one line of 32 characters and
// cuts what is longer; each factory description fits whole.
TEST (FactoryFiles, EveryDescriptionFitsTheProgramPagesLineWhole)
{
    constexpr int32_t descriptionLine = 32;
    FactoryCopy copy;
    const MasterSetup setup = readFactorySetup (copy).settings;
    FileSystemManager library (makeCounted<MemoryPool> (), setup.librarySettings (), CountedRef<FileStore> ());
    ASSERT_TRUE (loadFactorySetupList (library, setup));
    for (uint32_t slot = 0; slot < std::size (expectedPrograms); ++slot)
    {
        const Text description = library.slotDescription (slot);
        EXPECT_GT (description.characterCount (), 0) << slot;
        EXPECT_LE (description.characterCount (), descriptionLine) << slot << ": " << description.toStdString ();
    }
}

// A program file cut short (a partly copied one) at every length: the
// library either takes the whole program (the cut fell after its last
// element) or refuses it; no cut loads as a program missing part of itself.
TEST (FactoryFiles, AProgramCutAtEveryLengthLoadsWholeOrIsRefused)
{
    FactoryCopy copy;
    const MasterSetup setup = readFactorySetup (copy).settings;
    const std::string programPath = setup.dataPath.toStdString () + setup.programSubPath.toStdString () + expectedPrograms[0].programFile;
    const std::string whole = fileBytes (programPath);
    ASSERT_GT (whole.size (), 800u);
    FileSystemManager library (makeCounted<MemoryPool> (), setup.librarySettings (), CountedRef<FileStore> ());
    ASSERT_TRUE (library.loadProgram (0, expectedPrograms[0].programFile, "0", FileSystemManager::SaveIndex::no));
    const Text wholeText = library.programText (0, FileSystemManager::CacheRefresh::no);

    int32_t loaded = 0;
    for (size_t length = 0; length < whole.size (); ++length)
    {
        std::ofstream (programPath, std::ios::binary | std::ios::trunc) << whole.substr (0, length);
        const uint32_t slot = 1 + static_cast<uint32_t> (length % 2); // an empty slot each time
        library.clearSlot (slot);
        if (! library.loadProgram (slot, expectedPrograms[0].programFile, "0", FileSystemManager::SaveIndex::no))
            continue;
        ++loaded;
        EXPECT_EQ (library.programText (slot, FileSystemManager::CacheRefresh::no), wholeText) << "cut at " << length;
    }
    // Only the cuts in the line ends after the closing tag load.
    EXPECT_LE (loaded, 2);
}

// Root mean square over [from, from + count).
double rms (const std::vector<double>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t k = from; k < from + count; ++k)
        sum += x[k] * x[k];
    return std::sqrt (sum / static_cast<double> (count));
}

// The share of the signal's energy in its first difference: a rough measure
// of brightness (1 for white noise, less for darker noise).
double brightness (const std::vector<double>& x, size_t from, size_t count)
{
    double differences = 0.0;
    double energy = 0.0;
    for (size_t k = from + 1; k < from + count; ++k)
    {
        differences += (x[k] - x[k - 1]) * (x[k] - x[k - 1]);
        energy += x[k] * x[k];
    }
    return differences / (2.0 * energy);
}

TEST (FactoryFiles, EachVectorIsFloatWithTheDirectTapAsItsPeakAndTheLibrarysLevels)
{
    FactoryCopy copy;
    const MasterSetup setup = readFactorySetup (copy).settings;
    std::vector<double> decayDbPerSecond;
    std::vector<double> tailBrightness;
    for (const ExpectedVector& expected : expectedVectors)
    {
        SCOPED_TRACE (expected.file);
        const ReadVector v = readVector (copy.folder (), setup.vectorSubPath.toStdString () + expected.file);
        EXPECT_EQ (v.channels, expected.channels);
        EXPECT_EQ (v.rateHz, expected.rateHz);
        EXPECT_EQ (v.bits, 32);
        const auto frames = static_cast<size_t> (std::lround (expected.seconds * expected.rateHz));
        ASSERT_EQ (v.left.size (), frames);

        // The tap alone, the same on both sides; left and right differ after it.
        const double directTap = v.left[0];
        EXPECT_GT (directTap, 0.0);
        EXPECT_EQ (v.right[0], directTap);
        double largest = 0.0;
        size_t lastAboveMinus80Db = 0;
        for (size_t k = 1; k < frames; ++k)
        {
            largest = std::max ({ largest, std::fabs (v.left[k]), std::fabs (v.right[k]) });
            if (std::max (std::fabs (v.left[k]), std::fabs (v.right[k])) > directTap * 1e-4)
                lastAboveMinus80Db = k;
        }
        EXPECT_LT (largest, directTap);
        EXPECT_GT (rms (v.left, 1, frames - 1), 0.002);
        if (expected.channels == 2)
        {
            EXPECT_NE (v.left, v.right);
        }
        // The tail reaches the end (its last sample above -80 dB of the
        // peak within the last 1 %) and ends in silence.
        EXPECT_GT (static_cast<double> (lastAboveMinus80Db), 0.99 * static_cast<double> (frames));
        EXPECT_EQ (v.left.back (), 0.0);
        EXPECT_EQ (v.right.back (), 0.0);

        // The decay from the first to the last tenth, in dB per second.
        const size_t tenth = frames / 10;
        const double fall = 20.0 * std::log10 (rms (v.left, 1, tenth) / rms (v.left, frames - tenth - 50, tenth));
        decayDbPerSecond.push_back (fall / (0.9 * expected.seconds));
        tailBrightness.push_back (brightness (v.left, 1, frames / 2));
    }
    // Small Room falls 60 dB in 0.35 s; Bright Plate decays longer and is
    // brighter; the swaying room's two ends differ in brightness.
    EXPECT_NEAR (decayDbPerSecond[0], 60.0 / 0.35, 15.0);
    EXPECT_LT (decayDbPerSecond[1], decayDbPerSecond[0] / 2);
    EXPECT_GT (tailBrightness[1], 1.5 * tailBrightness[0]);
    EXPECT_GT (tailBrightness[3], 2.0 * tailBrightness[2]);
}

} // namespace factory_files_test
