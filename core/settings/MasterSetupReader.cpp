/*
 * Turns a setup file or a setup text into the settings record in a fixed order: parse, merge the
 * installer file, follow a redirect, read MASTER, read the engine's own section over it, then
 * derive buffers, latencies, paths and fades. The steps share one Reading, whose MASTER pointer
 * has to be looked up again whenever the document changes. XML that the parser refuses does not
 * end the reading: the defaults stand and the values are still derived. Errors from the installer
 * and redirect steps wait in a list until the keys have given the log its folder and level.
 */
#include "core/settings/MasterSetupReader.h"

#include "core/settings/SetupKeyTable.h"
#include "foundation/DebugLog.h"
#include "foundation/FileUtils.h"
#include "foundation/LevelCurves.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlText.h"
#include "library/packages/PackageReader.h"
#include "platform/dsp/DspFft.h"
#include "platform/os/OsClock.h"
#include "platform/os/OsRandom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

const Text masterTag ("MASTER");
// The text "0" stands for nothing given: as a setup name it selects the default file name, as a
// setup text it makes the file be read.
const Text absentValue ("0");
const Text defaultSetupFileName ("ZORVAN2.XML");
const Text packageExtension (".Z2S");
const Text versionLine ("Zorvan3 1.4.006");
constexpr int16_t errorLogLevel = 1;
constexpr int16_t valueLogLevel = 3;
constexpr int32_t fadeGranuleSamples = 512;
constexpr int32_t smallestDspBuffer = 16;
// A processing block of a million samples (about 20 s) is far beyond any
// host's; above it the latencies the block adds up to no longer fit an int.
constexpr int32_t largestDspBuffer = int32_t (1) << 20;

// Work of one reading that the steps share.
struct Reading
{
    MasterSetup& setup;
    // Refers to the result's own document, so a redirect that assigns it also changes what the
    // caller gets.
    CountedRef<XmlDocument>& document;
    const XmlNode* master = nullptr; // the MASTER section read; null when none
    std::vector<Text> deferredErrors; // logged once the log level is known
};

