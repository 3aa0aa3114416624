// MasterSetup: the settings of one engine as read from the master setup
// file "ZORVAN2.XML" (the MASTER section, then the engine's own SETUPn
// section), with the values derived from them at the engine's sample rate.
// One field per key of the file (SetupKeyTable lists them with their
// defaults, reading rules, log places and writer places), the flags of what
// was found, the folders and paths, and the derived latencies and lengths.
//
// Also ChannelFunction.
//
// A plain record: readMasterSetup fills it, the processing core keeps it as
// its settings and the setup writer saves from it. Its owner serialises
// access.
#pragma once

#include "core/tables/MidiControllerMap.h"
#include "foundation/Text.h"
#include "library/slots/FileSystemManager.h"

#include <array>
#include <cstdint>
#include <vector>

// The texts of one channel function of the engine's routing connections
// (CHANFUN1 to CHANFUN10); "NULL" for none.
struct ChannelFunction
{
    Text a {"NULL"};   // A
    Text fun {"NULL"}; // FUN
};

struct MasterSetup
{
    static constexpr int32_t channelFunctionCount = 10;

    // ---- Keys, in the order the file is read; defaults until a section gives them.
    // Times are microseconds unless the name says samples.
    int16_t debugLevel = 0;               // DL
    bool fastBoot = false;                // FASTBOOT
    bool scanBoot = true;                 // SCANBOOT
    bool frozenBoot = false;              // FROZENBOOT
    bool noDrop = false;                  // NODROP
    bool autoThread = true;               // AUTOTHREAD
    int32_t rateConversion = 0;           // RATECONVERSION
    int32_t programRateMicros = 3000;     // PROGRAMRATE
    int32_t processRateMicros = 0;        // PROCESSRATE
    int32_t mixRateMicros = -1;           // MIXRATE
    int32_t aheadLengthMicros = 3000;     // AHEADLENGTH in force: 0 under ZEROLATENCY
    int32_t guiRateMicros = 40000;        // GUIRATE
    int32_t exportAudioQuality = 1;       // EXPORTAUDIOQUALITY
    int32_t lTimedMicros = 10000;         // LTIMED
    int32_t lFreqD = 1000000;             // LFREQD
    int32_t forceOffsetMicros = -1;       // FORCEOFFSET in force: 0 under ZEROLATENCY without PRESERVEOFFSET
    int16_t forColumn = 24;               // FORCOLUMN
    Text programSubPath {""};             // PROGRAMSUBPATH; path keys have '/' separators
    Text vectorSubPath {""};              // VECTORSUBPATH
    Text propertySubPath {""};            // PROPERTYSUBPATH
    Text tivraSubPath {""};               // TIVRASUBPATH
    Text setupSubPath {""};               // SETUPSUBPATH
    Text skinSubPath {""};                // SKINSUBPATH
    Text dictionarySubPath {""};          // DICTIONARYSUBPATH
    Text skinName {""};                   // SKINNAME; empty draws one (skinNameInUse)
    Text alternativeSkinName {""};        // ALTERNATIVESKINNAME
    Text alternateSkinName {""};          // ALTERNATESKINNAME; a full path with a ".Z2S" data path
    Text cacheSubPath {""};               // CACHESUBPATH
    Text setupRomName {""};               // SETUPROMNAME
    Text dictionaryRomName {"NULL"};      // DICTIONARYROMNAME
    int32_t workBufferSamples = 32000;    // WORKBUFFER, a power of two (or 0) after reading
    int32_t hostBufferSamples = 8192;     // HOSTBUFFER
    int32_t dspBufferSamples = 8192;      // DSPBUFFER, at least 16 and a power of two after reading
    int32_t threads = 0;                  // THREADS, as read (feeds threadedMode)
    int32_t threadsMinDimSamples = 2048;  // THREADSMINDIM
    int16_t meterType = 2;                // METERTYPE
    int16_t oTimed = 3;                   // OTIMED: time-domain engine variant
    int16_t oFreqD = 20;                  // OFREQD: frequency-domain engine variant
    int16_t hDim = 1;                     // HDIM
    int16_t hDimMax = 10;                 // HDIMMAX
    double bpmDefault = 120.0;            // BPMDEFAULT / 1000: beats per minute
    int16_t fontColour = 0;               // FONTCOLOUR
    int16_t loaderPriority = 1;           // LOADERPRIORITY (see loaderThreadPriority)
    bool mode = true;                     // MODE
    std::array<MidiLearnSlot, MidiControllerMap::slotCount> midiSlots {}; // MIDISTSMIXn, MIDICTRMIXn
    bool up = true;                       // UP
    bool fixedQuality = false;            // FIXEDQUALITY: once true, stays true
    Text serverAddress {""};              // SERVERADDRESS
    Text serverPort {"NULL"};             // SERVERPORT
    double protectionDb = 24.0;           // PROTECTIONDB
    int32_t refreshOverflowMicros = 10000000; // REFRESHOVERFLOW
    int32_t ippThreads = 1;               // IPPTHREADS, as read
    int16_t setups = 1;                   // SETUPS
    bool vexah = false;                   // VEXAH
    int16_t defaultRateKhz = -1;          // DEFAULTRATEKHZ
    bool forcedRateKhz = false;           // FORCEDRATEKHZ
    int16_t knobControl = -1;             // KNOBCONTROL
    bool noCategoryTruncation = false;    // NOCATEGORYTRUNCATION
    int16_t expansions = 0;               // EXPANSIONS
    int16_t expandedAuxs = 0;             // EXPANDEDAUXS
    int32_t fadeOutBypassMicros = 500000; // FADEOUTBYPASS
    int32_t fadeInBypassMicros = 100000;  // FADEINBYPASS
    int16_t row = -1;                     // ROW
    int16_t input = 0;                    // INPUT
    int16_t output = 0;                   // OUTPUT
    bool skipDuplicates = false;          // SKIPDUPLICATES
    bool noBypass = false;                // NOBYPASS
    double ledSpeed = -1.0;               // LEDSPEED
    double gainBypassFactor = 1.0;        // GAINBYPASS, turned into a factor when read
    bool forceRate = true;                // DISABLEFORCERATE, inverted
    std::array<ChannelFunction, channelFunctionCount> channelFunctions {}; // CHANFUN1 to CHANFUN10
    bool keepSequence = false;            // KEEPSEQUENCE (1 when no section gave it)
    bool freezeResources = false;         // FREEZERESOURCES (1 when no section gave it)
    bool legacyStereoChannel = false;     // LEGACYSTEREOCHANNEL (1 when no section gave it)
    bool forceInternal = false;           // FORCEINTERNAL
    bool ghost = false;                   // GHOST
    bool syncOffset = false;              // SYNCOFFSET
    bool invisibleTrimOut = false;        // INVISIBLETRIMOUT
    bool optimisticLoadFeedback = false;  // OPTIMISTICLOADFEEDBACK
    bool noMemory = false;                // NOMEMORY
    bool zeroLatency = false;             // ZEROLATENCY
    bool preserveOffset = false;          // PRESERVEOFFSET
    bool autoHostBuffer = false;          // AUTOHOSTBUFFER
    int32_t mixRateCycles = 0;            // MIXRATECYCLES
    // SKIPSILENCE: silent input skips the work whose result is known to be
    // silence (the engines' transforms and products, kernel compositions
    // while an engine rests, per-sample work of the tick); the output is
    // the same either way. 0 turns it off, for measurement.
    bool skipSilence = true;

