/*
 * Fills one EvfSettings per envelope follower from its EVF section, and builds the sections again
 * from the settings the followers hold. readEvfSections picks the section and the FollowerRole for
 * each index; readEvfSection then reads the raw values, derives the in-use flags from the source
 * names, logs, converts the times to samples and ends with a single setUp. writeEvfSections goes
 * the other way and relies on the reader's defaults for the children it leaves out, so a default
 * changed on one side needs a look at the other. Both directions use engine.numbers.rateHz,
 * because followers keep sample counts while sections give microseconds.
 */
#include "library/programfile/EnvelopeFollowerSections.h"

#include "foundation/DebugLog.h"
#include "library/programfile/ProgramValues.h"
#include "library/programfile/SectionPlacement.h"

#include <algorithm>
#include <array>

namespace
{

namespace evf_tags
{
constexpr const char* family = "EVF";
constexpr const char* detectorType = "EXP";
constexpr const char* outputBalance = "OUTPUTBALANCE";
constexpr const char* busBalanceSource = "BUSBALANCESOURCE";
constexpr const char* filterSource = "FILTERSOURCE";
constexpr const char* filterFrequency = "FILTERFREQUENCY";
constexpr const char* filterOrder = "FILTERORDER";
constexpr const char* dynamicAttackSource = "DATTACKSOURCE";
constexpr const char* dynamicReleaseSource = "DRELEASESOURCE";
constexpr const char* enableEatErt = "ENABLEEATERT";
constexpr const char* enableEatErtKs = "ENABLEEATERTKS";
constexpr const char* smooth = "SMOOTH";
constexpr const char* adjust = "ADJUST";
constexpr const char* overshoot = "OVERSHOOT";
constexpr const char* order = "ORDER";
constexpr const char* sideChain = "SIDECHAIN";
constexpr const char* overrideAttackSource = "OATTACKSOURCE";
constexpr const char* overrideReleaseSource = "ORELEASESOURCE";
constexpr const char* minAttack = "MINATTACK";
constexpr const char* maxAttack = "MAXATTACK";
constexpr const char* attackSource = "ATTACKSOURCE";
constexpr const char* minChargeAttack = "MINCHARGEATTACK";
constexpr const char* minChargeRelease = "MINCHARGERELEASE";
constexpr const char* minRelease = "MINRELEASE";
constexpr const char* maxRelease = "MAXRELEASE";
constexpr const char* releaseSource = "RELEASESOURCE";
} // namespace evf_tags

// The source name of an optional source that is not in use; compared
// exactly, so "Off" puts a source in use (and then finds "OFF").
constexpr const char* offName = "OFF";
// Zero-based, so it stands for EVF5: the tags are numbered i + 1.
constexpr int32_t sideChainIndex = 4;

// Settings whose tag alone goes into the value line when the section gives them.
constexpr std::array<const char*, 7> loggedWhenPresent {evf_tags::enableEatErt, evf_tags::enableEatErtKs, evf_tags::smooth,
                                                        evf_tags::adjust,       evf_tags::overshoot,      evf_tags::order,
                                                        evf_tags::sideChain};

// The six times as the section gives them, in microseconds.
struct SectionTimes
{
    double minAttack = 0.0;
    double maxAttack = 0.0;
    double minRelease = 0.0;
    double maxRelease = 0.0;
    double minChargeAttack = 0.0;
    double minChargeRelease = 0.0;
};

// The double passes through truncateSaturated before the rate conversion. Don't replace that with
// a plain cast: in C++, casting a double that lies outside the integer's range is undefined
// behaviour, and the number comes straight from the file.
int32_t asSamples (double micros, int32_t rateHz)
{
    return microsToSamples (rateHz, program_values::truncateSaturated (micros));
}

// Joins the values as the section gave them, so the times appear in microseconds, not samples. The
// number of fields varies: a tag of loggedWhenPresent appears if its child exists, whatever its
// value, and the two filter fields only with filterGiven. A section with SMOOTH and a SIDECHAIN of
// 0 adds SMOOTH:SIDECHAIN: after the release time source name.
void logValueLine (const XmlNode& section, const EvfSettings& settings, const SectionTimes& times, bool filterGiven)
{
    Text line;
    // The colon follows each item, the last one included, so an empty text still takes up a field
    // and the line ends in a colon.
    const auto item = [&line] (const Text& text) {
        line += text;
        line += ":";
    };
    item (Text (times.minAttack));
    item (Text (times.maxAttack));
    item (settings.attackText);
    item (Text (times.minRelease));
    item (Text (times.maxRelease));
    item (settings.releaseText);
    item (Text (settings.balance));
    item (Text (static_cast<int32_t> (settings.type)));
    item (settings.busSourceName);
    item (settings.attackTimeSourceName);
    item (settings.releaseTimeSourceName);
    for (const char* tag : loggedWhenPresent)
        if (program_values::isPresent (section, tag))
            item (Text (tag));
    item (settings.risingGainSourceName);
    item (settings.fallingGainSourceName);
    if (filterGiven)
    {
        item (settings.filterSourceName);
        item (Text (settings.filterFrequencyHz));
    }
    item (Text (times.minChargeAttack));
    item (Text (times.minChargeRelease));
    logLine (line, 3, 3);
}

// An off flag still gives a node, holding 0. Whether a flag is left out of the section is up to
// the caller.
std::unique_ptr<XmlNode> flagNode (bool flag)
{
    return XmlNode::fromByte (flag ? 1 : 0);
}

} // namespace

