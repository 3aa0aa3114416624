/*
 * Answers the display's reads from scripted lists and from small models of the library, its
 * locations and the MIDI map, and logs what the display does. A scripted answer usually comes
 * first and a model fills in when there is none, but a library that has been set, and a host
 * parameter with a value, override scripts. The display's writes are logged before they act, and a
 * few of them change the models, so a later read shows the write. Logged operations on a dead or
 * unknown engine change nothing in it.
 */
#include "tests/display/support/FakeRack.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

// Gives one line per write to compare against: choice 3 at level 1 of engine 0 reads
// "setCategoryPathEntry e0 1 3". Texts are appended outside the fixed buffer, so they aren't cut.
std::string FakeRack::Write::describe() const
{
    char line[256];
    if (engine >= 0)
        std::snprintf (line, sizeof (line), "%s e%d %d", operation.c_str(), engine, id);
    else
        std::snprintf (line, sizeof (line), "%s %d", operation.c_str(), id);
    std::string described = line;
    if (hasArgs)
    {
        std::snprintf (line, sizeof (line), " (%d,%d)", first, second);
        described += line;
    }
    if (operation == "setText" || operation == "setEngineText")
        described += " \"" + text + "\"";
    else if (operation != "doCommand")
    {
        // Seventeen digits tell any two doubles apart, while small whole numbers stay short: 1.0
        // prints as 1, but 0.1 as 0.10000000000000001.
        std::snprintf (line, sizeof (line), " %.17g", number);
        described += line;
    }
    return described;
}

// A count below 1 still makes one engine, so engine 0 can be used without a check.
FakeRack::FakeRack (int32_t engineCount) : engines (static_cast<size_t> (engineCount > 0 ? engineCount : 1))
{
}

// Replaces any earlier list for the same key and starts at its first answer. The type letter is
// part of the key, so one id can have separate answers for each getter.
void FakeRack::script (char type, PropertyId id, int32_t first, int32_t second, std::vector<Answer> answers)
{
    scripts[Key {type, id, first, second}] = Script {std::move (answers), 0};
}

void FakeRack::answerDouble (PropertyId id, std::vector<double> answers, int32_t first, int32_t second)
{
    script ('d', id, first, second, std::vector<Answer> (answers.begin(), answers.end()));
}

void FakeRack::answerBool (PropertyId id, std::vector<bool> answers, int32_t first, int32_t second)
{
    // Elements of vector<bool> are proxies rather than bools, so each is converted here instead of
    // passing iterators.
    std::vector<Answer> converted;
    for (const bool answer : answers)
        converted.emplace_back (answer);
    script ('b', id, first, second, std::move (converted));
}

void FakeRack::answerLong (PropertyId id, std::vector<int32_t> answers, int32_t first, int32_t second)
{
    script ('l', id, first, second, std::vector<Answer> (answers.begin(), answers.end()));
}

void FakeRack::answerInt (PropertyId id, std::vector<int32_t> answers, int32_t first, int32_t second)
{
    script ('i', id, first, second, std::vector<Answer> (answers.begin(), answers.end()));
}

void FakeRack::answerShort (PropertyId id, std::vector<int16_t> answers, int32_t first, int32_t second)
{
    script ('h', id, first, second, std::vector<Answer> (answers.begin(), answers.end()));
}

void FakeRack::answerText (PropertyId id, std::vector<std::string> answers, int32_t first, int32_t second)
{
    script ('t', id, first, second, std::vector<Answer> (answers.begin(), answers.end()));
}

void FakeRack::setHostParameter (int32_t parameter, double value)
{
    hostParameters[parameter] = value;
}

double FakeRack::hostParameter (int32_t parameter) const
{
    const auto found = hostParameters.find (parameter);
    return found != hostParameters.end() ? found->second : 0.0;
}

std::vector<FakeRack::Write> FakeRack::writesOf (const std::string& operation, PropertyId id) const
{
    std::vector<Write> matching;
    for (const Write& write : log)
        if (write.operation == operation && write.id == id)
            matching.push_back (write);
    return matching;
}

int32_t FakeRack::readsOf (PropertyId id, int32_t first) const
{
    const auto found = readsByKey.find ({id, first});
    // Counts only the reads that reached answer(), whatever their type or second index; reads
    // served by the library or by a set host parameter raise the total alone.
    return found != readsByKey.end() ? found->second : 0;
}

