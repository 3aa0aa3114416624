// BuildTag: the display's build tag, shown after the engines' version text
// on the master pages: the engine generation, the build (the project's
// version when it was configured) and the platform, in parentheses.
#pragma once

#include "foundation/Text.h"

// Composed once, on first use; the same text for every instance. [any]
const Text& displayBuildTag();
