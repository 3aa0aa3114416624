/*
 * Composes the tag from a fixed generation and two macros the build may define; without them it
 * reads "(gen3 dev unknown)".
 */
#include "display/pages/BuildTag.h"

#ifndef ZORVAN_BUILD_VERSION
#define ZORVAN_BUILD_VERSION "dev"
#endif
#ifndef ZORVAN_BUILD_PLATFORM
#define ZORVAN_BUILD_PLATFORM "unknown"
#endif

namespace
{
constexpr const char* engineGeneration = "gen3";
} // namespace

const Text& displayBuildTag()
{
    static const Text tag = Text ("(") + engineGeneration + " " + ZORVAN_BUILD_VERSION + " " + ZORVAN_BUILD_PLATFORM + ")";
    return tag;
}
