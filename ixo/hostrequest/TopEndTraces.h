// The host request handlers' trace switches and their range-lock timing.
#pragma once

#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/Trace.h"

// Request flow of the handlers ("topend", "vrbm", "flow"; off).
extern Trace TopEndTraceVRBMFlow;
// Alignment-changing writes ("topend", "info", "flow"; on).
extern Trace TopEndTraceInfoFlow;
// Read-ahead misses ("readahead", "vrbl", "topend"; off).
extern Trace ReadaheadTraceVRBLTopEnd;

// The range-lock times of host reads and compare-and-writes.
extern PerfAccumulator readLockRangePerfAccumulator;
