// JobRecord: one engine's batch job: the texts the poster wrote (the next
// step, locations, messages to show) by key, the key the last write of
// property 223 selected, and the message of the last step (text 226).
// Keys match trimmed and in upper case; a value "0" reads back as "0"; an
// absent key reads as the empty text.
//
// Owner: the processing core, for its whole life. No lock of its own: the
// poster writes the record only before it starts polling and reads the
// message only between polls, and the rack's exchange orders those calls
// with the steps on the engine's command thread.
#pragma once

#include "foundation/CountedRef.h"
#include "foundation/Text.h"
#include "foundation/XmlKeyValueStore.h"

#include <cstdint>
#include <optional>

class JobRecord
{
public:
    JobRecord();
    JobRecord (const JobRecord&) = delete;
    JobRecord& operator= (const JobRecord&) = delete;

    void clear();                               // command 225: no key holds a value
    void selectKey (const Text& key);           // set text 223
    void setSelectedValue (const Text& value);  // set text 224
    Text selectedValue() const;                 // get text 224

    Text value (const Text& key) const;         // "" when absent
    void setValue (const Text& key, const Text& value);
    // The value read as a decimal number: leading blanks and a sign, then
    // digits up to the first other character (held to the int32 range).
    // Empty when the key is absent or its value does not start with a number.
    std::optional<int32_t> number (const Text& key) const;
    // number, or 0 where it has none (how a location to load is read).
    int32_t numberOrZero (const Text& key) const { return number (key).value_or (0); }

    const Text& message() const { return lastMessage; } // get text 226
    void setMessage (const Text& text) { lastMessage = text; }

private:
    CountedRef<XmlKeyValueStore> store;
    Text selectedKey {""};
    Text lastMessage {""};
};

// The leading decimal number of a text, as JobRecord::number reads it.
std::optional<int32_t> leadingNumber (const Text& text);