const FakeRack::Answer* FakeRack::answer (char type, PropertyId id, PropertyArgs* args)
{
    ++reads;
    // A read without args is looked up and counted as (0,0).
    const int32_t first = args != nullptr ? args->first : 0;
    const int32_t second = args != nullptr ? args->second : 0;
    ++readsByKey[{id, first}];
    // Goes from the most to the least exact key: a read of (3,1) tries (3,1), then 3 with any
    // second index, then any indices.
    for (const Key& key : {Key {type, id, first, second}, Key {type, id, first, anyIndex}, Key {type, id, anyIndex, anyIndex}})
    {
        const auto found = scripts.find (key);
        // An empty list counts as no script, so the search goes on to a wider key.
        if (found == scripts.end() || found->second.answers.empty())
            continue;
        Script& script = found->second;
        const Answer* given = &script.answers[script.next];
        // Moves on until the last answer, which then repeats: a list of false, true gives false,
        // true, true and so on.
        if (script.next + 1 < script.answers.size())
            ++script.next;
        return given;
    }
    return nullptr;
}

template <typename T>
T FakeRack::answerOr (char type, PropertyId id, PropertyArgs* args, T neutral)
{
    const Answer* given = answer (type, id, args);
    if (given == nullptr)
        return neutral;
    // get_if gives null if the answer holds another type than T, so a mismatch reads as the
    // neutral value.
    const T* value = std::get_if<T> (given);
    return value != nullptr ? *value : neutral;
}

void FakeRack::logWrite (const std::string& operation, int32_t engine, PropertyId id, PropertyArgs* args, double number,
                         const std::string& text)
{
    Write write;
    write.operation = operation;
    write.engine = engine;
    write.id = id;
    write.hasArgs = args != nullptr;
    write.first = args != nullptr ? args->first : 0;
    write.second = args != nullptr ? args->second : 0;
    write.number = number;
    write.text = text;
    log.push_back (write);
}

double FakeRack::getDouble (PropertyId id, PropertyArgs* args)
{
    // A value set for the host parameter wins over a script; without one the read goes on to the
    // script and then to 0.
    if (id == hostParameterReadId && args != nullptr)
    {
        const auto found = hostParameters.find (args->first);
        if (found != hostParameters.end())
        {
            ++reads;
            return found->second;
        }
    }
    return answerOr<double> ('d', id, args, 0.0);
}

void FakeRack::setDouble (PropertyId id, double value, PropertyArgs* args)
{
    logWrite ("setDouble", -1, id, args, value);
    if (id == hostParameterWriteId && args != nullptr)
        hostParameters[args->first] = value;
}

bool FakeRack::getBool (PropertyId id, PropertyArgs* args)
{
    constexpr PropertyId browseLeafId = 248;
    // With a library set this answers before any script. A path that leads to no node counts as a
    // leaf, like a node without children.
    if (hasLibrary && id == browseLeafId)
    {
        ++reads;
        const LibraryNode* node = libraryNodeAtPath (current);
        return node == nullptr || node->children.empty();
    }
    // answerOr can't be used here: it would hide whether false was scripted or nothing was, and
    // only the second case goes on to the MIDI map.
    if (const Answer* given = answer ('b', id, args))
    {
        const bool* value = std::get_if<bool> (given);
        return value != nullptr && *value;
    }
    constexpr PropertyId midiLearningId = 181;
    if (id == midiLearningId && selectedMidiSlot < static_cast<int32_t> (midiSlots.size()))
        return midiSlots[static_cast<size_t> (selectedMidiSlot)].learning;
    return false;
}

void FakeRack::setBool (PropertyId id, bool value, PropertyArgs* args) { logWrite ("setBool", -1, id, args, value ? 1.0 : 0.0); }

int32_t FakeRack::getLong (PropertyId id, PropertyArgs* args) { return answerOr<int32_t> ('l', id, args, 0); }

void FakeRack::setLong (PropertyId id, int32_t value, PropertyArgs* args) { logWrite ("setLong", -1, id, args, value); }

Text FakeRack::getText (PropertyId id, PropertyArgs* args)
{
    constexpr PropertyId browseNameId = 247;
    constexpr PropertyId browseLabelId = 249;
    if (hasLibrary && (id == browseNameId || id == browseLabelId))
    {
        ++reads;
        const LibraryNode* node = libraryNodeAtPath (current);
        return Text (node == nullptr ? "" : id == browseNameId ? node->name.c_str() : node->label.c_str());
    }
    if (const Answer* given = answer ('t', id, args))
    {
        const std::string* text = std::get_if<std::string> (given);
        return Text (text != nullptr ? text->c_str() : "");
    }
    std::string fromLocations;
    if (answerLocationText (id, args, fromLocations))
        return Text (fromLocations.c_str());
    return Text ("");
}

