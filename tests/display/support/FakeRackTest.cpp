// The fake rack against the contracts the core keeps too.
#include "tests/display/support/FakeRack.h"
#include "tests/support/LocationSearchContract.h"

#include <gtest/gtest.h>

namespace fake_rack_test
{

// Each table gets a rack of its own, so no filter or locations from one table reach the next.
TEST (FakeRack, TheListSearchesKeepTheSharedContract)
{
    for (const location_search_contract::Table& table : location_search_contract::tables())
    {
        SCOPED_TRACE (table.name);
        FakeRack rack;
        std::vector<FakeRack::Location> locations;
        for (const auto& location : table.locations)
            locations.push_back ({location.number, "P" + std::to_string (location.number), {location.top, location.sub, ""}});
        rack.setLocations (locations);
        // Levels that a table leaves out keep the empty filter that setLocations starts with, and
        // an empty filter matches any category.
        for (size_t level = 0; level < table.filter.size(); ++level)
        {
            PropertyArgs args {static_cast<int32_t> (level), 0};
            rack.setText (171, Text (table.filter[level].c_str()), &args);
        }
        // A failed EXPECT lets the loop go on, so one run reports each case that differs, with its
        // indices and the reason given in the table.
        for (const location_search_contract::Case& c : table.cases)
        {
            PropertyArgs args {c.first, c.second};
            EXPECT_EQ (rack.getInt (c.id, &args), c.expected) << c.id << " (" << c.first << ", " << c.second << "): " << c.why;
        }
    }
}

} // namespace fake_rack_test
