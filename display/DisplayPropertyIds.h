// The property ids several display sources use, named once, so that the
// sources can share a translation unit.
#pragma once

#include "foundation/PropertyArgs.h"

namespace display_property_ids
{
// Being inline, each constant is one entity in every source that includes it, so repeated
// using-declarations in a shared unit do not clash.
inline constexpr PropertyId vectorMemoryId = 5;
inline constexpr PropertyId vectorCountId = 6;
inline constexpr PropertyId programRateId = 10;
inline constexpr PropertyId forceOt2Id = 23;
inline constexpr PropertyId threadedBlocksId = 25;
inline constexpr PropertyId fontColourId = 32;
inline constexpr PropertyId noDropId = 35;
inline constexpr PropertyId loaderPriorityId = 38;
// The display server writes false here when the skin's row count is below its compact limit.
inline constexpr PropertyId modeFlagId = 41;
inline constexpr PropertyId hostRateId = 44;
inline constexpr PropertyId versionId = 47;
inline constexpr PropertyId meterTypeId = 48;
inline constexpr PropertyId optimizationId = 50;
inline constexpr PropertyId nameId = 56;
inline constexpr PropertyId descriptionId = 64;
inline constexpr PropertyId currentProgramId = 67;
inline constexpr PropertyId smoothSlotId = 74;
inline constexpr PropertyId activeSlotsId = 75;
inline constexpr PropertyId loadFigureId = 166;
inline constexpr PropertyId locationNameId = 167;
inline constexpr PropertyId nextLocationId = 168;
inline constexpr PropertyId categoryFilterId = 171;
inline constexpr PropertyId programCategoryId = 176;
inline constexpr PropertyId prmVisibleId = 196;
inline constexpr PropertyId prmPrelabelId = 197;
inline constexpr PropertyId prmLabelId = 198;
inline constexpr PropertyId prmDisplayValueId = 200;
inline constexpr PropertyId prmUnitId = 203;
// Works as a cursor: the server sets the key on each engine first, and the following access to
// jobValueId concerns that key's entry.
inline constexpr PropertyId jobKeyId = 223;
inline constexpr PropertyId jobValueId = 224;
// Must run before a new job's entries are written, as postProgramLoad does, or it would wipe them
// too.
inline constexpr PropertyId clearJobId = 225;
inline constexpr PropertyId standbyId = 258;
} // namespace display_property_ids
