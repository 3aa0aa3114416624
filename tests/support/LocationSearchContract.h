// LocationSearchContract: the list searches of the library's locations
// (get int 168, and 169 within the category filter) as the pages rely on
// them: from the start itself ("from n upward"), in a direction, wrapping
// at the ends. One table, run against the processing core and against the
// display's fake rack, so that the fake cannot drift from the core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace location_search_contract
{

inline constexpr int32_t nextLocationId = 168;
inline constexpr int32_t nextFilteredId = 169;

struct Location
{
    int32_t number;
    std::string top; // categories of levels 0 and 1, three capitals
    std::string sub;
};

struct Case
{
    int32_t id;
    int32_t first; // the start
    int32_t second; // the direction
    int32_t expected;
    const char* why;
};

// A library, the category filter set on it (set text 171 for level 0,
// then for level 1 when given) and the searches asked of it.
struct Table
{
    const char* name;
    std::vector<Location> locations;
    std::vector<std::string> filter; // empty: no filter
    std::vector<Case> cases;
};

inline std::vector<Location> fiveLocations()
{
    return { {0, "REV", "HAL"}, {1, "REV", "PLT"}, {3, "DLY", "TAP"}, {5, "REV", "HAL"}, {8, "DLY", "ECH"} };
}

inline std::vector<Table> tables()
{
    return {
        {"five locations, no filter", fiveLocations(), {},
         {
             {nextLocationId, 0, 1, 0, "the start counts"},
             {nextLocationId, 1, 1, 1, "the stress test's next program is the one asked for"},
             {nextLocationId, 2, 1, 3, "an empty start: the next above (DELETE of 1 makes 3 current)"},
             {nextLocationId, 4, 1, 5, "upwards"},
             {nextLocationId, 8, 1, 8, "the last counts too"},
             {nextLocationId, 9, 1, 0, "past the last: the first"},
             {nextLocationId, 3, -1, 3, "downwards the start counts"},
             {nextLocationId, 4, -1, 3, "downwards"},
             {nextLocationId, -1, -1, 8, "below 0: from the last downwards"},
             {nextFilteredId, 2, 1, 3, "no filter: as 168"},
             {nextFilteredId, 9, 1, 0, "no filter, past the last: the first"},
         }},
        {"filtered on REV", fiveLocations(), {"REV"},
         {
             {nextFilteredId, 0, 1, 0, "a matching start counts"},
             {nextFilteredId, 2, 1, 5, "skips the other category"},
             {nextFilteredId, 6, 1, 0, "past the last match: 0"},
             {nextFilteredId, 4, -1, 1, "downwards"},
             {nextFilteredId, -1, -1, 5, "below 0: from the last match downwards"},
             {nextLocationId, 2, 1, 3, "168 ignores the filter"},
         }},
        {"filtered on REV and HAL", fiveLocations(), {"REV", "HAL"},
         {
             {nextFilteredId, 1, 1, 5, "both levels match"},
             {nextFilteredId, 0, 1, 0, "a matching start counts"},
             {nextFilteredId, 6, 1, 0, "past the last match: 0"},
         }},
        {"filtered on DLY", fiveLocations(), {"DLY"},
         {
             {nextFilteredId, 0, 1, 3, "the first match"},
             {nextFilteredId, 2, -1, 3, "below 0: on from location 0 upwards"},
         }},
        {"location 0 empty", {{2, "REV", "HAL"}, {6, "REV", "PLT"}}, {},
         {
             {nextLocationId, 0, 1, 2, "the first in use"},
             {nextLocationId, 1, -1, 2, "below 0: on from location 0 upwards"},
             {nextLocationId, 7, 1, 2, "past the last: the first"},
             {nextLocationId, 6, -1, 6, "downwards the start counts"},
         }},
        {"no location in use", {}, {},
         {
             {nextLocationId, 0, 1, 0, "nothing: 0"},
             {nextLocationId, 5, -1, 0, "nothing downwards: 0"},
             {nextFilteredId, 3, 1, 0, "nothing filtered: 0"},
         }},
    };
}

} // namespace location_search_contract
