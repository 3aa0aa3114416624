// ConnectorModule: a connector between the modulation systems of the engines of
// one plug-in instance. It either sends one modulation value into a slot of
// the rack's shared SlotTable every tick, or receives a slot's value into
// one of its own engine's sources.
// Owner: the program engine. Threads: set up under the processing core's
// locking; update() on the audio thread. The slot table locks each slot.
#pragma once

#include "convolution/engine/SlotTable.h"
#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "program/modulation/ModSource.h"
#include "program/modulation/RangedValue.h"

#include <cstdint>

class ConnectorModule
{
public:
    // slotTable may hold no table: the module then stays inactive.
    ConnectorModule (Text name, CountedRef<ModSourceTable> sourceTable, CountedRef<SlotTable> slotTable);
    ~ConnectorModule();
    ConnectorModule (const ConnectorModule&) = delete;
    ConnectorModule& operator= (const ConnectorModule&) = delete;

    // [loader] A text A other than "0" sends A into the slot; "0" receives
    // the slot into the source named by B ("OFF", which stays untouched,
    // when B names none). A sender reserves its slot's buffer here, so that
    // update() never allocates. A slot outside the table is written by
    // nobody and read as 0.
    void setUp (int32_t slot, Text a, Text b);
    // [audio] Sends or receives once. No allocation.
    void update();
    // [loader] Clears the slot (receivers then read 0) and stops the module.
    void deactivate();

    bool isActive() const { return active; }
    bool isSending() const { return sending; }
    int32_t slot() const { return slotIndex; }
    const Text& name() const { return moduleName; }
    const CountedRef<RangedValue>& inputA() const { return valueToSend; }
    const CountedRef<ModSource>& target() const { return receiver; }

private:
    bool slotInTable() const;

    bool active = false;                    // the engine has a slot table and the module is set up
    int32_t slotIndex = 0;                  // "SYNC"; any int32, checked against the table
    Text moduleName;                        // "CON1" .. "CON4"
    CountedRef<RangedValue> valueToSend;    // input A, -1..1
    CountedRef<ModSource> receiver;         // receives the slot; empty until set up for receiving
    bool receiverIsOff = true;              // "OFF" keeps -1: nothing is written into it
    CountedRef<ModSourceTable> sourceTable;
    CountedRef<SlotTable> slotTable;        // the rack's; may hold no table
    bool sending = false;                   // 1 sends input A, 0 receives into the target
};
