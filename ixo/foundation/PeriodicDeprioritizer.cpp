/*
 * Counts calls and reads the time base only when the count is reached; if enough ticks have passed
 * as well, it joins and leaves its core's worker rotation through the base hooks.
 */
#include "ixo/foundation/PeriodicDeprioritizer.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/TimeBase.h"

PeriodicDeprioritizer::PeriodicDeprioritizer(UINT64 calls, UINT64 ticks, int priority, long timeSlice)
    : callsBetweenTimeChecks(calls), ticksBetweenDeprioritizations(ticks), workerPriority(priority),
      workerTimeSlice(timeSlice), callCount(0), lastDeprioritizeTime(getTimebase())
{
    IXO_ASSERT_CMP("callsBetweenTimeChecks", callsBetweenTimeChecks, !=, "0", 0ull);
}

void PeriodicDeprioritizer::operator()()
{
    // With callsBetweenTimeChecks at 3, two calls return here and the third reads the clock.
    if (++callCount < callsBetweenTimeChecks) {
        return;
    }
    callCount = 0;
    if (getTimebase() >= lastDeprioritizeTime + ticksBetweenDeprioritizations) {
        DeprioritizeNow();
    }
}

void PeriodicDeprioritizer::DeprioritizeNow()
{
    unsigned long core = IdleMonitor::GetInstance()->GetCallingCoreId();
    baseHooks().joinWorkerRotation(core, workerPriority, workerTimeSlice);
    baseHooks().leaveWorkerRotation(core, workerPriority);
    // Read afresh, so time spent in the hooks does not count towards the next interval.
    lastDeprioritizeTime = getTimebase();
}
