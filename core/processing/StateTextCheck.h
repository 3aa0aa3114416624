// The check a host's state text passes before anything of it is restored:
// the system writes it in its own compact dialect, so anything else is
// damage, and a damaged text is refused whole instead of being read as far
// as the lenient XML reader gets (which can move a program's values into
// the wrong element, or lose them).
//
// Pure functions of the text: any thread.
#pragma once

#include "foundation/Text.h"

// Why the text cannot be restored whole, or the empty text. Refused: an
// empty or blank text; a text that is not well formed (a tag cut short or
// holding '<', a closing tag that does not match, an element left open,
// text beside elements, nesting beyond the reader's bound); anything but
// one SETUP element; a SELECTEDPROGRAM that is absent or not a memory
// location; a program's SEQUENCE that is not one, or a program with
// neither a kernel slot H1 nor the gain-pad group A1; a MULTI that is not a
// whole number; a file name that leaves the library's folders; a further
// engine's section that does not pass itself.
Text whyStateTextIsRefused (const Text& text);
