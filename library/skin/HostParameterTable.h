// HostParameterTable: the names the host shows for its 26 automatable
// parameters, and which control slot each one stands for. A skin's IFACES
// section names the slots (IFACEn/IFACENAME) and may reorder them
// (IFACEn/ORDER): slots with an order come first, by their order text,
// then the others in slot order. Also HostParameterEntry.
// Owner: the skin model, shared with the plug-in shell through CountedRef.
// Filled once while the skin loads, read-only afterwards.
#pragma once

#include "foundation/LockedArray.h"
#include "foundation/Text.h"

#include <array>
#include <cstdint>

class XmlNode;

struct HostParameterEntry
{
    Text key;                // the order key the entry was sorted by
    bool named = false;      // the name is not "NULL"
    Text name {"NULL"};
    int32_t slot = 0;        // the control slot 0-25 this host parameter shows
};

class HostParameterTable
{
public:
    static constexpr int32_t parameterCount = 26;

    // Inactive: parameter i shows slot i, unnamed.
    HostParameterTable();
    HostParameterTable (const HostParameterTable&) = delete;
    HostParameterTable& operator= (const HostParameterTable&) = delete;

    // IFACES: activates the table and orders the 26 slots.
    void read (const XmlNode& ifaces);

    bool isActive() const { return active; }
    const HostParameterEntry& parameter (int32_t index) const { return parameters[static_cast<size_t> (index)]; } // 0 to 25

private:
    // An entry of the sorted list: name is the order key.
    struct OrderItem
    {
        Text name;
        HostParameterEntry entry;
    };

    bool active = false;                            // IFACES exists
    SortedNameList<OrderItem> sortedList;           // by key; equal keys in slot order
    std::array<HostParameterEntry, parameterCount> parameters; // host parameter order
};
