/*
 * Turns a slot's ELEMENT subtree into a tree of engine elements by mutual recursion: readElement
 * handles one node, readVector its VECTOR, and readElementFile carries on in another document. The
 * two public entry points choose a tree kind, KernelTree or RawTree, which supplies the steps that
 * differ: reading COMMON, building, applying CONTROL and formatting the log line. Results travel
 * upwards as Child and BuiltVector values, and a parent is built only after its children, because
 * its constructor takes them over. The levels share the engine's depth counter and current file
 * path, and the reader's list of open element files.
 */
#include "library/programfile/SlotTreeReader.h"

#include "foundation/DebugLog.h"
#include "foundation/FileStore.h"
#include "foundation/XmlDocument.h"
#include "library/programfile/ProgramValues.h"
#include "program/engine/ProgramEngine.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

using namespace program_values;

namespace
{
constexpr int16_t logLevelOfTrees = 3;
// Marks a synchronisation slot or channel as not set, and doubles as the fallback for an absent
// SYNCCHAN.
constexpr int32_t noSync = -1;

// The recursion may run XmlDocument::maxNestingLevels levels deep: the work
// of one level (values, log lines, building, file loading) stays out of the
// recursive frames ([[gnu::noinline]]), so that a level costs a few hundred
// bytes of stack rather than kilobytes.

// One level of the element recursion: raises the engine's depth counter
// for its life. The counter runs on across element files, so the limit
// holds for the whole chain of files and not only for one document.
class TreeLevel
{
public:
    // The constructor only counts and leaves the test to checkLimit: a throw from the constructor
    // itself would skip the destructor and leave the counter one too high.
    explicit TreeLevel (ProgramEngine& engine) : depthCounter (engine.load.readerDepth) { ++depthCounter; }
    ~TreeLevel() { --depthCounter; }
    // A copy would lower the counter a second time when it is destroyed.
    TreeLevel (const TreeLevel&) = delete;
    TreeLevel& operator= (const TreeLevel&) = delete;

