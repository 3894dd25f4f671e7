// The journal's trace switches (group "J2Manager"): the flow lines of three
// verbosities and the warning, error and information lines. The per-call
// flow lines stay off unless a developer turns them on, so a busy pack
// does not drown the console.
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace j2TraceVrblFlow;
extern Trace j2TraceVrbmFlow;
extern Trace j2TraceVrbhFlow;
extern Trace j2TraceAllWarn;
extern Trace j2TraceAllError;
extern Trace j2TraceAllInfo;
// Injected errors, where they take effect.
extern Trace j2TraceErrorInj;
