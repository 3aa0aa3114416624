// CodePageText: names between the user's world (UTF-8, as command lines,
// file managers and hosts give them) and the library's code page (Latin-1:
// the texts of program files, setup lists and the names the platform layer
// turns into file names). A name the code page cannot hold is refused, never
// cut: the caller says which character.
//
// Plain functions; no state.
#pragma once

#include "foundation/Text.h"

#include <optional>
#include <string>
#include <string_view>

// The Latin-1 text of a UTF-8 string; nothing when the string is not UTF-8
// or holds a character beyond U+00FF, or NUL (which no text holds).
std::optional<Text> latin1FromUtf8 (std::string_view utf8);

// The UTF-8 string of a Latin-1 text (every byte is its code point).
std::string utf8FromLatin1 (const Text& latin1);

// The first character of a UTF-8 string that the library's texts cannot
// hold (beyond Latin-1, or NUL), as it stands in the string (a whole UTF-8
// sequence, or "\xNN" for a byte that begins none and for NUL); empty when
// there is none.
std::string firstCharacterBeyondLatin1 (std::string_view utf8);