    // ---- Keys of MASTER only.
    Text magic {"0"};                         // MAGIC: its first four characters
    std::vector<Text> alternativeDataPaths {Text ("")}; // ALTERNATIVEDATAPATH entries, trimmed, upper case; one empty entry when none
    int16_t alternativeDataPathCount = 0;

    // ---- What the file held.
    bool masterFound = false;                 // a MASTER section was read
    bool installerFound = false;              // an installer file was beside the setup file
    bool fastBootAbsent = true;
    bool oTimedAbsent = true;
    bool dspBufferAbsent = true;
    bool keepSequenceGiven = false;
    bool freezeResourcesGiven = false;
    bool legacyStereoChannelGiven = false;
    bool cacheSubPathGiven = false;           // switches the library's description caching on
    int32_t configuredDspBufferSamples = 8192; // DSPBUFFER as read, before rounding; what the writer saves

    // ---- The settings as the user gave them, which the writer saves (the
    // fields above hold what is in force). Whoever changes FORCEOFFSET or
    // AHEADLENGTH at run time changes these too.
    int32_t forceOffsetSettingMicros = -1;
    int32_t aheadLengthSettingMicros = 3000;

    // ---- Folders and paths, as they stand after a redirect.
    Text setupFolder {""};
    Text setupName {"0"};
    Text setupFileName {""};
    Text setupFilePath {""};
    Text installerFilePath {""};
    Text dataPath {""};       // ends with a separator, or names a ".Z2S" package
    bool dataPackageMounted = false; // a ".Z2S" data path was mounted into the instance's file store
    Text skinNameInUse {""};  // SKINNAME, or one drawn from the skin folder

    // ---- Derived at the sample rate the engine started with.
    int32_t sampleRate = 0;
    bool threadedMode = false;            // THREADS above 0 without ZEROLATENCY
    int32_t threadLatencySamples = 0;
    int32_t baseLatencySamples = 0;
    int32_t offsetSamples = -1;           // -1: no forced offset
    int32_t lookaheadSamples = 0;
    bool lookaheadFromMicros = false;     // lookaheadSamples was converted from a positive AHEADLENGTH
    int32_t delayCompensationSamples = 0;
    double protectionFactor = 1.0;        // 10^(PROTECTIONDB / 20)
    double refreshOverflowDays = 0.0;     // REFRESHOVERFLOW in days
    int32_t fadeOutSamples = 0;           // a multiple of 512; 0 or less builds no cross-fade
    int32_t fadeInSamples = 0;            // a multiple of 512, at most fadeOutSamples
    bool mixRateFlag = false;             // MIXRATE above 0

    // The library's folders and flags from these settings.
    LibrarySettings librarySettings() const;
    // The loader thread's priority step: 0 gives -2, 2 gives 0, 3 gives 1,
    // 4 gives 2, any other level -1.
    int32_t loaderThreadPriority() const;
};

// Microseconds at a sample rate as samples: the integer part of
// rate x micros / 1,000,000 for micros above 0 (in 64 bits, saturated to
// int32); micros itself otherwise.
int32_t setupMicrosToSamples (int32_t micros, int32_t sampleRate);
// The smallest whole microseconds that setupMicrosToSamples turns back into
// samples (for samples above 0 and a rate above 0); samples itself otherwise.
int32_t samplesToMicros (int32_t samples, int32_t sampleRate);
