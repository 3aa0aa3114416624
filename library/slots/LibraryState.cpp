// The library state text of FileSystemManager: one slot's program as the
// core keeps it in the host's chunk, and its restore.
#include "library/slots/FileSystemManager.h"
#include "library/slots/LibraryXml.h"

#include "foundation/DebugLog.h"

namespace
{

constexpr const char* dummyFileName = "dummy.xml";

void setProgramValue (XmlDocument& document, const char* name, std::unique_ptr<XmlNode> value)
{
    const Text path[2] = {Text ("PROGRAM"), Text (name)};
    document.setValueAtPath (path, 2, std::move (value));
}

bool isSlotNumber (int32_t number)
{
    return number >= 0
           && (static_cast<uint32_t> (number) < FileSystemManager::maxSlotCount
               || FileSystemManager::isAuditionSlot (number));
}

// A file-name value of the state text; "0" (written or absent) and "" count as none.
bool namesAFile (const Text& value)
{
    return ! value.isEmpty() && value != "0";
}

} // namespace

Text FileSystemManager::setupText (uint32_t slot)
{
    LibraryLock::Scoped hold (libraryLock);
    CountedRef<XmlDocument> state = emptySetupDocument();
    XmlNode& setup = *state->root()->child (0);
    setup.addChild (elementHolding ("SELECTEDPROGRAM", XmlNode::fromText (Text (slot)))); // "%i"-equal: never rounded

    ProgramSlot* record = slots.at (slot);
    if (record == nullptr)
        return state->toText();

    if (record->fromCache)
        loadProgram (slot, record->fileName, Text ("0"), SaveIndex::yes); // a failure leaves what the slot holds

    CountedRef<XmlDocument> program = copyOfDocument (record->document);
    setProgramValue (*program, "SEQUENCE", XmlNode::fromText (Text (slot)));
    setProgramValue (*program, "ORIGINALFILENAME", XmlNode::fromText (record->fileName));
    setProgramValue (*program, "VECTORFILENAME", XmlNode::fromText (record->vectorFileName));
    setProgramValue (*program, "WASCRYPTED", XmlNode::fromInt (record->packaged ? 1 : 0));
    const Text programPath[1] = {Text ("PROGRAM")};
    setup.addChild (program->root()->takeAtPath (programPath, 1));
    return state->toText();
}

int32_t FileSystemManager::loadSetupText (const Text& text, KeepSequence keepSequence, EmptySelection emptySelection)
{
    // Parsed before the lock is taken: a parse error reaches the caller with
    // the lock free and no slot changed.
    XmlDocument state;
    const XmlNode* root = state.parseText (text);
    XmlNode* setup = root != nullptr ? root->findChild ("SETUP") : nullptr;
    if (setup == nullptr || ! setup->hasChildren())
        return 0;

    const int32_t selected = setup->getIntOr ("SELECTEDPROGRAM", 0);
    LibraryLock::Scoped hold (libraryLock);
    // A selection that would play nothing is no host's state: refused,
    // when asked, before a slot changes.
    if (emptySelection == EmptySelection::refused && ! selectionHoldsAProgram (*setup, selected, keepSequence))
        throw Text ("memory location ") + Text (selected) + " would hold no program";
    // From the last child to the first, so that the earlier of two programs
    // for one slot ends up in it; detaching keeps the lower indexes valid.
    for (int32_t i = setup->childCount() - 1; i >= 0; --i)
        if (setup->child (i)->hasChildren() && setup->child (i)->text().upper() == "PROGRAM")
            restoreProgram (setup->detachChild (i), keepSequence);
    return isSlotNumber (selected) ? selected : 0;
}

Text FileSystemManager::whySelectionHoldsNoProgram (const Text& text, KeepSequence keepSequence)
{
    XmlDocument state;
    const XmlNode* root = state.parseText (text);
    const XmlNode* setup = root != nullptr ? root->findChild ("SETUP") : nullptr;
    if (setup == nullptr || ! setup->hasChildren())
        return Text ("");
    const int32_t selected = setup->getIntOr ("SELECTEDPROGRAM", 0);
    LibraryLock::Scoped hold (libraryLock);
    if (selectionHoldsAProgram (*setup, selected, keepSequence))
        return Text ("");
    return Text ("memory location ") + Text (selected) + " would hold no program";
}

bool FileSystemManager::selectionHoldsAProgram (const XmlNode& setup, int32_t selected, KeepSequence keepSequence)
{
    if (isSlotNumber (selected) && static_cast<uint32_t> (selected) < slots.size()
        && slots.existing (static_cast<uint32_t> (selected))->used)
        return true;
    for (int32_t i = 0; i < setup.childCount(); ++i)
        if (setup.child (i)->hasChildren() && setup.child (i)->text().upper() == "PROGRAM"
            && restoreTarget (*setup.child (i), keepSequence) == selected)
            return true;
    return false;
}

int32_t FileSystemManager::restoreTarget (const XmlNode& program, KeepSequence keepSequence)
{
    const int32_t sequence = program.getIntOr ("SEQUENCE", 0);
    // A response tried from the panel is no location's: it goes back to
    // the audition slot, whatever program of the library has its name.
    if (keepSequence == KeepSequence::yes || isAuditionSlot (sequence))
        return sequence;
    const int32_t holder = findSlotByName (program.getString ("NAME"));
    return holder >= 0 ? holder : sequence;
}

void FileSystemManager::restoreProgram (std::unique_ptr<XmlNode> program, KeepSequence keepSequence)
{
    const Text name = program->getString ("NAME");
    const int32_t target = restoreTarget (*program, keepSequence);
    if (! isSlotNumber (target))
    {
        logError (Text ("state text: program \"") + name + "\" for slot " + Text (target) + " skipped", 2);
        return;
    }

    const uint32_t slot = static_cast<uint32_t> (target);
    clearSlotUnlocked (slot);
    ProgramSlot& record = *slots.at (slot);
    record.used = true;
    record.fromCache = false;
    const Text fileName = program->getString ("ORIGINALFILENAME");
    record.fileName = namesAFile (fileName) ? fileName : Text (dummyFileName);
    const Text vectorFileName = program->getString ("VECTORFILENAME");
    record.vectorFileName = namesAFile (vectorFileName) ? vectorFileName : record.fileName;
    record.packaged = program->getBool ("WASCRYPTED");
    record.name = name;
    for (int32_t level = 0; level < ProgramSlot::categoryLevels; ++level)
    {
        const char* tag = ProgramSlot::categoryTags[level];
        record.categories[level] = "";
        if (program->hasChild (tag))
            record.categories[level] = normaliseCategory (program->childText (tag));
    }
    CountedRef<XmlDocument> document = makeCounted<XmlDocument>();
    document->ensureRoot()->addChild (std::move (program));
    record.document = document;
}