    // This reads the shared counter and not a stored value, so while a deeper level is alive it
    // gives the deeper number. Callers therefore copy it into a local on entry.
    int32_t depth() const { return depthCounter; }
    void checkLimit() const
    {
        // ELEMENT and VECTOR each take a level, so an ELEMENT holding a VECTOR holding an ELEMENT
        // counts as three. A depth equal to the limit still passes.
        if (depthCounter > XmlDocument::maxNestingLevels)
            throw Text ("element tree deeper than ") + Text (XmlDocument::maxNestingLevels) + " levels";
    }

private:
    int32_t& depthCounter;
};

bool isElementTag (const XmlNode& node)
{
    // The comparison ignores case and surrounding blanks, so a tag written "element" is taken as
    // well.
    return node.text().trim().upper() == "ELEMENT";
}

// "S:" for a present source, "-:" without.
const char* presenceMark (bool present, const char* mark)
{
    return present ? mark : "-:";
}

// "tag:value" at the depth.
[[gnu::noinline]] void logValue (const char* tag, const Text& value, int32_t depth)
{
    logLine (Text (tag) + ":" + value, depth, logLevelOfTrees);
}

// The value lines' numbers are formatted only for a log that takes them:
// formatting is a good part of a tree's reading time.
bool treeLogOn()
{
    return logEnabled (logLevelOfTrees);
}

[[gnu::noinline]] void logTag (const char* tag, int32_t depth)
{
    logLine (tag, depth, logLevelOfTrees);
}

// CHANNELS: the file channels of the left and the right kernel, counted
// from 1, 0 for silence ("1 2", "3 0"). Anything else fails the element.
[[gnu::noinline]] void readChannelPick (const XmlNode& element, FileShaping& shaping)
{
    constexpr int32_t largestChannel = 1024; // no readable frame holds more
    const Text text = readText (element, "CHANNELS");
    const std::string_view all = text.view();
    // Both numbers are parsed into locals first, so a bad text throws before shaping is touched.
    int32_t channels[2] = {0, 0};
    size_t at = 0;
    for (int32_t& channel : channels)
    {
        // std::from_chars skips no blanks itself, so they are stepped over before each number.
        while (at < all.size() && (all[at] == ' ' || all[at] == '\t'))
            ++at;
        // Parsing stops at the first character that is no digit. For "1 2" the first pass reads 1
        // and leaves at on 1, the second skips the blank, reads 2 and leaves at on 3, the end. A
        // text with a single number fails in the second pass, which finds nothing to parse.
        const auto [end, error] = std::from_chars (all.data() + at, all.data() + all.size(), channel);
        // from_chars accepts a minus sign, so negative numbers need their own test; a number too
        // large for 32 bits arrives here as an error.
        if (error != std::errc() || channel < 0 || channel > largestChannel)
            throw Text ("CHANNELS \"") + text + "\": two channel numbers from 1, or 0 for silence";
        at = static_cast<size_t> (end - all.data());
    }
    // Anything left after the second number fails the element, so "1 2 3" is refused and not cut
    // short.
    if (at != all.size())
        throw Text ("CHANNELS \"") + text + "\": two channel numbers from 1, or 0 for silence";
    shaping.picksChannels = true;
    // The file counts channels from 1, the shaping from 0, which turns silence into -1: "3 0"
    // gives left 2 and right -1. The limit of 1024 keeps both within 16 bits.
    shaping.leftChannel = static_cast<int16_t> (channels[0] - 1);
    shaping.rightChannel = static_cast<int16_t> (channels[1] - 1);
}

// How a kernel slot's file leaf is read: CHANNELS, START and PREDELAY
// (microseconds; below 0 counts as 0), each logged when present.
[[gnu::noinline]] void readFileShaping (const XmlNode& element, int32_t depth, FileShaping& shaping)
{
    if (isPresent (element, "CHANNELS"))
    {
        readChannelPick (element, shaping);
        if (treeLogOn())
            logValue ("CHANNELS", readText (element, "CHANNELS"), depth);
    }
    // Each tag is paired with the field it fills, so both go through the same clamp; an absent tag
    // leaves its field at the default.
    for (auto [tag, micros] : {std::pair {"START", &shaping.startMicros}, std::pair {"PREDELAY", &shaping.predelayMicros}})
        if (isPresent (element, tag))
        {
            *micros = std::max (readWholeNumber (element, tag), int32_t (0));
            // The value logged is the one in force after the clamp: START -500 is logged as 0.
            if (treeLogOn())
                logValue (tag, Text (*micros), depth);
        }
}

// An ELEMENT's place in its parent: WEIGHT and BUSWEIGHT (logged also when
// absent) and, in kernel slots, SYNCDISPLACEMENT (logged when present).
template <typename Child>
[[gnu::noinline]] void readPlacement (const XmlNode& element, bool hasDisplacement, int32_t depth, Child& child)
{
    // Weights are optional, and an absent one becomes 0.0, which the log does not tell apart from
    // a written 0.
    child.weight = readNumberOr (element, "WEIGHT", 0.0);
    child.busWeight = readNumberOr (element, "BUSWEIGHT", 0.0);
    if (treeLogOn())
    {
        logValue ("WEIGHT", Text (child.weight), depth);
        logValue ("BUSWEIGHT", Text (child.busWeight), depth);
    }
    // Raw trees pass false here, so a SYNCDISPLACEMENT in their files is neither read nor logged.
    if (hasDisplacement && isPresent (element, "SYNCDISPLACEMENT"))
    {
        child.displacement = readInteger (element, "SYNCDISPLACEMENT");
        if (treeLogOn())
            logValue ("SYNCDISPLACEMENT", Text (child.displacement), depth);
    }
}

// An element file, parsed, with its top VECTOR.
struct ElementFile
{
    int32_t id = -1;                         // in the engine's file store
    std::unique_ptr<XmlDocument> document;
    // Points into document, so it is valid only while this object or one it was moved to lives.
    // Moving is fine, as the document stays at its place on the heap.
    const XmlNode* vector = nullptr;
};

// Throws Text when the file is being read further up (it would include
// itself), does not read, or holds no VECTOR at the top.
[[gnu::noinline]] ElementFile openElementFile (ProgramEngine& engine, const Text& fullName, const std::vector<int32_t>& openFiles)
{
    if (engine.fileStore().isEmpty())
        throw Text ("no file store");
    FileStore& store = *engine.fileStore();
    ElementFile file;
    // The name is registered first because the test for self-inclusion below compares store ids,
    // and it must come before any loading.
    file.id = store.registerEntry (fullName, FileStore::Lookup::anyMatch, FileStore::Indexing::byIdOnly).id;
    // Only files still being read count. The same element file may therefore appear twice side by
    // side in one tree, but not inside itself.
    if (std::find (openFiles.begin(), openFiles.end(), file.id) != openFiles.end())
        throw Text ("element file includes itself");
    // A file read before (or mounted from a package) is used as it is; a
    // file that does not read leaves nothing behind, so it is tried again
    // next time.
    store.loadEntry (file.id, FileStore::Reload::onlyIfUnloaded);
    if (! store.entryImage (file.id).loaded)
        throw Text ("element file not found");
    file.document = std::make_unique<XmlDocument>();
    const XmlNode* top = file.document->parseText (store.entryText (file.id));
    // The presence test comes first so that the pointer findChild returns can be used without a
    // further check.
    if (top == nullptr || ! isPresent (*top, "VECTOR"))
        throw Text ("element file without VECTOR");
    file.vector = top->findChild ("VECTOR");
    return file;
}

// The trailing colon lets the fields of a log line be chained without separators between them.
Text numberField (double value)
{
    return Text (value) + ":";
}

// A synchronisation slot or channel is 16 bits in the element: a larger
// number would wrap into another slot, so it counts as none.
int16_t syncNumber (int32_t value)
{
    // Without this test 65537 would be cut to 16 bits and come out as slot 1.
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        return noSync;
    return static_cast<int16_t> (value);
}

// The children's values side by side, as the element constructors take them.
template <typename Element>
struct ChildColumns
{
    // Index i means the same child in every column. A VECTOR child has an empty name here, and a
    // file leaf a null element.
    std::vector<Text> names;
    std::vector<double> weights;
    std::vector<double> busWeights;
    std::vector<int32_t> displacements;
    std::vector<FileShaping> shapings;
    std::vector<std::unique_ptr<Element>> elements;