int32_t clampedToInt32 (int64_t value)
{
    return static_cast<int32_t> (std::clamp<int64_t> (value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool endsWithSeparator (const Text& path)
{
    const int32_t length = path.characterCount();
    return length > 0 && (path.at (length - 1) == '/' || path.at (length - 1) == '\\');
}

// The folder with its trailing separator; the empty text stays empty.
Text folderWithSeparator (const Text& folder)
{
    return folder.isEmpty() || endsWithSeparator (folder) ? folder : folder + "/";
}

bool isPackagePath (const Text& path)
{
    return pathExtension (path) == packageExtension;
}

// The pointer leads into the document's tree and holds only as long as that tree does. A document
// without a root, such as a refused one, gives null as well.
const XmlNode* masterSectionOf (const XmlDocument& document)
{
    const XmlNode* root = document.root();
    if (root == nullptr || ! root->hasChild (masterTag))
        return nullptr;
    return root->findChild (masterTag);
}

// A setup the XML reader refuses (a stray closing tag, nesting deeper than
// it reads, a text too long) is taken as one without MASTER, as garbage
// is: every setting keeps its default and the boot reports the setup
// missing, so the audio passes through and no program is reported, the
// same for every kind of damage. Said in the log, even before the setup
// could set up the log.
void noteRefusedSetup (const Text& path, const Text& setupFolder)
{
    // A log folder that is already set stays; an unset one falls back to the setup's folder.
    if (logFolder().isEmpty())
        setLogFolder (folderWithSeparator (setupFolder));
    writeLogLine (Text ("***ERROR***>Error in file ") + path);
}

void parseSetup (XmlDocument& document, const Text& source, XmlDocument::Input input, const Text& path, const Text& setupFolder)
{
    const XmlDocument::Utf16 utf16 = input == XmlDocument::Input::fileName ? XmlDocument::Utf16::yes : XmlDocument::Utf16::no;
    try
    {
        document.parse (source, input, utf16);
    }
    catch (const Text&)
    {
        // Whatever was built before the throw is dropped, so hasRoot and masterSectionOf see an
        // empty document.
        document.releaseRoot();
        noteRefusedSetup (path, setupFolder);
    }
}

void mergeInstaller (Reading& reading)
{
    MasterSetup& setup = reading.setup;
    // Derived from the setup file's path, which is set even when the setup itself came as text.
    setup.installerFilePath = addStemSuffix (setup.setupFilePath, "_installer");
    const Text text = readWholeFile (setup.installerFilePath);
    if (text == absentValue)
        return;
    // Set before parsing, so it is also true for an installer file that turns out unreadable and
    // is ignored.
    setup.installerFound = true;
    try
    {
        auto installer = makeCounted<XmlDocument>();
        installer->parse (text, XmlDocument::Input::text, XmlDocument::Utf16::yes);
        reading.document->mergeFirstElement (installer);
    }
    catch (const Text&)
    {
        reading.deferredErrors.push_back (Text ("installer file ignored: ") + setup.installerFilePath);
    }
}

// The folder's parent levels up as a file: "C:/A/B/" with level 1 gives
// "C:/A/B.xml", with level 2 "C:/A.xml"; "" when the folder has fewer
// separators than the level asks for.
Text parentLevelPath (const Text& folder, int32_t level)
{
    const std::string path = replaceChar (folder, '\\', '/').toStdString();
    if (level <= 0)
        return Text ("");
    // The search starts at the end, so a trailing separator counts as the first level: in
    // "C:/A/B/" level 1 finds the slash at index 6 and keeps "C:/A/B", level 2 the one at index 4
    // and keeps "C:/A".
    size_t position = path.size();
    for (int32_t found = 0; found < level; ++found)
    {
        // At 0 nothing is left to search, and position - 1 would wrap round to the largest size_t.
        if (position == 0)
            return Text ("");
        position = path.rfind ('/', position - 1);
        if (position == std::string::npos)
            return Text ("");
    }
    return replaceExtension (Text (std::string_view (path).substr (0, position)), ".xml");
}

// Follows a single step: a redirect inside the target is not followed in turn, and no installer
// file is merged into the target. REDIRECT wins when both keys are present.
void followRedirect (Reading& reading)
{
    MasterSetup& setup = reading.setup;
    const XmlNode& master = *reading.master;
    Text target;
    if (master.hasChild ("REDIRECT"))
        target = master.getString ("REDIRECT");
    else if (master.hasChild ("REDIRECTPARENTLEVEL"))
        target = parentLevelPath (setup.setupFolder, master.getIntOr ("REDIRECTPARENTLEVEL", 0));
    else
        return;

    // The file path names the target from here on, even if it cannot be read; folder and name
    // change only after a tree was parsed.
    setup.setupFilePath = target;
    auto redirected = makeCounted<XmlDocument>();
    if (! target.isEmpty())
        parseSetup (*redirected, target, XmlDocument::Input::fileName, target, setup.setupFolder);
    if (! redirected->hasRoot())
    {
        // Keys come from the first file's MASTER; the boot reports the miss.
        setup.masterFound = false;
        reading.deferredErrors.push_back (Text ("setup redirect not found: ") + target);
        return;
    }
    // This may release the first tree, into which the local master refers, so nothing below may
    // use that reference.
    reading.document = redirected;
    reading.master = masterSectionOf (*redirected);
    if (reading.master == nullptr)
        setup.masterFound = false; // nothing to read: the defaults stand
    setup.setupName = pathFileName (target, true);
    setup.setupFolder = pathFolder (target);
}

void readMasterOnlyKeys (Reading& reading)
{
    MasterSetup& setup = reading.setup;
    const XmlNode& master = *reading.master;
    if (master.hasChild ("MAGIC"))
        setup.magic = clipText (master.getString ("MAGIC"), 1, 4);

    const Text alternativeKey ("ALTERNATIVEDATAPATH");
    // Capped because the count is kept in 16 bits.
    const int32_t count = std::min<int32_t> (master.countChildren (alternativeKey), std::numeric_limits<int16_t>::max());
    setup.alternativeDataPathCount = static_cast<int16_t> (count);
    // At least one entry, so the first can be read without a check; the count still says 0 when
    // the file lists none.
    setup.alternativeDataPaths.assign (static_cast<size_t> (std::max (count, 1)), Text (""));
    for (int32_t i = 0; i < count; ++i)
        setup.alternativeDataPaths[static_cast<size_t> (i)] = master.nthChildText (alternativeKey, i);

    if (master.hasChild ("DATAPATH"))
    {
        const Text dataPath = replaceChar (master.getString ("DATAPATH"), '\\', '/');
        // An empty DATAPATH means the setup's folder, the same value readMasterSetup has already
        // set for a file without the key.
        setup.dataPath = dataPath.isEmpty() ? folderWithSeparator (setup.setupFolder) : dataPath;
    }
}

void mountPackageDataPath (MasterSetup& setup, bool fromFile, FileStore& store)
{
    // In a setup read from a file the package is relative to the setup's folder: "LIB.Z2S" beside
    // a setup in "C:/A/" becomes "C:/A/LIB.Z2S". A listed alternative data path replaces it whole,
    // the first one winning. A setup given as text keeps its path as written.
    if (fromFile)
        setup.dataPath = setup.alternativeDataPathCount > 0 ? setup.alternativeDataPaths[0] : folderWithSeparator (setup.setupFolder) + setup.dataPath;
    store.setFolder (pathFolder (setup.dataPath));
    setup.dataPackageMounted = mountPackage (store, setup.dataPath, absentValue, OnlyNew::yes);
}

// Runs on MASTER and then on the engine's section, into the same record. A section without PATCH
// leaves the patches of the one before in place.
void readSection (const XmlNode& section, MasterSetup& setup, CountedRef<PatchList>& patches)
{
    for (const SetupKey& key : setupKeyTable())
        readSetupKey (key, section, setup);
    if (const XmlNode* patch = section.findChild ("PATCH"))
    {
        const Text text = XmlDocument::writeNode (patch, 0, XmlDocument::Layout::compact, XmlDocument::ExtraBreak::no).text;
        patches = PatchList::createFromText (text);
    }
}

void roundBuffers (MasterSetup& setup)
{
    // Clamping comes first, so the rounding sees 16 to 1,048,576 samples even for a zero, negative
    // or huge key; 1000, for instance, becomes 1024.
    setup.dspBufferSamples = nextPowerOfTwo (std::clamp (setup.dspBufferSamples, smallestDspBuffer, largestDspBuffer));
    // Zero or less becomes 0 instead of being rounded up to a power of two.
    setup.workBufferSamples = setup.workBufferSamples <= 0 ? 0 : nextPowerOfTwo (std::min (setup.workBufferSamples, largestPowerOfTwo));
}

// Needs the rounded DSP buffer, so roundBuffers has to run first.
void deriveLatencies (MasterSetup& setup)
{
    if (setup.zeroLatency)
    {
        if (! setup.preserveOffset)
            setup.forceOffsetMicros = 0;
        // Only the value in force is cleared; the user's own was copied to
        // aheadLengthSettingMicros before, for the writer.
        setup.aheadLengthMicros = 0;
        setup.threadedMode = false;
        setup.threadLatencySamples = 0;
        setup.baseLatencySamples = 0;
        return;
    }
    setup.threadedMode = setup.threads > 0;
    setup.threadLatencySamples = setup.threadedMode ? setup.dspBufferSamples : 0;
    // Threaded mode adds one more DSP buffer: with 8192 samples the base latency is 16384 threaded
    // and 8192 otherwise.
    setup.baseLatencySamples = setup.threadLatencySamples + setup.dspBufferSamples;
}

void logValues (const MasterSetup& setup)
{
    if (! logEnabled (valueLogLevel))
        return;
    logLine (versionLine, 0, valueLogLevel);
    if (setup.magic != absentValue)
        logLine (Text ("MAGIC:") + setup.magic, 0, valueLogLevel);
    for (int32_t place = 1; place <= lastLogPlace; ++place)
    {
        // The sample rate is no key of the file but has a place of its own in the log's order. A
        // place without a key is passed over.
        if (place == sampleRateLogPlace)
        {
            logLine (Text ("*rate:") + Text (setup.sampleRate), 0, valueLogLevel);
            continue;
        }
        if (const SetupKey* key = setupKeyAtLogPlace (place))
            logLine (Text (key->name) + ":" + setupKeyLogText (*key, setup), 0, valueLogLevel);
    }
}

void drawSkin (MasterSetup& setup, MillisecondClock clock)
{
    setup.skinNameInUse = setup.skinName;
    if (! setup.skinName.isEmpty())
        return;
    CountedArray<Text> names;
    int32_t count = 0;
    listFolder (setup.dataPath + setup.skinSubPath, Text ("*") + packageExtension, names, count, "*");
    // Without a skin in the folder the name in use stays empty.
    if (count <= 0)
        return;
    // The clock's milliseconds become days, and the seed counts ten-millionths of a day, so it
    // moves on about every 8.64 ms; a full day of 86,400,000 ms gives 10,000,000.
    const double days = static_cast<double> (clock()) * 0.001 / 86400.0;
    os::seedRandom (static_cast<uint32_t> (days * 10000000.0));
    // With a single name the factor count - 1 is 0 and that name is taken; the clamp below keeps
    // the index inside the list.
    const auto index = static_cast<int32_t> (static_cast<double> (os::nextRandom()) / os::randomMax * (count - 1));
    setup.skinNameInUse = names[static_cast<uint32_t> (std::clamp (index, 0, count - 1))];
}

// Has to run after both sections were read, since either may set the Given flags.
void applyGivenDefaults (MasterSetup& setup)
{
    if (! setup.keepSequenceGiven)
        setup.keepSequence = true;
    if (! setup.freezeResourcesGiven)
        setup.freezeResources = true;
    if (! setup.legacyStereoChannelGiven)
        setup.legacyStereoChannel = true;
}

void deriveDelayCompensation (MasterSetup& setup)
{
    // Without a forced offset the fields keep their initial values: offset -1, lookahead and
    // compensation 0, whatever the base latency is.
    if (setup.forceOffsetMicros >= 0)
    {
        setup.offsetSamples = setupMicrosToSamples (setup.forceOffsetMicros, setup.sampleRate);
        setup.lookaheadSamples = setupMicrosToSamples (setup.aheadLengthMicros, setup.sampleRate);
        setup.lookaheadFromMicros = setup.aheadLengthMicros > 0 && setup.sampleRate > 0;
        // Summed in 64 bits and clamped. An offset of 0, an AHEADLENGTH of 3000 at 48000 Hz (144
        // samples) and a base latency of 8192 give 8336.
        setup.delayCompensationSamples =
            clampedToInt32 (int64_t {setup.lookaheadSamples} + setup.offsetSamples + setup.baseLatencySamples);
    }
    logLine (Text ("DELAY COMPENSATION:") + Text (setup.delayCompensationSamples), 0, valueLogLevel);
}

void deriveFades (MasterSetup& setup)
{
    // Dividing and multiplying by 512 rounds down to whole granules: 500000 micros at 48000 Hz are
    // 24000 samples, so 46 granules or 23552 samples.
    setup.fadeOutSamples = setupMicrosToSamples (setup.fadeOutBypassMicros, setup.sampleRate) / fadeGranuleSamples * fadeGranuleSamples;
    // A fade-out shorter than one granule has become 0 here and takes the fade-in with it.
    if (setup.fadeOutSamples <= 0)
    {
        setup.fadeInSamples = 0;
        return;
    }
    // The cap is itself a multiple of 512, so rounding down afterwards keeps the fade-in within
    // the fade-out. The default 100000 micros at 48000 Hz give 4800 samples, rounded to 4608.
    const int32_t fadeIn = std::min (setupMicrosToSamples (setup.fadeInBypassMicros, setup.sampleRate), setup.fadeOutSamples);
    setup.fadeInSamples = fadeIn / fadeGranuleSamples * fadeGranuleSamples;
}

// The order matters: buffers before latencies, latencies before the delay compensation, and the
// log's folder and level before anything is logged here.
void deriveValues (Reading& reading, MillisecondClock clock)
{
    MasterSetup& setup = reading.setup;
    roundBuffers (setup);
    deriveLatencies (setup);

    // A package is a file, so the log goes into the folder that holds it.
    setLogFolder (isPackagePath (setup.dataPath) ? pathFolder (setup.dataPath) : setup.dataPath);
    initLog (setup.debugLevel);
    for (const Text& error : reading.deferredErrors)
        logError (error, errorLogLevel);
    logValues (setup);

    drawSkin (setup, clock);
    applyGivenDefaults (setup);
    // With a package as data path the alternate skin becomes a full path: derived from the
    // package's own when the key is empty, else the given name in the package's folder.
    if (isPackagePath (setup.dataPath))
        setup.alternateSkinName = setup.alternateSkinName.isEmpty() ? addStemSuffix (setup.dataPath, "_SKIN")
                                                                    : pathFolder (setup.dataPath) + setup.alternateSkinName;
    deriveDelayCompensation (setup);
    // The thread count belongs to the signal library and so affects the whole process; 0 or less
    // leaves it as it is.
    if (setup.ippThreads > 0)
        dsp::setThreadCount (setup.ippThreads);
    logLine (Text ("ippGetNumThreads:") + Text (static_cast<int32_t> (dsp::threadCount())), 0, valueLogLevel);
    setup.protectionFactor = dbToAmp (setup.protectionDb);
    setup.refreshOverflowDays = setup.refreshOverflowMicros / 1000000.0 / 86400.0;
    deriveFades (setup);
    setup.mixRateFlag = setup.mixRateMicros > 0;
}

} // namespace

// Fills the result in place while Reading holds references into it. The setup's path is built even
// for a setup given as text, because the installer lookup and the error lines use it.
MasterSetupReading readMasterSetup (const Text& setupFolder, const Text& setupName, const Text& setupText, int16_t engineNumber,
                                    int32_t sampleRate, const CountedRef<FileStore>& store, MillisecondClock clock)
{
    MasterSetupReading result;
    result.document = makeCounted<XmlDocument>();
    result.patches = PatchList::create();
    MasterSetup& setup = result.settings;
    setup.sampleRate = sampleRate;
    setup.setupFolder = setupFolder;
    setup.setupName = setupName;
    setup.setupFileName = setupName != absentValue ? replaceExtension (setupName, ".xml") : defaultSetupFileName;
    setup.setupFilePath = folderWithSeparator (setupFolder) + setup.setupFileName;

    const bool fromFile = setupText == absentValue;
    if (fromFile)
        parseSetup (*result.document, setup.setupFilePath, XmlDocument::Input::fileName, setup.setupFilePath, setupFolder);
    else
        parseSetup (*result.document, setupText, XmlDocument::Input::text, setup.setupFilePath, setupFolder);

    Reading reading {setup, result.document, nullptr, {}};
    reading.master = masterSectionOf (*result.document);
    if (reading.master != nullptr)
    {
        mergeInstaller (reading);
        reading.master = masterSectionOf (*result.document); // the merge may have rebuilt MASTER
        // Set before the redirect is followed, because a failed redirect takes it back.
        setup.masterFound = true;
        followRedirect (reading);
    }
    // Set before the MASTER keys are read, so that DATAPATH can replace it.
    setup.dataPath = folderWithSeparator (setup.setupFolder); // the folder as it stands after a redirect
    // Tested again because a redirect to a file without MASTER has cleared the pointer.
    if (reading.master != nullptr)
    {
        readMasterOnlyKeys (reading);
        // Without a store, as in an import, a package path stays as the file gave it and nothing
        // is mounted.
        if (store && isPackagePath (setup.dataPath))
            mountPackageDataPath (setup, fromFile, *store);

        // The engine's section is a child of MASTER, "SETUP1" for engine 1. It is read second so
        // that its keys apply over those of MASTER.
        const XmlNode* engineSection = reading.master->findChild (Text ("SETUP") + Text (static_cast<int32_t> (engineNumber)));
        readSection (*reading.master, setup, result.patches);
        if (engineSection != nullptr)
            readSection (*engineSection, setup, result.patches);
    }
    // Copied before deriveValues, which may set the fields in force to 0 under ZEROLATENCY; the
    // writer saves these copies.
    setup.forceOffsetSettingMicros = setup.forceOffsetMicros;
    setup.aheadLengthSettingMicros = setup.aheadLengthMicros;
    // Runs without a MASTER too, so a missing setup still gets its buffers, latencies and fades
    // from the defaults.
    deriveValues (reading, clock != nullptr ? clock : os::millisecondClock);
    return result;
}
