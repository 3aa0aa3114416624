#include "program/modulation/ModSource.h"

namespace
{

// A run of sources named prefix + number, numbers first..last ascending;
// a run with first = 0 is one source named by the prefix alone.
struct SourceRun
{
    const char* prefix;
    int32_t first;
    int32_t last;
    const char* displayPrefix; // null: the display text is the name
};

// The fixed order of the table; programs and the audio path rely on it.
constexpr SourceRun sourceRuns[] = {
    {"OFF", 0, 0, nullptr},      {"LFO", 1, 4, nullptr},     {"FUN", 1, 8, nullptr},
    {"ENV", 1, 4, nullptr},      {"AMC", 1, 2, nullptr},     {"MIX", 1, 8, nullptr},
    {"LSTO", 0, 0, nullptr},     {"GAININ", 0, 0, nullptr},  {"GAINOUT", 0, 0, nullptr},
    {"EVF", 1, 4, nullptr},      {"DNM", 1, 2, nullptr},     {"PRM", 1, 12, nullptr},
    {"IN_L", 0, 0, nullptr},     {"IN_R", 0, 0, nullptr},    {"OUTL", 0, 0, nullptr},
    {"OUTR", 0, 0, nullptr},     {"BUS", 1, 8, nullptr},     {"RATELFO", 1, 4, "RTELFO"},
    {"IN_P", 0, 0, nullptr},     {"OUTP", 0, 0, nullptr},    {"RAWFUN", 1, 4, nullptr},
    {"PRM", 13, 16, nullptr},    {"EAT", 1, 4, nullptr},     {"ERT", 1, 4, nullptr},
    {"EVF", 5, 5, nullptr},      {"EAT", 5, 5, nullptr},     {"ERT", 5, 5, nullptr},
    {"ECT", 1, 5, nullptr},      {"FUN", 9, 10, nullptr},    {"ON", 0, 0, nullptr},
};

Text numberedSource (const char* prefix, int32_t number)
{
    return number == 0 ? Text (prefix) : Text (prefix) + Text (number);
}

// Every source's name starts with a capital letter: a text that does not
// (a number, as most values a program gives are) names none, and is not
// compared with the 93 names.
bool couldNameASource (const Text& text)
{
    return ! text.isEmpty() && text.at (0) >= 'A' && text.at (0) <= 'Z';
}

} // namespace

ModSource::ModSource (Text name, Text displayName)
    : sourceName (std::move (name)), displayName (std::move (displayName)), currentValue (0.0)
{
}

void ModSource::setValue (double newValue)
{
    currentValue.store (newValue, std::memory_order_relaxed);
}

Text ModSource::displayText() const
{
    if (displayName.isEmpty() || displayName == "0")
        return sourceName;
    return displayName;
}

ModSourceTable::ModSourceTable()
{
    size_t index = 0;
    for (const SourceRun& run : sourceRuns)
        for (int32_t number = run.first; number <= run.last; ++number)
        {
            Text display = run.displayPrefix != nullptr ? numberedSource (run.displayPrefix, number) : Text ("");
            entries[index++] = makeCounted<ModSource> (numberedSource (run.prefix, number), std::move (display));
        }
}

CountedRef<ModSource> ModSourceTable::find (const Text& name) const
{
    int32_t found = indexOff;
    for (int32_t i = 0; i < count && couldNameASource (name); ++i)
        if (entries[static_cast<size_t> (i)]->name() == name)
            found = i;
    return entries[static_cast<size_t> (found)];
}

CountedRef<ModSource> ModSourceTable::at (int32_t index) const
{
    if (index < 0 || index >= count)
        index = indexOff;
    return entries[static_cast<size_t> (index)];
}

void ModSourceTable::listNames (std::span<Text> displayTexts, std::span<Text> names) const
{
    for (size_t i = 0; i < entries.size() && i < displayTexts.size(); ++i)
        displayTexts[i] = entries[i]->displayText();
    for (size_t i = 0; i < entries.size() && i < names.size(); ++i)
        names[i] = entries[i]->name();
}

bool isModSourceName (const ModSourceTable& table, const Text& text)
{
    if (! couldNameASource (text))
        return false;
    for (int32_t i = ModSourceTable::indexOff + 1; i < ModSourceTable::count; ++i)
        if (table.entry (i).name() == text)
            return true;
    return false;
}

bool isModSourceNameOrEmpty (const ModSourceTable& table, const Text& text)
{
    return text.isEmpty() || table.entry (ModSourceTable::indexOff).name() == text || isModSourceName (table, text);
}