void FakeRack::setText (PropertyId id, const Text& value, PropertyArgs* args)
{
    logWrite ("setText", -1, id, args, 0.0, value.toStdString());
    constexpr PropertyId categoryFilterId = 171;
    if (hasLocations && id == categoryFilterId && args != nullptr)
    {
        // The level written last also becomes the current one, which sets how deep filtered
        // searches and the category list look.
        filterLevel = std::clamp (args->first, 0, 2);
        filter[static_cast<size_t> (filterLevel)] = value.toStdString();
    }
}

int16_t FakeRack::getShort (PropertyId id, PropertyArgs* args) { return answerOr<int16_t> ('h', id, args, int16_t (0)); }

void FakeRack::setShort (PropertyId id, int16_t value, PropertyArgs* args)
{
    logWrite ("setShort", -1, id, args, value);
    constexpr PropertyId assignMidiSlotId = 179;
    constexpr PropertyId selectMidiSlotId = 180;
    // A negative choice selects slot 0. One past the end is kept, and reads about the selected
    // slot then give 0 or false.
    if (id == selectMidiSlotId)
        selectedMidiSlot = value >= 0 ? value : 0;
    if (id != assignMidiSlotId || value < 0 || value >= static_cast<int32_t> (midiSlots.size()))
        return;
    MidiSlot& slot = midiSlots[static_cast<size_t> (value)];
    const int32_t controller = args != nullptr ? args->second : 0;
    // A negative second index switches learning on or off. Otherwise the assignment is stored,
    // with the controller capped at 127, and learning ends.
    if (controller < 0)
        slot.learning = ! slot.learning;
    else
    {
        slot.learning = false;
        slot.status = args->first;
        slot.controller = std::min (controller, 127);
    }
}

int32_t FakeRack::getInt (PropertyId id, PropertyArgs* args)
{
    if (const Answer* given = answer ('i', id, args))
    {
        const int32_t* value = std::get_if<int32_t> (given);
        return value != nullptr ? *value : 0;
    }
    int32_t fromLocations = 0;
    if (answerLocationInt (id, args, fromLocations))
        return fromLocations;
    if (id >= 182 && id <= 185 && selectedMidiSlot < static_cast<int32_t> (midiSlots.size()))
    {
        const MidiSlot& slot = midiSlots[static_cast<size_t> (selectedMidiSlot)];
        return id == 182 ? slot.status : id == 183 ? slot.controller : id == 184 ? slot.channel : slot.lastValue;
    }
    return 0;
}

void FakeRack::setInt (PropertyId id, int32_t value, PropertyArgs* args)
{
    logWrite ("setInt", -1, id, args, value);
    constexpr PropertyId browsePathId = 245;
    // Writes the choice at this level into every live engine, not just the current one; dead ones
    // keep their path.
    if (id == browsePathId && args != nullptr && args->first >= 0 && args->first < 5)
        for (Engine& each : engines)
            if (! each.dead)
                each.categoryPath[args->first] = value;
}

void FakeRack::doCommand (PropertyId id, PropertyArgs* args) { logWrite ("doCommand", -1, id, args, 0.0); }

bool FakeRack::isLive (int32_t index) { return index >= 0 && index < engineCount() && ! engines[static_cast<size_t> (index)].dead; }

bool FakeRack::isDead (int32_t index) { return ! isLive (index); }

void FakeRack::passStartLock (int32_t index)
{
    // Passes are counted on dead engines too and leave no log entry.
    if (index >= 0 && index < engineCount())
        ++engine (index).startLockPasses;
}

void FakeRack::setEngineText (int32_t index, PropertyId id, const Text& value, PropertyArgs* args)
{
    logWrite ("setEngineText", index, id, args, 0.0, value.toStdString());
}

bool FakeRack::getEngineBool (int32_t index, PropertyId id, PropertyArgs* args)
{
    // This is a read, yet it is logged with the writes, so a test can see when the display asked
    // and in which order.
    logWrite ("getEngineBool", index, id, args, 0.0);
    if (! isLive (index))
        return false;
    const auto& answers = engine (index).boolAnswers;
    const auto found = answers.find (id);
    // The engine's own answer comes first. The scripted one has no engine in its key, so all
    // engines draw from the same list.
    return found != answers.end() ? found->second : answerOr<bool> ('b', id, args, false);
}

