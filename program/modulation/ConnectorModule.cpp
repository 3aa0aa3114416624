/*
 * Carries one modulation value between engines through a slot of a shared table. setUp picks the
 * direction and the slot, update moves the value once per call, and deactivate clears the slot and
 * ends the traffic. The slot number is checked against the table before each access.
 */
#include "program/modulation/ConnectorModule.h"

#include "convolution/kernels/TimeDomainKernels.h"

#include <utility>

ConnectorModule::ConnectorModule (Text name, CountedRef<ModSourceTable> sources, CountedRef<SlotTable> slots)
    : moduleName (std::move (name)), sourceTable (std::move (sources)), slotTable (std::move (slots))
{
    valueToSend = makeModuleInput (moduleName, "_A", sourceTable);
}

ConnectorModule::~ConnectorModule()
{
    deactivate();
}

bool ConnectorModule::slotInTable() const
{
    return ! slotTable.isEmpty() && slotIndex >= 0 && slotIndex < slotTable->slotCount();
}

void ConnectorModule::setUp (int32_t slot, Text a, Text b)
{
    // A sender that moves to another slot, or turns receiver, leaves no
    // stale value behind for the receivers of its old slot.
    const bool wasSendingElsewhere = active && sending && (slot != slotIndex || a == "0");
    // Must run before slotIndex is overwritten below, since the old slot is the one to clear.
    if (wasSendingElsewhere && slotInTable())
        slotTable->clearSlot (static_cast<int16_t> (slotIndex));

    sending = a != "0";
    slotIndex = slot;
    active = ! slotTable.isEmpty();
    if (sending)
    {
        valueToSend->setText (std::move (a), -1.0, 1.0);
        if (active && slotInTable())
            slotTable->reserve (static_cast<int16_t> (slotIndex), 1, 1);
    }
    else
    {
        receiver = sourceTable->find (b);
        // Settled here by comparing entries, so update needs just a flag to leave the "OFF" source
        // alone.
        receiverIsOff = receiver.get() == sourceTable->at (ModSourceTable::indexOff).get();
    }
}

void ConnectorModule::update()
{
    if (! active)
        return;
    const bool inTable = slotInTable();
    if (sending)
    {
        const double v = valueToSend->value();
        if (inTable)
            slotTable->writeScalar (static_cast<int16_t> (slotIndex), v);
        return;
    }
    if (receiverIsOff)
        return;
    const double v = inTable ? slotTable->readScalar (static_cast<int16_t> (slotIndex)) : 0.0;
    // A slot outside the table reaches the receiver as 0, the middle of the bipolar range.
    receiver->setValue (isZeroOrDenormal (v) ? 0.0 : v);
}

void ConnectorModule::deactivate()
{
    if (active && slotInTable())
        slotTable->clearSlot (static_cast<int16_t> (slotIndex));
    active = false;
}
