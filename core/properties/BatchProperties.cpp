// The batch job and the program's files through the property interface:
// the job record (223 to 225), one batch step and its message (226), the
// program as XML (68), the next version's file name (76), a location's
// file name and the renaming of the current one (87), a package's
// description (233, 234) and an entry of the program's property file (267).
#include "core/batch/CoreBatchEngine.h"
#include "core/batch/ProgramFiles.h"
#include "core/processing/ProcessingCore.h"
#include "core/properties/PropertyIds.h"
#include "core/properties/PropertyRows.h"

namespace batch_properties
{

using Id = PropertyIds;
constexpr Selection open = Selection::open;
constexpr Selection guarded = Selection::guarded;
constexpr LockClass none = LockClass::none;     // the record has no lock; steps take the core's locks themselves
constexpr LockClass loader = LockClass::loader; // the current program and its location

JobRecord& jobOf (const PropertyCall& c) { return CoreBatchEngine::record (c.core); }

Text locationFileName (const PropertyCall& c)
{
    if (c.first() < 0 || static_cast<uint32_t> (c.first()) >= FileSystemManager::maxSlotCount)
        return Text ("");
    return c.core.library()->slotBareFileName (static_cast<uint32_t> (c.first()));
}

const PropertyRow<GetBoolHandler> getBoolRows[] = {
    {Id::batchStep, open, none, [] (const PropertyCall& c) { return CoreBatchEngine::runStep (c.core); }},
};

const PropertyRow<GetTextHandler> getTextRows[] = {
    {Id::programXml, open, loader, [] (const PropertyCall& c) { return c.core.programXmlText(); }},
    {Id::versionFileName, guarded, loader, [] (const PropertyCall& c) { return ProgramFiles::programFileNameLocked (c.core); }},
    {Id::locationFileName, guarded, none, locationFileName},
    {Id::jobValue, open, none, [] (const PropertyCall& c) { return jobOf (c).selectedValue(); }},
    {Id::batchStep, open, none, [] (const PropertyCall& c) { return jobOf (c).message(); }},
    {Id::propertySkinEntry, open, none, [] (const PropertyCall& c) { return ProgramFiles::propertySkinEntry (c.core, c.first()); }},
};

const PropertyRow<SetTextHandler> setTextRows[] = {
    {Id::locationFileName, guarded, loader,
     [] (const PropertyCall& c, const Text& name) { ProgramFiles::renameProgramLocked (c.core, name); }},
    {Id::jobKey, open, none, [] (const PropertyCall& c, const Text& key) { jobOf (c).selectKey (key); }},
    {Id::jobValue, open, none, [] (const PropertyCall& c, const Text& value) { jobOf (c).setSelectedValue (value); }},
    {Id::descriptionPackage, open, loader,
     [] (const PropertyCall& c, const Text& file) { ProgramFiles::setDescriptionPackageLocked (c.core, file); }},
    {Id::packageDescription, open, loader,
     [] (const PropertyCall& c, const Text& text) { ProgramFiles::rewriteDescriptionLocked (c.core, text); }},
};

const PropertyRow<CommandHandler> commandRows[] = {
    {Id::clearJob, open, none, [] (const PropertyCall& c) { jobOf (c).clear(); }},
};

const PropertyRowSet rowSet {{}, {}, getBoolRows, {}, {}, {}, getTextRows, setTextRows, {}, {}, {}, {}, commandRows};

} // namespace batch_properties

const PropertyRowSet& batchPropertyRows() { return batch_properties::rowSet; }
