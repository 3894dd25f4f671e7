// The trace switches of the replay-tag cache (group "j1r"), shared by its
// files.
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace j1rTraceVrblFlow;
extern Trace j1rTraceVrbmFlow;
extern Trace j1rTraceVrbhFlow;
extern Trace j1rTraceAllWarn;
extern Trace j1rTraceAllError;
extern Trace j1rTraceAllInfo;
extern Trace j1rTraceAllInfo2;