    // Moves the elements out of the children, leaving null pointers behind, so the columns can be
    // made only once from a given list. The other values are copied.
    explicit ChildColumns (std::vector<SlotTreeReader::Child<Element>>& children)
    {
        for (SlotTreeReader::Child<Element>& child : children)
        {
            names.push_back (child.fileName);
            weights.push_back (child.weight);
            busWeights.push_back (child.busWeight);
            displacements.push_back (child.displacement);
            shapings.push_back (child.shaping);
            elements.push_back (std::move (child.element));
        }
    }
    // Counts names and not elements, so the number still holds after build has moved the elements
    // into the new parent.
    int32_t count() const { return static_cast<int32_t> (names.size()); }
};

// The kernel-slot kind of tree: VectorElements with offsets, fades, stage
// lengths, synchronisation and the full CONTROL section.
class KernelTree
{
public:
    using Element = VectorElement;
    // Switches on two things in readElement: SYNCDISPLACEMENT for each child and the shaping tags
    // of file leaves.
    static constexpr bool hasDisplacements = true;

    struct Common
    {
        double minimum = 0.0;
        double maximum = 0.0;
        double busMinimum = 0.0;
        double busMaximum = 0.0;
        Text unit;
        double liquidFactor = 0.0;
        Text liquidSource;
        int32_t offsetMicros = 0;
        int32_t fadeInMicros = 0;
        std::array<int32_t, 2> fadeOutMicros {0, 0}; // stage 1, stage 2
        // -1 stands for no length given, unlike 0, which readStages sets for a stage left out
        // beside a present one.
        std::array<int32_t, 2> lengthMicros {-1, -1};
        int32_t switchMode = 0;
        int16_t syncSlot = noSync;
        int16_t syncChannel = noSync;
        int16_t fadeInCurve = -1;
        int16_t fadeOutCurve = -1;
    };

    KernelTree (ProgramEngine& owner, int32_t index) : engine (owner), slotIndex (static_cast<int16_t> (index)) {}