// The order of steps matters: the names are read before the flags that compare them, the
// microseconds are logged before they are converted, and setUp comes last because it takes the
// completed settings. rateHz both converts the times and becomes settings.sampleRate, so the
// follower receives counts and a rate that agree.
void readEvfSection (const XmlNode& section, EnvelopeFollowerModule& follower, FollowerRole role, int32_t rateHz)
{
    using namespace program_values;
    namespace tags = evf_tags;
    // Serves both as the default for an absent source name and as the text the flags below compare
    // with, so an absent source ends up not in use without a presence test of its own.
    const Text off (offName);
    EvfSettings settings;
    SectionTimes times;

    times.minAttack = readNumberOr (section, tags::minAttack, 0.0);
    times.maxAttack = readNumberOr (section, tags::maxAttack, 0.0);
    settings.attackText = readTextOr (section, tags::attackSource, Text (""));
    times.minRelease = readNumberOr (section, tags::minRelease, 0.0);
    times.maxRelease = readNumberOr (section, tags::maxRelease, 0.0);
    settings.releaseText = readTextOr (section, tags::releaseSource, Text (""));
    settings.balance = readNumberOr (section, tags::outputBalance, 0.0);
    // The role overrides the section here. When EVF1's section is read for the fifth follower, its
    // EXP child is not looked at, so the first follower's detector type cannot carry over.
    settings.type = role == FollowerRole::sideChainFromFirst ? EnvelopeDetector::offType
                                                             : readShortOr (section, tags::detectorType, 0);
    settings.busSourceName = readTextOr (section, tags::busBalanceSource, off);
    settings.attackTimeSourceName = readTextOr (section, tags::dynamicAttackSource, off);
    settings.releaseTimeSourceName = readTextOr (section, tags::dynamicReleaseSource, off);
    settings.timingOutputsOn = readSectionFlag (section, tags::enableEatErt); // absent reads 0: off
    settings.counterOutputsOn = readSectionFlag (section, tags::enableEatErtKs);
    settings.knee = readNumberOr (section, tags::smooth, 0.0);
    settings.adjustDb = readNumberOr (section, tags::adjust, 0.0);
    settings.overshoot = readNumberOr (section, tags::overshoot, 0.0);
    settings.stages = readIntegerOr (section, tags::order, 1);
    // A SIDECHAIN child decides whenever the section has one, also when the fifth follower is read
    // from EVF1's section: a 0 there turns it off for both followers. Only without the child does
    // the role choose, giving on for both of the fifth follower's roles.
    settings.sideChain = isPresent (section, tags::sideChain) ? readSectionFlag (section, tags::sideChain)
                                                              : role != FollowerRole::ordinary;
    settings.risingGainSourceName = readTextOr (section, tags::overrideAttackSource, off);
    settings.fallingGainSourceName = readTextOr (section, tags::overrideReleaseSource, off);
    settings.filterSourceName = readTextOr (section, tags::filterSource, off);
    // Being given and being in use are separate. A FILTERSOURCE of OFF still has its frequency and
    // order read and its frequency logged, though filterOn becomes false. Without the child,
    // frequency and order keep the defaults of EvfSettings.
    const bool filterGiven = isPresent (section, tags::filterSource);
    if (filterGiven)
    {
        settings.filterFrequencyHz = readNumberOr (section, tags::filterFrequency, 0.0);
        settings.filterOrder = readIntegerOr (section, tags::filterOrder, 1);
    }
    times.minChargeAttack = readNumberOr (section, tags::minChargeAttack, 0.0);
    times.minChargeRelease = readNumberOr (section, tags::minChargeRelease, 0.0);

    settings.busOn = settings.busSourceName != off;
    // A pair needs both names. With DATTACKSOURCE given and DRELEASESOURCE absent, the second
    // reads as OFF and timeSourcesOn is false. The gain sources on the next line follow the same
    // rule.
    settings.timeSourcesOn = settings.attackTimeSourceName != off && settings.releaseTimeSourceName != off;
    settings.gainSourcesOn = settings.risingGainSourceName != off && settings.fallingGainSourceName != off;
    settings.filterOn = settings.filterSourceName != off;

    // The line takes many text appends and a presence test per optional tag, so it is built only
    // when level 3 is enabled. It has to use times, since the settings don't hold the sample
    // counts yet.
    if (logEnabled (3))
        logValueLine (section, settings, times, filterGiven);

    settings.minAttackSamples = asSamples (times.minAttack, rateHz);
    settings.maxAttackSamples = asSamples (times.maxAttack, rateHz);
    settings.minReleaseSamples = asSamples (times.minRelease, rateHz);
    settings.maxReleaseSamples = asSamples (times.maxRelease, rateHz);
    settings.minChargeAttackSamples = asSamples (times.minChargeAttack, rateHz);
    settings.minChargeReleaseSamples = asSamples (times.minChargeRelease, rateHz);
    settings.sampleRate = static_cast<double> (rateHz);
    follower.setUp (settings);
}

