// Installs a WorkTally on the calling thread for the lifetime of the scope,
// so that a test counts the work a call makes instead of timing it.
#pragma once

#include "foundation/WorkTally.h"

namespace testing_support
{

class WorkTallyScope
{
public:
    WorkTallyScope() : previous (WorkTally::installedOnThisThread()) { WorkTally::install (&counts); }
    ~WorkTallyScope() { WorkTally::install (previous); }
    WorkTallyScope (const WorkTallyScope&) = delete;
    WorkTallyScope& operator= (const WorkTallyScope&) = delete;

    const WorkTally& tally() const { return counts; }

private:
    WorkTally counts;
    WorkTally* previous;
};

} // namespace testing_support