    [[gnu::noinline]] Common readCommon (const XmlNode& common) const
    {
        Common c;
        c.minimum = readNumber (common, "MINVALUE");
        c.maximum = readNumber (common, "MAXVALUE");
        c.busMinimum = readNumberOr (common, "BUSMINVALUE", 0.0);
        c.busMaximum = readNumberOr (common, "BUSMAXVALUE", 0.0);
        c.unit = readText (common, "UNITVALUE");
        // The file gives a percentage and the element takes a fraction: 50 becomes 0.5.
        c.liquidFactor = readNumber (common, "LIQUIDFACTOR") / 100.0;
        c.liquidSource = readTextOr (common, "LIQUIDSOURCE", "ON");
        c.offsetMicros = readWholeNumber (common, "OFFSET");
        const int32_t forcedOffset = engine.masterSetup().forceOffsetMicros;
        // A negative setting means no limit. Otherwise it can only shorten the offset: with 2000
        // in force an OFFSET of 5000 becomes 2000, while 1000 stays 1000.
        if (forcedOffset >= 0)
            c.offsetMicros = std::min (c.offsetMicros, forcedOffset);
        // The fade-in may not outlast the offset, and it is measured against the offset after the
        // limit above, so this line has to follow it. With an offset of 2000 a FADEIN of 3000
        // becomes 2000.
        c.fadeInMicros = std::min (readWholeNumber (common, "FADEIN"), c.offsetMicros);
        readStages (common, c);
        c.switchMode = readIntegerOr (common, "SWITCHMODE", 0);
        // SYNCCHAN counts only together with SYNC; alone it is ignored and both numbers stay at
        // noSync.
        if (isPresent (common, "SYNC"))
        {
            c.syncSlot = syncNumber (readInteger (common, "SYNC"));
            c.syncChannel = syncNumber (readIntegerOr (common, "SYNCCHAN", noSync));
        }
        c.fadeInCurve = readShortOr (common, "FADEINCURVE", -1);
        c.fadeOutCurve = readShortOr (common, "FADEOUTCURVE", -1);
        return c;
    }

    [[gnu::noinline]] std::unique_ptr<VectorElement> build (const Common& c, bool isLeaf, std::vector<SlotTreeReader::Child<VectorElement>>& children)
    {
        // Empties the children of their elements; from here on the columns own them until the
        // constructor below takes them over.
        ChildColumns<VectorElement> columns (children);
        auto element = std::make_unique<VectorElement> (
            engine.poolRef(), engine.registryRef(), slotIndex, engine.slot (slotIndex).player,
            isLeaf ? VectorElement::Leaf::yes : VectorElement::Leaf::no, columns.count(), columns.names, columns.weights,
            std::move (columns.elements), c.minimum, c.maximum, columns.busWeights, c.busMinimum, c.busMaximum, c.unit,
            engine.sources(), c.liquidFactor, c.liquidSource, c.offsetMicros, c.fadeInMicros, c.fadeOutMicros, c.lengthMicros,
            c.switchMode, c.fadeInCurve, c.fadeOutCurve, -1, -1, engine.slotTableRef(), c.syncSlot, c.syncChannel,
            columns.displacements);
        // Shaping is no constructor argument, so it is handed over afterwards, under the child's
        // index, and only where it differs from the default.
        for (int32_t i = 0; i < columns.count(); ++i)
            if (! columns.shapings[static_cast<size_t> (i)].isDefault())
                element->setFileShaping (i, columns.shapings[static_cast<size_t> (i)]);
        // The slot's list gets a plain pointer while the returned unique_ptr stays the owner, so
        // the element must reach its parent or the root reference.
        KernelSlot& slot = engine.slot (slotIndex);
        (isLeaf ? slot.leaves : slot.cores).push_back (element.get());
        return element;
    }

    [[gnu::noinline]] static Text commonLine (const Common& c, int32_t childCount, bool isLeaf)
    {
        // Two leaves under one VECTOR give "COMMON:2:L:" and then the values. The liquid factor
        // appears as the fraction, and of the fade-outs and lengths only stage 1 is written.
        return Text ("COMMON:") + Text (childCount) + ":" + (isLeaf ? "L:" : "T:") + numberField (c.minimum)
             + numberField (c.maximum) + numberField (c.busMinimum) + numberField (c.busMaximum) + c.unit + ":"
             + numberField (c.liquidFactor) + c.liquidSource + ":" + Text (c.offsetMicros) + ":" + Text (c.fadeInMicros)
             + ":" + Text (c.fadeOutMicros[0]) + ":" + Text (c.lengthMicros[0]) + ":" + Text (c.switchMode);
    }

