// Texts show their characters in test failures.
#pragma once

#include "foundation/Text.h"

#include <ostream>

inline void PrintTo (const Text& text, std::ostream* out)
{
    *out << '"' << text.view() << '"';
}
