/*
 * Carries the settings in force back into the setup document and from there to disk. The walk over
 * the write places finds each row in the shared key table, the row's write rule picks how its
 * value becomes text, and putValue stores that text under MASTER. saveSetup makes this walk first
 * and only then turns the document into text, so the file holds the updated values.
 */
#include "core/settings/MasterSetupWriter.h"

#include "core/settings/SetupKeyTable.h"
#include "foundation/DebugLog.h"
#include "foundation/TextUtils.h"
#include "foundation/XmlText.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace
{

const Text masterName ("MASTER");

// Each call moves its key to the end of MASTER, so the order of the calls becomes the order of the
// keys in the file.
void putValue (XmlDocument& document, const Text& key, const Text& value)
{
    const Text path[2] = {masterName, key};
    document.setValueAtPath (path, 2, XmlNode::fromText (value));
}

// The nearest integer, saturated to int32; NaN gives 0. The file holds
// whole thousandths that the reader divides by 1000: rounding down would
// turn 128003 into 128002 (128.003 x 1000 lies just below it).
int32_t roundToInt32 (double value)
{
    // NaN fails both range comparisons below and would reach the cast, which is undefined for NaN
    // and for values outside int32.
    if (std::isnan (value))
        return 0;
    const double rounded = std::round (value);
    if (rounded >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (rounded <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t> (rounded);
}

// Gives the field as it stands and undoes no conversion made on reading. A row whose read rule
// converts therefore needs a write rule of its own, as BPMDEFAULT has, or no write place, as with
// DISABLEFORCERATE and GAINBYPASS.
Text fieldText (const SetupKey& key, const MasterSetup& setup)
{
    return std::visit (
        [&] (auto member) -> Text {
            using Member = decltype (member);
            if constexpr (std::is_same_v<Member, bool MasterSetup::*>)
                return Text (setup.*member ? 1 : 0);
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

// The lookahead goes back as the smallest whole microseconds that read back
// to the same samples (rounding down would lose a sample per save). A
// lookahead never converted from the setting (no forced offset, zero
// latency, no rate) leaves the user's setting as it was read.
int32_t lookaheadMicros (const MasterSetup& setup)
{
    if (! setup.lookaheadFromMicros)
        return setup.aheadLengthSettingMicros;
    return samplesToMicros (setup.lookaheadSamples, setup.sampleRate);
}

void writeMidiSlots (XmlDocument& document, const MidiControllerMap& midiMap)
{
    // Keys count from 1, the map from 0. Status and controller go out as a pair because the reader
    // ignores a status whose controller key is absent.
    for (int32_t n = 1; n <= MidiControllerMap::slotCount; ++n)
    {
        const MidiLearnSlot slot = midiMap.slot (n - 1);
        putValue (document, Text ("MIDISTSMIX") + Text (n), Text (slot.status));
        putValue (document, Text ("MIDICTRMIX") + Text (n), Text (slot.controller));
    }
}

} // namespace

void writeMasterSetup (XmlDocument& document, const MasterSetup& setup, const MidiControllerMap& midiMap)
{
    // Places 1 to 22 give one key each; the MIDI row at place 23 gives 16, two for each of 8
    // slots, which makes 38.
    for (int32_t place = 1; place <= lastWritePlace; ++place)
    {
        const SetupKey* key = setupKeyAtWritePlace (place);
        if (key == nullptr)
            continue;
        const Text name (key->name);
        switch (key->writeRule)
        {
            case SetupWriteRule::field:
                putValue (document, name, fieldText (*key, setup));
                break;
            case SetupWriteRule::configuredBuffer:
                putValue (document, name, Text (setup.configuredDspBufferSamples));
                break;
            case SetupWriteRule::perMille:
                putValue (document, name, Text (roundToInt32 (setup.bpmDefault * 1000.0)));
                break;
            case SetupWriteRule::lookaheadMicros:
                putValue (document, name, Text (lookaheadMicros (setup)));
                break;
            case SetupWriteRule::offsetSetting:
                putValue (document, name, Text (setup.forceOffsetSettingMicros));
                break;
            case SetupWriteRule::midiSlots:
                writeMidiSlots (document, midiMap);
                break;
        }
    }
}

bool saveSetup (XmlDocument& document, const MasterSetup& setup, const MidiControllerMap& midiMap)
{
    // The document keeps the new values even when the file write below fails.
    writeMasterSetup (document, setup, midiMap);
    const Text text = document.toText (XmlDocument::Layout::pretty, XmlDocument::ExtraBreak::no);
    if (writeXmlFile (setup.setupFilePath, text))
        return true;
    logError (Text ("setup not saved: ") + setup.setupFilePath, 1);
    return false;
}