    // The CONTROL section of an element; range is its COMMON range.
    [[gnu::noinline]] static void applyControl (VectorElement& element, const XmlNode& control, double minimum, double maximum, int32_t depth)
    {
        const bool hasSource = isPresent (control, "SOURCE");
        const Text sourceText = hasSource ? readText (control, "SOURCE") : Text ("");
        // The range starts as COMMON's. CONTROL's own range replaces it only when both SOURCE and
        // MINVALUE are present, and MAXVALUE is then read with no fallback; a MINVALUE without
        // SOURCE has no effect.
        double lo = minimum;
        double hi = maximum;
        if (hasSource && isPresent (control, "MINVALUE"))
        {
            lo = readNumber (control, "MINVALUE");
            hi = readNumber (control, "MAXVALUE");
        }
        const bool hasBus = isPresent (control, "BUSSOURCE");
        const Text busText = hasBus ? readText (control, "BUSSOURCE") : Text ("");
        const double gainPadFactor = readDecibelFactorOr (control, "GAINPADFACTOR", 1.0);
        const Text gainPadText = readTextOr (control, "GAINPADSOURCE", "ON");
        // The fallback is COMMON's minimum and not lo, even where CONTROL brings its own range.
        const double handle = readNumberOr (control, "GAINHANDLE", minimum);
        // Presence is passed on separately, because the fallback of 1.0 could not be told from a
        // written 1.0.
        const bool hasLimiter = isPresent (control, "GAINLIMITER");
        const double limiter = readNumberOr (control, "GAINLIMITER", 1.0);
        const bool hasPan = isPresent (control, "PANFACTOR");
        // Scales the file's value so that 90 becomes 1.0 and 45 becomes 0.5.
        const double pan = readNumberOr (control, "PANFACTOR", 0.0) / 90.0;
        // A PANSOURCE without PANFACTOR is ignored and the source stays "OFF".
        const Text panText = hasPan ? readTextOr (control, "PANSOURCE", "OFF") : Text ("OFF");
        const bool hasGain = isPresent (control, "GAINSOURCE");
        const Text gainText = readTextOr (control, "GAINSOURCE", "OFF");

        element.setControlSources (hasSource, lo, hi, sourceText, hasBus, busText, pan, panText, gainPadFactor, gainPadText,
                                   hasGain, gainText, hasLimiter, handle, limiter);

        // Everything has reached the element by now, so the log level changes only what is
        // written.
        if (! treeLogOn())
            return;
        const Text line = Text ("CONTROL:") + presenceMark (hasSource, "S:") + numberField (lo) + numberField (hi)
                        + sourceText + ":" + presenceMark (hasBus, "B:") + busText + ":" + numberField (gainPadFactor)
                        + gainPadText + ":" + numberField (handle) + (hasGain ? gainText + ":" : Text ("-:"))
                        + numberField (limiter) + numberField (pan) + panText;
        logLine (line, depth, logLevelOfTrees);
    }

private:
    // With OT1 or OT2 each stage starts at 0/0 and takes its own element;
    // without both, COMMON's FADEOUT and LENGTH give stage 1.
    static void readStages (const XmlNode& common, Common& c)
    {
        const char* stageTags[2] = {"OT1", "OT2"};
        // One stage tag is enough to make the plain FADEOUT and LENGTH of COMMON be ignored.
        const bool hasStages = isPresent (common, stageTags[0]) || isPresent (common, stageTags[1]);
        if (! hasStages)
        {
            // Stage 2 keeps its defaults here, fade-out 0 and length -1.
            c.fadeOutMicros[0] = readWholeNumberOr (common, "FADEOUT", 0);
            c.lengthMicros[0] = readWholeNumberOr (common, "LENGTH", -1);
            return;
        }
        for (size_t stage = 0; stage < 2; ++stage)
        {
            c.fadeOutMicros[stage] = 0;
            // Replaces the default of -1, so a missing stage has length 0: with OT2 alone, stage 1
            // ends as 0/0 and stage 2 takes its own values.
            c.lengthMicros[stage] = 0;
            if (! isPresent (common, stageTags[stage]))
                continue;
            const XmlNode& values = *common.findChild (stageTags[stage]);
            c.fadeOutMicros[stage] = readWholeNumber (values, "FADEOUT");
            c.lengthMicros[stage] = readWholeNumber (values, "LENGTH");
        }
    }

