/*
 * Keeps a job's texts in a key-value store, reached by a key given in the call or by the one
 * selectKey chose last, and reads numbers out of them.
 */
#include "core/batch/JobRecord.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

JobRecord::JobRecord() : store (XmlKeyValueStore::create()) {}

// Empties the store only: the selected key and the last message stay.
void JobRecord::clear() { store->reset(); }

void JobRecord::selectKey (const Text& key) { selectedKey = key; }

void JobRecord::setSelectedValue (const Text& value) { store->set (selectedKey, value); }

Text JobRecord::selectedValue() const { return store->get (selectedKey); }

Text JobRecord::value (const Text& key) const { return store->get (key); }

void JobRecord::setValue (const Text& key, const Text& value) { store->set (key, value); }

std::optional<int32_t> JobRecord::number (const Text& key) const { return leadingNumber (value (key)); }

std::optional<int32_t> leadingNumber (const Text& text)
{
    const std::string_view view = text.view();
    size_t i = 0;
    while (i < view.size() && std::isspace (static_cast<unsigned char> (view[i])) != 0)
        ++i;
    bool negative = false;
    if (i < view.size() && (view[i] == '+' || view[i] == '-'))
        negative = view[i++] == '-';
    // A sign needs a digit right after it: "-5x" gives -5, but "- 5" gives nothing.
    if (i >= view.size() || std::isdigit (static_cast<unsigned char> (view[i])) == 0)
        return std::nullopt;
    constexpr int64_t limit = int64_t {std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    // Held at 2147483648 after each digit, so long texts cannot overflow: "99999999999" returns
    // 2147483647, and with a minus -2147483648.
    for (; i < view.size() && std::isdigit (static_cast<unsigned char> (view[i])) != 0; ++i)
        magnitude = std::min (magnitude * 10 + (view[i] - '0'), limit);
    const int64_t signedValue = negative ? -magnitude : std::min (magnitude, limit - 1);
    return static_cast<int32_t> (signedValue);
}
