/*
 * Defines the key table and the code that moves values between an XML section, the MasterSetup
 * fields and the log text. readSetupKey applies one row to one section: the row's read rule picks
 * the conversion, and the row's member pointer says which field receives it. Values build up in
 * the same MasterSetup from section to section, since the value in force serves as the default for
 * a key that is absent. Some rules use fields set by earlier rows, so the order of the rows is
 * part of the behaviour. The lookups by place let the log and the writer follow orders of their
 * own.
 */
#include "core/settings/SetupKeyTable.h"

#include "foundation/LevelCurves.h"
#include "foundation/TextUtils.h"
#include "library/programfile/ProgramValues.h"

#include <algorithm>
#include <type_traits>

namespace
{

using S = MasterSetup;
using T = SetupKeyType;
using R = SetupReadRule;
using W = SetupWriteRule;

// Each section is read in this order. Defaults are the fields' initial
// values in MasterSetup.
const SetupKey keyTable[] = {
    {"DL", T::shortInt, &S::debugLevel},
    {"FASTBOOT", T::boolean, &S::fastBoot, R::clearsAbsentFlag, &S::fastBootAbsent, 1, 15},
    {"SCANBOOT", T::boolean, &S::scanBoot, R::plain, nullptr, 2, 13},
    {"FROZENBOOT", T::boolean, &S::frozenBoot, R::plain, nullptr, 37},
    {"NODROP", T::boolean, &S::noDrop, R::plain, nullptr, 3, 19},
    {"AUTOTHREAD", T::boolean, &S::autoThread, R::plain, nullptr, 4, 14},
    {"RATECONVERSION", T::integer, &S::rateConversion, R::plain, nullptr, 15, 16},
    {"PROGRAMRATE", T::integer, &S::programRateMicros, R::defaultsToAheadLength, nullptr, 7, 4},
    {"PROCESSRATE", T::integer, &S::processRateMicros, R::plain, nullptr, 8},
    {"MIXRATE", T::integer, &S::mixRateMicros, R::plain, nullptr, 9},
    {"AHEADLENGTH", T::integer, &S::aheadLengthMicros, R::defaultsToProgramRate, nullptr, 0, 12, W::lookaheadMicros},
    {"GUIRATE", T::integer, &S::guiRateMicros, R::plain, nullptr, 10, 9},
    {"EXPORTAUDIOQUALITY", T::integer, &S::exportAudioQuality, R::plain, nullptr, 11, 5},
    {"LTIMED", T::integer, &S::lTimedMicros, R::plain, nullptr, 12, 7},
    {"LFREQD", T::integer, &S::lFreqD, R::plain, nullptr, 13, 8},
    {"FORCEOFFSET", T::integer, &S::forceOffsetMicros, R::plain, nullptr, 14, 6, W::offsetSetting},
    {"FORCOLUMN", T::shortInt, &S::forColumn, R::plain, nullptr, 34},
    {"PROGRAMSUBPATH", T::path, &S::programSubPath, R::plain, nullptr, 16},
    {"VECTORSUBPATH", T::path, &S::vectorSubPath, R::plain, nullptr, 17},
    {"PROPERTYSUBPATH", T::path, &S::propertySubPath, R::plain, nullptr, 19},
    {"TIVRASUBPATH", T::path, &S::tivraSubPath, R::plain, nullptr, 20},
    {"SETUPSUBPATH", T::path, &S::setupSubPath, R::plain, nullptr, 18},
    {"SKINSUBPATH", T::path, &S::skinSubPath},
    {"DICTIONARYSUBPATH", T::path, &S::dictionarySubPath, R::plain, nullptr, 24},
    {"SKINNAME", T::text, &S::skinName, R::plain, nullptr, 0, 18},
    {"ALTERNATIVESKINNAME", T::text, &S::alternativeSkinName},
    {"ALTERNATESKINNAME", T::text, &S::alternateSkinName, R::setsAlternative},
    {"CACHESUBPATH", T::path, &S::cacheSubPath, R::marksGiven, &S::cacheSubPathGiven, 23},
    {"SETUPROMNAME", T::text, &S::setupRomName, R::plain, nullptr, 21},
    {"DICTIONARYROMNAME", T::text, &S::dictionaryRomName, R::plain, nullptr, 22},
    {"WORKBUFFER", T::integer, &S::workBufferSamples, R::plain, nullptr, 25},
    {"HOSTBUFFER", T::integer, &S::hostBufferSamples, R::plain, nullptr, 27},
    {"DSPBUFFER", T::integer, &S::dspBufferSamples, R::dspBuffer, nullptr, 26, 22, W::configuredBuffer},
    {"THREADS", T::integer, &S::threads},
    {"THREADSMINDIM", T::integer, &S::threadsMinDimSamples, R::plain, nullptr, 62},
    {"METERTYPE", T::shortInt, &S::meterType, R::plain, nullptr, 28, 1},
    {"OTIMED", T::shortInt, &S::oTimed, R::clearsAbsentFlag, &S::oTimedAbsent, 0, 2},
    {"OFREQD", T::shortInt, &S::oFreqD, R::plain, nullptr, 0, 3},
    {"HDIM", T::shortInt, &S::hDim, R::plain, nullptr, 29, 10},
    {"HDIMMAX", T::shortInt, &S::hDimMax, R::plain, nullptr, 30},
    {"BPMDEFAULT", T::real, &S::bpmDefault, R::perMille, nullptr, 31, 11, W::perMille},
    {"FONTCOLOUR", T::shortInt, &S::fontColour, R::plain, nullptr, 32, 17},
    {"LOADERPRIORITY", T::shortInt, &S::loaderPriority, R::plain, nullptr, 33, 20},
    {"MODE", T::boolean, &S::mode, R::plain, nullptr, 5, 21},
    {"MIDICTRMIX", T::special, std::monostate {}, R::midiSlots, nullptr, 0, 23, W::midiSlots},
    {"UP", T::boolean, &S::up},
    {"FIXEDQUALITY", T::boolean, &S::fixedQuality, R::sticky},
    {"SERVERADDRESS", T::text, &S::serverAddress},
    {"SERVERPORT", T::text, &S::serverPort},
    {"PROTECTIONDB", T::real, &S::protectionDb, R::plain, nullptr, 35},
    {"REFRESHOVERFLOW", T::integer, &S::refreshOverflowMicros},
    {"IPPTHREADS", T::integer, &S::ippThreads, R::plain, nullptr, 36},
    {"SETUPS", T::shortInt, &S::setups},
    {"VEXAH", T::boolean, &S::vexah},
    {"DEFAULTRATEKHZ", T::shortInt, &S::defaultRateKhz},
    {"FORCEDRATEKHZ", T::boolean, &S::forcedRateKhz},
    {"KNOBCONTROL", T::shortInt, &S::knobControl, R::plain, nullptr, 38},
    {"NOCATEGORYTRUNCATION", T::boolean, &S::noCategoryTruncation, R::plain, nullptr, 39},
    {"EXPANSIONS", T::shortInt, &S::expansions, R::plain, nullptr, 40},
    {"EXPANDEDAUXS", T::shortInt, &S::expandedAuxs, R::plain, nullptr, 41},
    {"FADEOUTBYPASS", T::integer, &S::fadeOutBypassMicros, R::plain, nullptr, 44},
    {"FADEINBYPASS", T::integer, &S::fadeInBypassMicros, R::plain, nullptr, 43},
    {"ROW", T::shortInt, &S::row},
    {"INPUT", T::shortInt, &S::input},
    {"OUTPUT", T::shortInt, &S::output},
    {"SKIPDUPLICATES", T::boolean, &S::skipDuplicates, R::plain, nullptr, 45},
    {"NOBYPASS", T::boolean, &S::noBypass, R::plain, nullptr, 46},
    {"LEDSPEED", T::real, &S::ledSpeed, R::plain, nullptr, 47},
    {"GAINBYPASS", T::real, &S::gainBypassFactor, R::dbAsFactor, nullptr, 48},
    {"DISABLEFORCERATE", T::boolean, &S::forceRate, R::inverted, nullptr, 49},
    {"CHANFUN", T::special, std::monostate {}, R::channelFunctions},
    {"KEEPSEQUENCE", T::boolean, &S::keepSequence, R::marksGiven, &S::keepSequenceGiven, 50},
    {"FREEZERESOURCES", T::boolean, &S::freezeResources, R::marksGiven, &S::freezeResourcesGiven, 60},
    {"LEGACYSTEREOCHANNEL", T::boolean, &S::legacyStereoChannel, R::marksGiven, &S::legacyStereoChannelGiven, 6},
    {"FORCEINTERNAL", T::boolean, &S::forceInternal, R::plain, nullptr, 51},
    {"GHOST", T::boolean, &S::ghost, R::plain, nullptr, 52},
    {"SYNCOFFSET", T::boolean, &S::syncOffset, R::plain, nullptr, 53},
    {"INVISIBLETRIMOUT", T::boolean, &S::invisibleTrimOut, R::plain, nullptr, 54},
    {"OPTIMISTICLOADFEEDBACK", T::boolean, &S::optimisticLoadFeedback, R::plain, nullptr, 55},
    {"NOMEMORY", T::boolean, &S::noMemory, R::plain, nullptr, 56},
    {"ZEROLATENCY", T::boolean, &S::zeroLatency, R::plain, nullptr, 57},
    {"PRESERVEOFFSET", T::boolean, &S::preserveOffset, R::plain, nullptr, 58},
    {"AUTOHOSTBUFFER", T::boolean, &S::autoHostBuffer, R::plain, nullptr, 59},
    {"MIXRATECYCLES", T::integer, &S::mixRateCycles, R::plain, nullptr, 61},
    {"SKIPSILENCE", T::boolean, &S::skipSilence},
};

// A number key: "inf", "nan" or "1e999" read as 0, as text that is no
// number does, so no later conversion meets a value that is not finite.
double readNumber (const XmlNode& section, const Text& name)
{
    // Takes no default, so callers test for the key first; otherwise an absent key could overwrite
    // the value in force.
    return program_values::finiteOrZero (section.getDouble (name));
}

// The value of one plain key, with the value in force as the default.
void readPlainValue (const SetupKey& key, const XmlNode& section, MasterSetup& setup)
{
    // The type of the row's member pointer, not key.type, picks the getter; key.type matters only
    // for telling a path from a text. A row without a field (std::monostate) matches no branch and
    // changes nothing.
    const Text name (key.name);
    std::visit (
        [&] (auto member) {
            using Member = decltype (member);
            if constexpr (std::is_same_v<Member, bool MasterSetup::*>)
                setup.*member = section.getBoolOr (name, setup.*member);
            else if constexpr (std::is_same_v<Member, int16_t MasterSetup::*>)
                setup.*member = section.getShortOr (name, setup.*member);
            else if constexpr (std::is_same_v<Member, int32_t MasterSetup::*>)
                setup.*member = section.getIntOr (name, setup.*member);
            else if constexpr (std::is_same_v<Member, double MasterSetup::*>)
                setup.*member = section.hasChild (name) ? readNumber (section, name) : setup.*member;
            else if constexpr (std::is_same_v<Member, Text MasterSetup::*>)
            {
                // Presence decides, not content: an element that is there replaces the text in
                // force, whatever it holds.
                if (! section.hasChild (name))
                    return;
                const Text value = section.getString (name);
                // A path such as "Skins\Dark" is stored as "Skins/Dark"; a plain text keeps its
                // backslashes.
                setup.*member = key.type == SetupKeyType::path ? replaceChar (value, '\\', '/') : value;
            }
        },
        key.field);
}

// Reads the numbered family that the single MIDICTRMIX row stands for. MIDICTRMIXn decides whether
// slot n is touched: a section with only MIDISTSMIX3 leaves the third slot as it was, while one
// with only MIDICTRMIX3 changes the controller and passes on the status in force.
void readMidiSlots (const XmlNode& section, MasterSetup& setup)
{
    for (int32_t n = 1; n <= MidiControllerMap::slotCount; ++n)
    {
        const Text controllerKey = Text ("MIDICTRMIX") + Text (n);
        if (! section.hasChild (controllerKey))
            continue;
        // Key numbers start at 1 and the array at 0, so MIDICTRMIX1 fills midiSlots[0].
        MidiLearnSlot& slot = setup.midiSlots[static_cast<size_t> (n - 1)];
        const int32_t status = section.getIntOr (Text ("MIDISTSMIX") + Text (n), slot.status);
        MidiControllerMap::setLearnSlot (slot, status, section.getIntOr (controllerKey, 0));
    }
}

// Each CHANFUNn is an element with children of its own. FUN and A fall back separately to the
// values in force, so a SETUPn section can change one of them and keep the other from MASTER.
void readChannelFunctions (const XmlNode& section, MasterSetup& setup)
{
    for (int32_t n = 1; n <= MasterSetup::channelFunctionCount; ++n)
    {
        const XmlNode* element = section.findChild (Text ("CHANFUN") + Text (n));
        if (element == nullptr)
            continue;
        ChannelFunction& function = setup.channelFunctions[static_cast<size_t> (n - 1)];
        function.fun = element->getStringOr ("FUN", function.fun);
        function.a = element->getStringOr ("A", function.a);
    }
}

// Field must be the exact type of the row's member pointer; std::get throws
// std::bad_variant_access otherwise. This ties rules to field types: perMille and dbAsFactor need
// a double row, dspBuffer an int32_t row, inverted and sticky a bool row.
template <typename Field>
Field& fieldOf (const SetupKey& key, MasterSetup& setup)
{
    return setup.*std::get<Field MasterSetup::*> (key.field);
}

// Scans in table order and returns the first match, so a place given to two rows would hide the
// later one. The test is a plain function pointer, which a lambda with captures cannot become;
// that is why place is handed on as an argument.
const SetupKey* rowWhere (bool (*matches) (const SetupKey&, int32_t), int32_t place)
{
    for (const SetupKey& key : keyTable)
        if (matches (key, place))
            return &key;
    return nullptr;
}

} // namespace

