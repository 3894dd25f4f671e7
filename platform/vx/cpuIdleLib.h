// What a board core does when no task is ready on it: on the board it
// waits for an interrupt, and a task that counts its own idle time there
// (the lowest-priority loop of each core) counts only while nothing else
// runs. Here such a loop waits in the host instead of spinning it, and
// reads back how long its core had nothing to run.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

// Waits while no task other than the caller is ready on the caller's core
// (the one core its affinity names), then, not counted as waiting, while
// one is: it returns true once none is, or false at once when the caller
// is bound to no single core; a caller bound to another core since its
// last call waits on that one. From its first call the caller never counts
// as ready itself: it is the core's idle loop, which the host runs only
// while no other thread wants its processor.
bool cpuIdleWait();
// How long `core` has had no task ready since its idle loop first waited,
// whether or not the host was running the loop meanwhile; never less than
// an earlier reading anywhere.
UINT64 cpuIdleNs(unsigned core);
// The clock of cpuIdleNs: the host processor's time, which a faster or
// slower board clock does not change, as it does not change how fast a
// core runs a loop.
UINT64 cpuIdleClockNs();

} // namespace vx