    ProgramEngine& engine;
    int16_t slotIndex;
};

// The raw-slot kind of tree: RawVectorElements with their two periods in
// samples and the slot's output settings; CONTROL gives the vector and bus
// sources only.
class RawTree
{
public:
    using Element = RawVectorElement;
    // With false, readElement reads no shaping either, and build below passes on neither column.
    static constexpr bool hasDisplacements = false;

    struct Common
    {
        double minimum = 0.0;
        double maximum = 0.0;
        double busMinimum = 0.0;
        double busMaximum = 0.0;
        double liquidFactor = 0.0;
        Text liquidSource;
        int32_t switchMode = 0;
        int32_t programRateSamples = -1;
        int32_t spotOffRateSamples = -1;
    };

    RawTree (ProgramEngine& owner, int32_t index, bool hasSingle, Text singleText, Text funText)
        : engine (owner), rawIndex (index), hasOutput (hasSingle), outputName (std::move (singleText)),
          kindName (std::move (funText))
    {
    }

    [[gnu::noinline]] Common readCommon (const XmlNode& common) const
    {
        // The two periods are turned into samples at the engine's rate at the time of reading, so
        // the finished elements hold for that rate only.
        const int32_t rateHz = engine.numbers.rateHz;
        Common c;
        c.minimum = readNumber (common, "MINVALUE");
        c.maximum = readNumber (common, "MAXVALUE");
        c.busMinimum = readNumberOr (common, "BUSMINVALUE", 0.0);
        c.busMaximum = readNumberOr (common, "BUSMAXVALUE", 0.0);
        c.liquidFactor = readNumber (common, "LIQUIDFACTOR") / 100.0;
        c.liquidSource = readTextOr (common, "LIQUIDSOURCE", "ON");
        c.switchMode = readIntegerOr (common, "SWITCHMODE", 0);
        // -1 marks a period that COMMON does not give.
        c.programRateSamples = readMicrosAsSamplesOr (common, "PROGRAMRATE", rateHz, -1);
        c.spotOffRateSamples = readMicrosAsSamplesOr (common, "SPOTOFFPROGRAMRATE", rateHz, -1);
        return c;
    }

    [[gnu::noinline]] std::unique_ptr<RawVectorElement> build (const Common& c, bool isLeaf,
                                             std::vector<SlotTreeReader::Child<RawVectorElement>>& children)
    {
        ChildColumns<RawVectorElement> columns (children);
        // The argument order differs from VectorElement's: here the child elements come before the
        // weights. Output flag, output name and kind name are the same for each element of the
        // slot.
        auto element = std::make_unique<RawVectorElement> (
            engine.poolRef(), engine.registryRef(), isLeaf ? VectorElement::Leaf::yes : VectorElement::Leaf::no,
            columns.count(), columns.names, std::move (columns.elements), columns.weights, c.minimum, c.maximum,
            columns.busWeights, c.busMinimum, c.busMaximum, engine.sources(), engine.envelopeKinds(), c.liquidFactor,
            c.liquidSource, c.programRateSamples, c.switchMode, c.spotOffRateSamples, hasOutput, outputName, kindName);
        RawSlot& slot = engine.rawSlot (rawIndex);
        (isLeaf ? slot.leaves : slot.cores).push_back (element.get());
        return element;
    }

    [[gnu::noinline]] static Text commonLine (const Common& c, int32_t childCount, bool isLeaf)
    {
        return Text ("COMMON:") + Text (childCount) + ":" + (isLeaf ? "L:" : "T:") + numberField (c.minimum)
             + numberField (c.maximum) + numberField (c.busMinimum) + numberField (c.busMaximum)
             + numberField (c.liquidFactor) + c.liquidSource + ":" + Text (c.programRateSamples) + ":"
             + Text (c.spotOffRateSamples) + ":" + Text (c.switchMode);
    }

