// CodePageText: a user's texts (names, categories, descriptions, file
// names, as command lines, file managers and hosts give them) in the
// library's code page, Latin-1, as the platform layer takes names from the
// disk (OsFileNames): UTF-8 decoded, any other bytes taken as they are. A
// character Latin-1 has not is either named (codePageTextOf refuses the
// text) or replaced by its nearest Latin-1 form (nearestCodePageText: "–"
// becomes "-", curly quotes straight ones, letters lose the accents Latin-1
// lacks, a character without such a form is left out).
//
// Plain functions; no state.
#pragma once

#include "foundation/Text.h"

#include <optional>
#include <string>
#include <string_view>

// The library's text for a user's one; nothing when it holds a character
// Latin-1 has not, or NUL (which no text holds).
std::optional<Text> codePageTextOf (std::string_view userText);

// The first character that keeps a user's text out of the code page, as it
// stands in the text ("\x00" for NUL); empty when there is none.
std::string characterOutsideCodePage (std::string_view userText);

struct NearestCodePageText
{
    Text text; // in Latin-1
    bool changed = false; // a character was replaced or left out
    bool readable = false; // holds a letter or a digit
};

// The text with every character beyond Latin-1 replaced by its nearest
// form; nothing for a text holding NUL.
std::optional<NearestCodePageText> nearestCodePageText (std::string_view userText);