void readEvfSections (ProgramEngine& engine, const XmlNode& program)
{
    const Text firstTag = sectionTag (evf_tags::family, 1);
    for (int32_t i = 0; i < ProgramEngine::evfCount; ++i)
    {
        const Text tag = sectionTag (evf_tags::family, i + 1);
        const CountedRef<EnvelopeFollowerModule> follower = engine.evfRef (static_cast<int16_t> (i));
        const FollowerRole role = i == sideChainIndex ? FollowerRole::sideChain : FollowerRole::ordinary;
        // Looked up only for the fifth follower. For the others first stays null, so an absent
        // section leads to the reset below.
        const XmlNode* first = i == sideChainIndex ? presentSection (program, firstTag) : nullptr;
        // The follower's own section comes before EVF1's. In a program with EVF1 alone, follower 0
        // is set up, 1 to 3 are reset and 4 is read from EVF1's section again. That second read
        // logs no tag and leaves last.evf alone, which counts only followers with a section of
        // their own.
        if (const XmlNode* section = presentSection (program, tag))
        {
            logLine (tag, 2, 3);
            readEvfSection (*section, *follower, role, engine.numbers.rateHz);
            engine.last.evf = std::max (engine.last.evf, i);
        }
        else if (first != nullptr)
            readEvfSection (*first, *follower, FollowerRole::sideChainFromFirst, engine.numbers.rateHz);
        else
            follower->reset();
    }
}