    [[gnu::noinline]] static void applyControl (RawVectorElement& element, const XmlNode& control, double minimum, double maximum, int32_t depth)
    {
        const bool hasSource = isPresent (control, "SOURCE");
        const Text sourceText = hasSource ? readText (control, "SOURCE") : Text ("");
        double lo = minimum;
        double hi = maximum;
        // Same rule as in kernel trees: an own range needs SOURCE as well as MINVALUE, otherwise
        // COMMON's range holds.
        if (hasSource && isPresent (control, "MINVALUE"))
        {
            lo = readNumber (control, "MINVALUE");
            hi = readNumber (control, "MAXVALUE");
        }
        const bool hasBus = isPresent (control, "BUSSOURCE");
        const Text busText = hasBus ? readText (control, "BUSSOURCE") : Text ("");
        element.setControlSources (hasSource, lo, hi, sourceText, hasBus, busText);

        if (! treeLogOn())
            return;
        const Text line = Text ("CONTROL:") + presenceMark (hasSource, "S:") + numberField (lo) + numberField (hi)
                        + sourceText + ":" + presenceMark (hasBus, "B:") + busText + ":";
        logLine (line, depth, logLevelOfTrees);
    }

private:
    ProgramEngine& engine;
    int32_t rawIndex;
    bool hasOutput;
    Text outputName;
    Text kindName;
};

// Takes the built root into a counted reference; the unique owner lets go
// only once the reference holds it.
template <typename Element>
CountedRef<Element> countedRoot (std::unique_ptr<Element> element)
{
    // When the slot's ELEMENT is a file leaf the pointer is null; the reference is then empty and
    // release has nothing to give up.
    CountedRef<Element> root (element.get());
    element.release();
    return root;
}

} // namespace

SlotTreeReader::SlotTreeReader (ProgramEngine& owner) : engine (owner)
{
}

CountedRef<VectorElement> SlotTreeReader::readKernelSlot (const XmlNode& element, int32_t slotIndex)
{
    // The upper bound is inclusive because slotCount() itself is a valid index here, unlike the
    // raw slots' bound below.
    if (slotIndex < 0 || slotIndex > engine.slotCount())
        throw Text ("no kernel slot ") + Text (slotIndex);
    KernelTree tree (engine, slotIndex);
    // Only the element of the returned Child is kept; weights, displacement and file name of the
    // outermost ELEMENT have no parent to go to and are dropped.
    return countedRoot (readElement (element, tree).element);
}

CountedRef<RawVectorElement> SlotTreeReader::readRawSlot (const XmlNode& element, int32_t rawIndex, bool hasSingle,
                                                          const Text& singleText, const Text& funText)
{
    if (rawIndex < 0 || rawIndex >= ProgramEngine::rawSlotCount)
        throw Text ("no raw slot ") + Text (rawIndex);
    RawTree tree (engine, rawIndex, hasSingle, singleText, funText);
    return countedRoot (readElement (element, tree).element);
}

Text SlotTreeReader::fullFileName (const XmlNode& element)
{
    // A FILEPATH stays in force for the rest of the slot, also for the
    // later siblings of this element's parents.
    if (isPresent (element, "FILEPATH"))
        engine.texts.elementPath = readText (element, "FILEPATH");
    // Names from a program or a host's chunk stay inside the library's
    // folders: "../" and absolute paths alike are refused.
    const Text fileName = readText (element, "FILENAME");
    // The joined text is tested as well as its parts, since two harmless parts can form a step
    // upwards: "a/." and "./b" join to "a/../b".
    if (! staysInsideItsFolder (engine.texts.elementPath) || ! staysInsideItsFolder (fileName)
        || ! staysInsideItsFolder (engine.texts.elementPath + fileName))
        throw Text ("file name leaves the library's folders: ") + engine.texts.elementPath + fileName;
    // The parts are joined without a separator, so a FILEPATH has to end in its own slash:
    // "strings/" + "a.wav".
    return engine.masterSetup().engineName + engine.texts.elementPath + fileName;
}