void FakeRack::selectControlBank (int32_t index, int32_t control, bool bankOne)
{
    logWrite ("selectControlBank", index, control, nullptr, bankOne ? 1.0 : 0.0);
    if (isLive (index) && control >= 0 && control < 26)
        engine (index).controlBankOne[control] = bankOne;
}

void FakeRack::stepControl (int32_t index, int32_t control, int32_t steps)
{
    logWrite ("stepControl", index, control, nullptr, steps);
}

int32_t FakeRack::selectedControl (int32_t index) { return isLive (index) ? engine (index).selectedControl : 0; }

void FakeRack::evaluatePrm (int32_t index, int32_t prm)
{
    logWrite ("evaluatePrm", index, prm, nullptr, 0.0);
    if (isLive (index))
        ++engine (index).prmEvaluations;
}

int32_t FakeRack::sampleRate (int32_t index) { return isLive (index) ? engine (index).sampleRate : 0; }

EngineDisplaySettings FakeRack::displaySettings (int32_t index)
{
    return isLive (index) ? engine (index).settings : EngineDisplaySettings();
}

int32_t FakeRack::folderListCount (int32_t index) { return isLive (index) ? engine (index).folderListCount : 0; }

int32_t FakeRack::folderListLeftOut (int32_t index) { return isLive (index) ? engine (index).folderListLeftOut : 0; }

void FakeRack::setCategoryPathEntry (int32_t index, int32_t level, int32_t choice)
{
    logWrite ("setCategoryPathEntry", index, level, nullptr, choice);
    if (isLive (index) && level >= 0 && level < 5)
        engine (index).categoryPath[level] = choice;
}

int32_t FakeRack::categoryChildCount (int32_t index)
{
    if (! isLive (index))
        return 0;
    // Without a library the count is a plain number held by the engine; with one it follows the
    // engine's current path.
    if (! hasLibrary)
        return engine (index).categoryChildCount;
    const LibraryNode* node = libraryNodeAtPath (index);
    return node != nullptr ? static_cast<int32_t> (node->children.size()) : 0;
}

void FakeRack::setLibrary (LibraryNode root)
{
    library = std::move (root);
    hasLibrary = true;
}

const FakeRack::LibraryNode* FakeRack::libraryNodeAtPath (int32_t index) const
{
    if (! hasLibrary || index < 0 || index >= static_cast<int32_t> (engines.size()))
        return nullptr;
    const LibraryNode* node = &library;
    // Each choice picks a child of the node so far and a negative one ends the path: 1, 0, -1
    // gives the first child of the root's second child. A choice past the children gives null
    // rather than the last good node.
    for (const int32_t choice : engines[static_cast<size_t> (index)].categoryPath)
    {
        if (choice < 0)
            break;
        if (choice >= static_cast<int32_t> (node->children.size()))
            return nullptr;
        node = &node->children[static_cast<size_t> (choice)];
    }
    return node;
}

void FakeRack::setMeterType (int16_t type)
{
    logWrite ("setMeterType", -1, -1, nullptr, type);
    meterTypeSet = type;
}

// ---- The library's locations ----

namespace
{

std::string upperCased (std::string text)
{
    for (char& c : text)
        c = static_cast<char> (std::toupper (static_cast<unsigned char> (c)));
    return text;
}

} // namespace

void FakeRack::setLocations (std::vector<Location> given)
{
    locations = std::move (given);
    // nextInUse depends on this order for its binary search and for taking the last entry as the
    // highest number.
    std::sort (locations.begin(), locations.end(), [] (const Location& a, const Location& b) { return a.number < b.number; });
    hasLocations = true;
    filterLevel = 0;
    filter = {};
    categoryList.clear();
}

bool FakeRack::matchesFilter (const Location& location, int32_t upToLevel) const
{
    // With upToLevel at -1 the loop doesn't run and every location matches, which
    // buildCategoryList uses at the top level. An empty filter or "0" lets its level through, and
    // case is ignored.
    for (int32_t level = 0; level <= upToLevel && level < 3; ++level)
    {
        const std::string& wanted = filter[static_cast<size_t> (level)];
        if (! wanted.empty() && wanted != "0" && upperCased (wanted) != upperCased (location.categories[level]))
            return false;
    }
    return true;
}

