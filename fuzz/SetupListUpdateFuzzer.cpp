// Feeds any bytes to the setup list writer as the list found on disk: its
// locations are read, a program is added at the next location and over the
// first one, and the first entry is taken out. Nothing may crash or
// overflow, and every change made must read back as the writer reported:
// one entry more at the location it named, or one fewer.
#include "library/slots/SetupListUpdate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace
{

size_t placedCount (const std::string& text)
{
    const ListLocations listed = locationsInListText (text, 0, "Fuzz.xml");
    if (!listed.readable)
        std::abort (); // a list the writer wrote must read back
    return listed.locations.size ();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::optional<std::string> list (std::string (reinterpret_cast<const char*> (data), size));
    const ListLocations before = locationsInListText (list, 0, "Fuzz.xml");
    const ListedProgram program { "New.xml", "KIT.Z2S/" };

    const ListTextChange added
        = addProgramToListText (list, 0, program, firstFreeListLocation, ExistingEntry::refuse, "Fuzz.xml");
    if (added.result.done
        && (!before.readable || added.result.location != int32_t (before.locations.size ())
            || placedCount (added.text) != before.locations.size () + 1))
        std::abort ();

    const ListTextChange replaced = addProgramToListText (list, 0, program, 0, ExistingEntry::replace, "Fuzz.xml");
    const size_t afterReplace = before.locations.size () + (before.locations.empty () ? 1 : 0); // nothing to replace: an add
    if (replaced.result.done && placedCount (replaced.text) != afterReplace)
        std::abort ();

    const ListTextChange removed = removeProgramFromListText (list, 0, { 0, "" }, "Fuzz.xml");
    if (removed.result.done && placedCount (removed.text) + 1 != before.locations.size ())
        std::abort ();
    (void) removeProgramFromListText (list, 0, { -1, "new" }, "Fuzz.xml");
    return 0;
}
