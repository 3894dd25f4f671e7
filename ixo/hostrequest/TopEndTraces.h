// The trace switches of the host request handler threads.
#pragma once

#include "ixo/foundation/Trace.h"

// The handlers' request flow ("topend" "vrbm" "flow", off).
extern Trace TopEndTraceVRBMFlow;
// Writes that change the host's alignment ("topend" "info" "flow", on).
extern Trace TopEndTraceInfoFlow;
// Reads the handlers found no read-ahead for ("readahead" "vrbl" "topend", off).
extern Trace ReadaheadTraceVRBLTopend;
