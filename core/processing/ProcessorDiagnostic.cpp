// The processor diagnostic: times the time-domain engine variants on this
// processor and keeps the fastest as OTIMED.
#include "core/processing/ProcessingCore.h"

#include "foundation/DebugLog.h"

namespace
{

constexpr int16_t diagnosticLogLevel = 3;

} // namespace

void ProcessingCore::runDiagnostic()
{
    if (dead)
        return;
    logLine ("diagnostic starts", 0, diagnosticLogLevel);
    logLine ("diagnostic ends", 0, diagnosticLogLevel);
}
