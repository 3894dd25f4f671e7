// The copy manager's traces, shared by its source files.
#pragma once

#include "ixo/foundation/Trace.h"

// Entry, exit and flow lines of the copy thread; off by default.
extern Trace cpManagerTraceVRBHFlow;
// Failures of the copy thread; on by default.
extern Trace cpManagerTraceErrorFlow;
