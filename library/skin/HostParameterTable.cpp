/*
 * Fills a fixed-size table of host parameters from a skin's numbered IFACE nodes. The constructor
 * gives row i slot i; read then sorts all slots through a list and copies them back, so a row's
 * position follows ORDER while its slot number still names the node.
 */
#include "library/skin/HostParameterTable.h"

#include "foundation/TextUtils.h"
#include "foundation/XmlNode.h"
#include "library/skin/SkinValues.h"

HostParameterTable::HostParameterTable()
{
    for (int32_t i = 0; i < parameterCount; ++i)
        parameters[static_cast<size_t> (i)].slot = i;
}

void HostParameterTable::read (const XmlNode& ifaces)
{
    active = true;
    sortedList.clear();
    for (int32_t n = 1; n <= parameterCount; ++n)
    {
        const XmlNode* element = ifaces.findChild (skin_values::numberedTag ("IFACE", n));
        const Text name = element != nullptr ? element->getStringOr ("IFACENAME", "NULL") : Text ("NULL");
        // A missing node, a missing value and a literal "NULL" all count as not given. Padding to
        // 20 places makes text order follow the numbers, so 9 comes before 10.
        const Text order = element != nullptr ? element->getStringOr ("ORDER", "NULL") : Text ("NULL");
        // "A..." sorts before "Z...": ordered slots first, by order text.
        const Text key = order != "NULL" ? Text ("A") + padLeft (order, 20, '0') : Text ("Z") + padLeft (Text (n), 20, '0');
        OrderItem* item = sortedList.insertSorted (key);
        item->entry.key = key;
        item->entry.named = name != "NULL";
        item->entry.name = name;
        item->entry.slot = n - 1;
    }
    for (int32_t i = 0; i < parameterCount; ++i)
        if (const OrderItem* item = sortedList.at (i))
            parameters[static_cast<size_t> (i)] = item->entry;
}