// The span points at the table itself, which lives as long as the program, so callers may keep it
// and the row pointers.
std::span<const SetupKey> setupKeyTable()
{
    return keyTable;
}

// Place 0 marks a row that is not logged, so it must be refused here: a search for 0 would return
// the first such row, DL. Place 42 belongs to no row and gives null, which leaves it free for the
// sample rate line.
const SetupKey* setupKeyAtLogPlace (int32_t place)
{
    return place <= 0 ? nullptr : rowWhere ([] (const SetupKey& key, int32_t p) { return key.logPlace == p; }, place);
}

// The same guard as for log places: 0 means not written, and a search for it would return DL.
const SetupKey* setupKeyAtWritePlace (int32_t place)
{
    return place <= 0 ? nullptr : rowWhere ([] (const SetupKey& key, int32_t p) { return key.writePlace == p; }, place);
}

void readSetupKey (const SetupKey& key, const XmlNode& section, MasterSetup& setup)
{
    const Text name (key.name);
    // Tests the row's bare name. The two family rules, midiSlots and channelFunctions, do not use
    // it, because their keys carry a number after the name.
    const bool present = section.hasChild (name);
    switch (key.rule)
    {
        case SetupReadRule::plain:
            readPlainValue (key, section, setup);
            break;
        // The flag only ever goes to false here, so a key given in MASTER still counts as given
        // when SETUPn lacks it. A row with this rule or marksGiven must name a flag, since it is
        // used without a null check.
        case SetupReadRule::clearsAbsentFlag:
            readPlainValue (key, section, setup);
            if (present)
                setup.*key.flag = false;
            break;
        case SetupReadRule::marksGiven:
            readPlainValue (key, section, setup);
            if (present)
                setup.*key.flag = true;
            break;
        // The PROGRAMRATE row stands before AHEADLENGTH, so the lookahead used here is the one
        // left by the earlier section or the initial value, not the one in this section.
        case SetupReadRule::defaultsToAheadLength:
            fieldOf<int32_t> (key, setup) = section.getIntOr (name, setup.aheadLengthMicros);
            break;
        // With PROGRAMRATE 4000 and no AHEADLENGTH, both become 4000. A section with neither key
        // also acts: after 4000 and 8000 from MASTER, PROGRAMRATE first takes 8000 and AHEADLENGTH
        // then takes that same 8000.
        case SetupReadRule::defaultsToProgramRate:
            fieldOf<int32_t> (key, setup) = section.getIntOr (name, setup.programRateMicros);
            break;
        // Must come after the HOSTBUFFER row, so that the host buffer of the same section is
        // lowered too: HOSTBUFFER 1024 with DSPBUFFER 256 gives 256 for both. A smaller host
        // buffer, such as 128, stays.
        case SetupReadRule::dspBuffer:
            if (present)
            {
                const int32_t samples = section.getIntOr (name, 0);
                fieldOf<int32_t> (key, setup) = samples;
                // Kept apart from the field because the writer saves this value, not the buffer in
                // force.
                setup.configuredDspBufferSamples = samples;
                setup.dspBufferAbsent = false;
                setup.hostBufferSamples = std::min (setup.hostBufferSamples, samples);
            }
            break;
        // 128003 in the file gives 128.003. The value in force is already divided, so it cannot
        // serve as the getter's default; an absent key has to skip the step.
        case SetupReadRule::perMille:
            if (present)
                fieldOf<double> (key, setup) = readNumber (section, name) / 1000.0;
            break;
        // The field holds a factor while the key holds decibels, so an absent key must leave the
        // field alone. A value of -6 gives about 0.501, and 0 gives 1.
        case SetupReadRule::dbAsFactor:
            if (present)
                fieldOf<double> (key, setup) = dbToAmp (readNumber (section, name));
            break;
        // Negated twice when the key is absent, which leaves the field unchanged. DISABLEFORCERATE
        // 1 sets forceRate to false.
        case SetupReadRule::inverted:
            fieldOf<bool> (key, setup) = ! section.getBoolOr (name, ! fieldOf<bool> (key, setup));
            break;
        // FIXEDQUALITY 1 in MASTER holds even when SETUPn says 0; a section can turn it on but not
        // off.
        case SetupReadRule::sticky:
            fieldOf<bool> (key, setup) = section.getBoolOr (name, false) || fieldOf<bool> (key, setup);
            break;
        // The ALTERNATESKINNAME row follows ALTERNATIVESKINNAME, so when a section has both, this
        // one decides the alternative skin.
        case SetupReadRule::setsAlternative:
            if (present)
            {
                fieldOf<Text> (key, setup) = section.getString (name);
                setup.alternativeSkinName = section.getString (name);
            }
            break;
        case SetupReadRule::midiSlots:
            readMidiSlots (section, setup);
            break;
        case SetupReadRule::channelFunctions:
            readChannelFunctions (section, setup);
            break;
    }
}