// EVF5 gets a section of its own here, so a program that was loaded with EVF1 alone no longer
// depends on the reader's fallback once it is saved: the fifth follower's settings, detector type
// included, stand in the document.
void writeEvfSections (const ProgramEngine& engine, XmlDocument& document)
{
    namespace tags = evf_tags;
    using program_values::microsNode;
    XmlNode& program = programForWriting (document);
    // The readers convert with this same rate, and the counts only make sense together with it.
    // For example, 480 samples are 10000 microseconds at 48000 Hz but 5000 at 96000 Hz.
    const int32_t rateHz = engine.numbers.rateHz;
    for (int32_t i = 0; i < ProgramEngine::evfCount; ++i)
    {
        const CountedRef<EnvelopeFollowerModule> follower = engine.evfRef (static_cast<int16_t> (i));
        const EvfSettings& settings = follower->settings();
        const CountedRef<RangedValue> attack = follower->attackInput();
        const CountedRef<RangedValue> release = follower->releaseInput();
        auto section = XmlNode::fromText (sectionTag (tags::family, i + 1));
        XmlNode& s = *section;
        appendValue (s, tags::detectorType, XmlNode::fromInt (settings.type));
        appendValue (s, tags::outputBalance, XmlNode::fromDouble (settings.balance));
        if (settings.busOn)
            appendText (s, tags::busBalanceSource, settings.busSourceName);
        if (settings.filterOn)
        {
            appendText (s, tags::filterSource, settings.filterSourceName);
            appendValue (s, tags::filterFrequency, XmlNode::fromDouble (settings.filterFrequencyHz));
            appendValue (s, tags::filterOrder, XmlNode::fromInt (settings.filterOrder));
        }
        if (settings.timeSourcesOn)
        {
            appendText (s, tags::dynamicAttackSource, settings.attackTimeSourceName);
            appendText (s, tags::dynamicReleaseSource, settings.releaseTimeSourceName);
        }
        appendValue (s, tags::enableEatErt, flagNode (settings.timingOutputsOn));
        appendValue (s, tags::enableEatErtKs, flagNode (settings.counterOutputsOn));
        // The reader takes an absent SMOOTH, ADJUST or OVERSHOOT as 0.0, so leaving out a zero
        // loses nothing. The tests are for nonzero, not for above zero, so a negative value is
        // written too.
        if (settings.knee != 0.0)
            appendValue (s, tags::smooth, XmlNode::fromDouble (settings.knee));
        if (settings.adjustDb != 0.0)
            appendValue (s, tags::adjust, XmlNode::fromDouble (settings.adjustDb));
        if (settings.overshoot != 0.0)
            appendValue (s, tags::overshoot, XmlNode::fromDouble (settings.overshoot));
        // Left out, ORDER would read back as 1 and the fifth follower's
        // SIDECHAIN as on.
        appendValue (s, tags::order, XmlNode::fromInt (settings.stages));
        // An ordinary follower with the side chain off gets no child, because its role makes an
        // absent one read back as off.
        if (settings.sideChain || i == sideChainIndex)
            appendValue (s, tags::sideChain, flagNode (settings.sideChain));
        if (settings.gainSourcesOn)
        {
            appendText (s, tags::overrideAttackSource, settings.risingGainSourceName);
            appendText (s, tags::overrideReleaseSource, settings.fallingGainSourceName);
        }
        appendValue (s, tags::minAttack, microsNode (rateHz, settings.minAttackSamples));
        appendValue (s, tags::maxAttack, microsNode (rateHz, settings.maxAttackSamples));
        // The input's own text is preferred. settings.attackText covers a follower without an
        // attack input, since an empty reference has no object to ask for sourceText. The release
        // source below is handled the same way.
        appendText (s, tags::attackSource, attack.isEmpty() ? settings.attackText : attack->sourceText());
        // A count of zero or below is left out, and the reader takes an absent charge time as 0.0.
        if (settings.minChargeAttackSamples > 0)
            appendValue (s, tags::minChargeAttack, microsNode (rateHz, settings.minChargeAttackSamples));
        if (settings.minChargeReleaseSamples > 0)
            appendValue (s, tags::minChargeRelease, microsNode (rateHz, settings.minChargeReleaseSamples));
        appendValue (s, tags::minRelease, microsNode (rateHz, settings.minReleaseSamples));
        appendValue (s, tags::maxRelease, microsNode (rateHz, settings.maxReleaseSamples));
        appendText (s, tags::releaseSource, release.isEmpty() ? settings.releaseText : release->sourceText());
        replaceSection (program, std::move (section));
    }
}
