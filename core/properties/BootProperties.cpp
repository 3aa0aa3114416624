// The boot through the property interface. Set bool 144 runs the next boot
// step (true: every remaining one) and keeps what the call left; int and
// text 145 read its step number and status line, bool 146 whether it was
// the first step, 147 whether it was step 11 or later, 148 its result. The
// display drives the boot this way, one step per update of its boot page.
#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyIds.h"
#include "core/properties/PropertyRows.h"

namespace boot_properties
{

using Id = PropertyIds;
constexpr Selection open = Selection::open;
constexpr LockClass none = LockClass::none; // the boot takes the core's locks itself

const PropertyRow<GetBoolHandler> getBoolRows[] = {
    {Id::bootAtFirstStep, open, none, [] (const PropertyCall& c) { return c.core.lastBootReport().first; }},
    {Id::bootPastStepTen, open, none, [] (const PropertyCall& c) { return c.core.lastBootReport().late; }},
    {Id::bootCallSucceeded, open, none, [] (const PropertyCall& c) { return c.core.lastBootReport().result; }},
};

const PropertyRow<SetBoolHandler> setBoolRows[] = {
    {Id::bootStep, open, none, [] (const PropertyCall& c, bool all) { c.core.bootStepRecorded (all); }},
};

const PropertyRow<GetTextHandler> getTextRows[] = {
    {Id::bootStepNumber, open, none, [] (const PropertyCall& c) { return c.core.lastBootReport().status; }},
};

const PropertyRow<GetIntHandler> getIntRows[] = {
    {Id::bootStepNumber, open, none, [] (const PropertyCall& c) { return c.core.lastBootReport().step; }},
};

const PropertyRowSet rowSet {{}, {}, getBoolRows, setBoolRows, {}, {}, getTextRows, {}, {}, {}, getIntRows, {}, {}};

} // namespace boot_properties

const PropertyRowSet& bootPropertyRows() { return boot_properties::rowSet; }