template <typename Tree>
SlotTreeReader::Child<typename Tree::Element> SlotTreeReader::readElement (const XmlNode& element, Tree& tree)
{
    using Element = typename Tree::Element;
    // Declared outside the try block, so the counter still includes this level while the handler
    // below logs.
    const TreeLevel level (engine);
    try
    {
        // Tested inside the try block, so that a tree nested too deeply is logged like any other
        // failure.
        level.checkLimit();
        const int32_t depth = level.depth();
        logTag ("ELEMENT", depth);

        Child<Element> child;
        BuiltVector<Element> built;
        const bool hasControl = isPresent (element, "CONTROL");
        // VECTOR takes precedence: with both tags present FILENAME is not looked at and the
        // child's file name stays empty.
        if (isPresent (element, "VECTOR"))
        {
            built = readVector (*element.findChild ("VECTOR"), tree);
        }
        else if (isPresent (element, "FILENAME"))
        {
            child.fileName = fullFileName (element);
            logValue ("FILENAME", child.fileName, depth + 1);
            // CONTROL decides what the name means: with it an element file to be read now, without
            // it a vector file that is only noted by name for the parent.
            if (hasControl)
                built = readElementFile (child.fileName, tree);
            else
                child.isFileLeaf = true;
            if (child.isFileLeaf && Tree::hasDisplacements)
                readFileShaping (element, depth + 1, child.shaping);
        }
        else
        {
            throw Text ("ELEMENT without VECTOR or FILENAME");
        }

        // Placement belongs to this ELEMENT and not to the file it may name, so one element file
        // can be used with different weights.
        readPlacement (element, Tree::hasDisplacements, depth + 1, child);
        // The CONTROL applied is the one beside the FILENAME or VECTOR here; one standing next to
        // the top VECTOR inside an element file is not read.
        if (hasControl && built.element != nullptr)
            Tree::applyControl (*built.element, *element.findChild ("CONTROL"), built.minimum, built.maximum, depth + 1);
        child.element = std::move (built.element);
        return child;
    }
    catch (...)
    {
        // Each level logs and passes the same exception on, so the log names the tags from the
        // innermost outwards.
        logTagError ("ELEMENT");
        throw;
    }
}

template <typename Tree>
SlotTreeReader::BuiltVector<typename Tree::Element> SlotTreeReader::readVector (const XmlNode& vector, Tree& tree)
{
    using Element = typename Tree::Element;
    const TreeLevel level (engine);
    try
    {
        level.checkLimit();
        const int32_t depth = level.depth();
        logTag ("VECTOR", depth);
        if (! isPresent (vector, "COMMON"))
            throw Text ("VECTOR without COMMON");
        // COMMON is read before the children, so a fault in it ends the reading before any child's
        // file is opened.
        const typename Tree::Common common = tree.readCommon (*vector.findChild ("COMMON"));

        std::vector<Child<Element>> children;
        children.reserve (static_cast<size_t> (vector.countChildren ("ELEMENT")));
        // One child that is not a plain file makes the whole VECTOR a core element. A VECTOR
        // without any ELEMENT stays a leaf with no children.
        bool isLeaf = true;
        for (int32_t i = 0; i < vector.childCount(); ++i)
        {
            const XmlNode& node = *vector.child (i);
            if (! isElementTag (node))
                continue;
            // Document order is kept, and it becomes the child index in the built element.
            children.push_back (readElement (node, tree));
            isLeaf = isLeaf && children.back().isFileLeaf;
        }
        const int32_t childCount = static_cast<int32_t> (children.size());

        BuiltVector<Element> built;
        built.element = tree.build (common, isLeaf, children);
        // The range travels up with the element because the CONTROL that may need it is read one
        // level higher, by readElement.
        built.minimum = common.minimum;
        built.maximum = common.maximum;
        // Logged after the children although COMMON was read before them: child count and leaf
        // mark are known only now.
        if (treeLogOn())
            logLine (Tree::commonLine (common, childCount, isLeaf), depth + 1, logLevelOfTrees);
        return built;
    }
    catch (...)
    {
        logTagError ("VECTOR");
        throw;
    }
}

template <typename Tree>
SlotTreeReader::BuiltVector<typename Tree::Element> SlotTreeReader::readElementFile (const Text& fullName, Tree& tree)
{
    try
    {
        // The file's own id joins the list only after this call, or the test for self-inclusion
        // would find it. The local also keeps the document alive while readVector walks it.
        const ElementFile file = openElementFile (engine, fullName, openFiles);
        openFiles.push_back (file.id);
        // Takes the id off again on return and on a throw alike. Deeper files have removed theirs
        // by then, so the last id is this file's.
        struct OpenFileExit
        {
            std::vector<int32_t>& files;
            ~OpenFileExit() { files.pop_back(); }
        } const exit {openFiles};
        return readVector (*file.vector, tree);
    }
    catch (const Text&)
    {
        logFileError (fullName, 1);
        // Replaces the message with the file's name. If file a names b and b fails, b's name is
        // thrown here, caught in a's call and replaced by a's, so the caller sees a.
        throw fullName;
    }
    catch (...)
    {
        // Exceptions of other types keep their type and content; only the log line is added.
        logFileError (fullName, 1);
        throw;
    }
}