// The library's search over a table that ends after the last location:
// from the start itself in the step's direction; off the table below 0,
// or above its end without a filter, on from location 0 upwards once;
// above the end with a filter, 0.
int32_t FakeRack::nextInUse (int32_t from, int32_t step, bool filtered) const
{
    // One past the highest number: locations 2, 5 and 9 give 10. The 64-bit type keeps the sum
    // from overflowing at the largest int32_t.
    const int64_t n = locations.empty() ? 0 : int64_t {locations.back().number} + 1;
    // The top level alone decides: without a filter there, deeper ones are ignored.
    const bool filtering = filtered && ! filter[0].empty() && filter[0] != "0";
    const auto matches = [&] (int64_t number) {
        const auto found = std::lower_bound (locations.begin(), locations.end(), number,
                                             [] (const Location& location, int64_t wanted) { return location.number < wanted; });
        return found != locations.end() && found->number == number && (! filtering || matchesFilter (*found, filterLevel));
    };
    // With n at 10, a start of 12 becomes 0 and a start of -1 becomes 9.
    int64_t position = from >= n ? 0 : (from < 0 ? n - 1 : from);
    int64_t direction = step == -1 ? -1 : 1;
    // With locations 2, 5 and 9, going down from 1 passes 1 and 0, leaves the table and restarts
    // upwards at 0 to find 2. The second pass is the last, so the loop ends even if nothing
    // matches.
    for (bool wrapped = false;; wrapped = true)
    {
        for (; position >= 0 && position < n; position += direction)
            if (matches (position))
                return static_cast<int32_t> (position);
        // A result of 0 can mean that nothing was found or that location 0 matched.
        if (wrapped || (filtering && position >= n))
            return 0;
        position = 0;
        direction = 1;
    }
}

int32_t FakeRack::buildCategoryList()
{
    // The set drops duplicates and sorts by character code: KEY, BASS, KEY gives BASS, KEY and a
    // count of 2. Only filters above the current level narrow the list, so a choice already made
    // at this level doesn't shrink it.
    std::set<std::string> distinct;
    for (const Location& location : locations)
        if (matchesFilter (location, filterLevel - 1) && ! location.categories[filterLevel].empty())
            distinct.insert (location.categories[filterLevel]);
    // Category texts are read from this list by position, so a count has to come first.
    categoryList.assign (distinct.begin(), distinct.end());
    return static_cast<int32_t> (categoryList.size());
}

bool FakeRack::answerLocationInt (PropertyId id, PropertyArgs* args, int32_t& result)
{
    constexpr PropertyId nextLocationId = 168;
    constexpr PropertyId nextFilteredId = 169;
    constexpr PropertyId categoryCountId = 172;
    constexpr PropertyId topCategoryCountId = 173;
    constexpr PropertyId moveLevelId = 174;
    // False tells getInt to go on to its other sources, as it does for an id not handled here.
    if (! hasLocations)
        return false;
    const int32_t first = args != nullptr ? args->first : 0;
    const int32_t second = args != nullptr ? args->second : 0;
    switch (id)
    {
        case nextLocationId: result = nextInUse (first, second, false); return true;
        case nextFilteredId: result = nextInUse (first, second, true); return true;
        case categoryCountId: result = buildCategoryList(); return true;
        case topCategoryCountId:
            filterLevel = 0;
            result = buildCategoryList();
            return true;
        case moveLevelId:
            filterLevel = std::clamp (filterLevel + first, 0, 2);
            result = buildCategoryList();
            // A level without categories isn't kept. Moving from 1 to 2 and finding none returns 0
            // and leaves the level at 1.
            if (result == 0)
                filterLevel = std::clamp (filterLevel - 1, 0, 2);
            return true;
        default: return false;
    }
}

bool FakeRack::answerLocationText (PropertyId id, PropertyArgs* args, std::string& result)
{
    constexpr PropertyId categoryTextId = 170;
    constexpr PropertyId locationNameId = 167;
    if (! hasLocations)
        return false;
    const int32_t first = args != nullptr ? args->first : 0;
    if (id == locationNameId)
    {
        const auto found = std::find_if (locations.begin(), locations.end(), [first] (const Location& l) { return l.number == first; });
        result = found != locations.end() ? found->name : "0";
        return true;
    }
    if (id == categoryTextId)
    {
        // Positions refer to the list built by the last count; outside it the text is empty.
        result = first >= 0 && first < static_cast<int32_t> (categoryList.size()) ? categoryList[static_cast<size_t> (first)] : "";
        return true;
    }
    return false;
}
