// The disk utilisation daemon's trace switches (group "dud"), shared by its
// files.
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace DUDTraceVrbhData;
extern Trace DUDTraceVrbhFlow;
extern Trace DUDTraceVrbmFlow;
extern Trace DUDTraceVrblFlow;
extern Trace DUDTraceErrorFlow;
extern Trace DUDTraceUpdateFlow;

// The calling thread's priority, as the daemon's long-run reports show it.
int currentPriority();
