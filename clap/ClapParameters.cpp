/*
 * Keeps one row for each effect parameter and converts a value to text and back by the row's
 * scale. The constructor fixes the number of rows; refresh then fills them through the effect's
 * dispatcher, and info and the text functions work from what it left there. Within a row the order
 * matters: the scale is worked out from the unit, the shown text and the value, and the default
 * may depend on the scale.
 */
#include "clap/ClapParameters.h"

#include "platform/os/OsFileNames.h"
#include "platform/vst/VstAbi.h"
#include "plugin/HostedEffect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zorvan_clap
{

namespace
{

constexpr double dbMatchTolerance = 0.05; // the effect shows dB with three decimals
constexpr double silentDb = -100.0; // a shown level at or below this is silence
constexpr double sameValue = 5e-7; // below a float's step near 1: the value the effect holds

// The result is a view into the caller's text, so it lives no longer than that text. Blank text
// gives an empty view.
std::string_view trimmed (std::string_view text)
{
    const size_t first = text.find_first_not_of (" \t");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of (" \t");
    return text.substr (first, last - first + 1);
}

bool sameWordIgnoringCase (std::string_view a, std::string_view b)
{
    if (a.size () != b.size ())
        return false;
    // std::tolower is defined only for unsigned char values and EOF, so bytes that may be negative
    // as char are cast first.
    for (size_t i = 0; i < a.size (); ++i)
        if (std::tolower (static_cast<unsigned char> (a[i])) != std::tolower (static_cast<unsigned char> (b[i])))
            return false;
    return true;
}

// A number at the start of text, C locale (a leading '+' allowed); the
// rest of the text in `rest`.
std::optional<double> leadingNumber (std::string_view text, std::string_view& rest)
{
    // from_chars takes a minus sign but refuses a plus.
    if (!text.empty () && text.front () == '+')
        text.remove_prefix (1);
    double value = 0.0;
    const auto [end, error] = std::from_chars (text.data (), text.data () + text.size (), value);
    // from_chars also reads "inf" and "nan", which the finite test refuses. On failure `rest` is
    // left as it was.
    if (error != std::errc () || !std::isfinite (value))
        return std::nullopt;
    rest = text.substr (static_cast<size_t> (end - text.data ()));
    return value;
}

// A number too long for the buffer gives an empty string: 1e100 with three decimals would need 105
// characters.
std::string fixed (double value, int decimals)
{
    char text[64];
    const auto [end, error] = std::to_chars (text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return error == std::errc () ? std::string (text, end) : std::string ();
}

std::string decibels (double amplitude)
{
    // Written as a negated comparison so that NaN, like zero and negative values, reads as silence
    // and never reaches log10.
    if (!(amplitude > 0.0))
        return "-inf dB";
    return fixed (20.0 * std::log10 (amplitude), 2) + " dB";
}

// On both dB scales this is the value that shows 0 dB.
double neutralValue (ValueScale scale)
{
    switch (scale)
    {
    case ValueScale::levelDb:
        return 1.0;
    case ValueScale::gainDb:
        return 0.5;
    case ValueScale::plain:
        break;
    }
    return 0.0;
}

// An effect's text call into a buffer of the interface's limit.
std::string effectText (HostedEffect& effect, vst::EffectOpcode opcode, int32_t index)
{
    // The buffer starts zeroed, so a call that writes nothing gives an empty string, and strnlen
    // stops at its end if no zero is found.
    char text[vst::TextLimits::label + 1] {};
    effect.dispatch (opcode, index, 0, text);
    return os::latin1ToUtf8 (trimmed (std::string_view (text, strnlen (text, sizeof text))));
}

} // namespace

std::string parameterName (int32_t index, std::string_view effectName)
{
    // Only the label of this very index counts as unnamed: at index 0 "Mix 1" becomes "Control 1",
    // while "Mix 2" is kept as a name.
    const std::string own = "Mix " + std::to_string (index + 1);
    const std::string_view name = trimmed (effectName);
    if (name.empty () || name == own)
        return "Control " + std::to_string (index + 1);
    return std::string (name);
}

ValueScale scaleOf (int32_t index, std::string_view unit, std::string_view shown, double value)
{
    if (trimmed (unit) != "dB")
        return ValueScale::plain;
    // Decided before the shown text is read, so the gains keep their scale when there is no
    // display yet.
    if (index == gainInParameter || index == gainOutParameter)
        return ValueScale::gainDb;
    std::string_view rest;
    const std::optional<double> db = leadingNumber (trimmed (shown), rest);
    if (!db)
        return ValueScale::plain;
    // log10 of zero is no finite number to compare with, so at zero the shown level must itself be
    // at the silence floor.
    if (value <= 0.0)
        return *db <= silentDb ? ValueScale::levelDb : ValueScale::plain;
    // The law is tested on the current value: 0.5 gives -6.0206, so a shown "-6.021" makes it a
    // level, while "-12.000" leaves it plain.
    return std::fabs (*db - 20.0 * std::log10 (value)) < dbMatchTolerance ? ValueScale::levelDb : ValueScale::plain;
}

std::string textOfValue (const ParameterView& view, double value)
{
    switch (view.scale)
    {
    case ValueScale::levelDb:
        return decibels (value);
    case ValueScale::gainDb:
        return decibels (2.0 * value);
    case ValueScale::plain:
        break;
    }
    // The effect's display belongs to the value it was read with. If 0.25 shows "440 Hz", asking
    // for 0.3 gives "0.300".
    if (std::fabs (value - view.value) < sameValue && !view.shown.empty ())
        return view.unit.empty () ? view.shown : view.shown + " " + view.unit;
    return fixed (value, 3);
}

std::optional<double> valueOfText (const ParameterView& view, std::string_view text)
{
    text = trimmed (text);
    const bool onDbScale = view.scale != ValueScale::plain;
    std::string_view rest;
    std::optional<double> number;
    // rfind from position 0 tests the prefix only. On the plain scale "-inf" goes to
    // leadingNumber, which refuses it.
    if (onDbScale && (text.rfind ("-inf", 0) == 0 || text.rfind ("-\xe2\x88\x9e", 0) == 0)) // "-inf", "-∞"
    {
        rest = text.substr (4); // both forms are four bytes
        // The powers below turn minus infinity into exactly 0.
        number = -HUGE_VAL;
    }
    else
        number = leadingNumber (text, rest);
    if (!number)
        return std::nullopt;
    rest = trimmed (rest);
    const std::string_view unit = onDbScale ? std::string_view ("dB") : std::string_view (view.unit);
    // A bare number passes, but any other trailing word refuses the whole text, so "-6 Hz" is no
    // value on a dB scale.
    if (!rest.empty () && !sameWordIgnoringCase (rest, unit))
        return std::nullopt;
    double value = *number;
    // "-6.02 dB" gives about 0.5 as a level and about 0.25 as a gain, whose value is half its
    // amplitude.
    if (view.scale == ValueScale::levelDb)
        value = std::pow (10.0, *number / 20.0);
    else if (view.scale == ValueScale::gainDb)
        value = std::pow (10.0, *number / 20.0) / 2.0;
    return std::clamp (value, 0.0, 1.0);
}

ClapParameters::ClapParameters (HostedEffect& hosted)
    : effect (hosted)
{
    // The record is read only when the effect is ready; otherwise there are no rows. The clamp
    // below also keeps a negative count from becoming a huge size.
    const int32_t declared = effect.isReady () ? effect.effect ().numParams : 0;
    views.resize (static_cast<size_t> (std::clamp (declared, 0, HostedEffect::automatedParameterCount)));
}

bool ClapParameters::refresh (bool booted)
{
    if (!effect.isReady ())
        return false;
    vst::Effect& record = effect.effect ();
    bool changed = false;
    for (size_t i = 0; i < views.size (); ++i)
    {
        const auto index = static_cast<int32_t> (i);
        ParameterView view;
        vst::ParameterProperties properties {};
        // A zero answer means the properties were not filled in, and the name comes from the plain
        // name call instead.
        const bool described = effect.dispatch (vst::EffectOpcode::getParameterProperties, index, 0, &properties) != 0;
        const std::string effectName = described
            ? os::latin1ToUtf8 (std::string_view (properties.label, strnlen (properties.label, sizeof properties.label)))
            : effectText (effect, vst::EffectOpcode::getParameterName, index);
        view.name = parameterName (index, effectName);
        view.unit = effectText (effect, vst::EffectOpcode::getParameterLabel, index);
        view.value = record.getParameter (&record, index);
        // Before its boot the effect holds no program: what it would show
        // of a value means nothing yet.
        if (booted)
            view.shown = effectText (effect, vst::EffectOpcode::getParameterDisplay, index);
        // Without a display a dB parameter other than the gains comes out plain, so the first
        // booted refresh can report a change even when the names stay the same.
        view.scale = scaleOf (index, view.unit, view.shown, view.value);
        view.defaultValue = booted ? view.value : neutralValue (view.scale);
        // Compared before the move below replaces the old row. A new value, unit or default alone
        // does not count as a change.
        changed = changed || view.name != views[i].name || view.scale != views[i].scale;
        views[i] = std::move (view);
    }
    return changed;
}

bool ClapParameters::info (uint32_t index, clap::ParamInfo& info) const
{
    const ParameterView* shown = view (index);
    if (shown == nullptr)
        return false;
    // Clearing first leaves the module path empty and supplies the zero that ends the name, which
    // is cut to 255 bytes.
    std::memset (&info, 0, sizeof info);
    info.id = index;
    info.flags = clap::ParamFlags::isAutomatable;
    info.cookie = nullptr;
    const size_t length = std::min (shown->name.size (), sizeof info.name - 1);
    std::memcpy (info.name, shown->name.data (), length);
    info.minValue = 0.0;
    info.maxValue = 1.0;
    info.defaultValue = std::clamp (shown->defaultValue, 0.0, 1.0);
    return true;
}

} // namespace zorvan_clap