// Shows the field after conversion, so apart from inverted rows the text can differ from the file:
// GAINBYPASS -6 logs the factor, about 0.501, and BPMDEFAULT 128003 logs 128.003. The MIDI and
// CHANFUN rows have no field and give an empty text; neither has a log place.
Text setupKeyLogText (const SetupKey& key, const MasterSetup& setup)
{
    return std::visit (
        [&] (auto member) -> Text {
            using Member = decltype (member);
            if constexpr (std::is_same_v<Member, bool MasterSetup::*>)
            {
                // Turns the negation back, so DISABLEFORCERATE 1, held as forceRate false, is
                // logged as 1 under its own key name.
                const bool value = key.rule == SetupReadRule::inverted ? ! (setup.*member) : setup.*member;
                return Text (value ? 1 : 0);
            }
            else if constexpr (std::is_same_v<Member, int16_t MasterSetup::*>)
                return Text (static_cast<int32_t> (setup.*member));
            else if constexpr (std::is_same_v<Member, int32_t MasterSetup::*>)
                return Text (setup.*member);
            else if constexpr (std::is_same_v<Member, double MasterSetup::*>)
                return doubleText (setup.*member);
            else if constexpr (std::is_same_v<Member, Text MasterSetup::*>)
                return setup.*member;
            else
                return Text ("");
        },
        key.field);
}
