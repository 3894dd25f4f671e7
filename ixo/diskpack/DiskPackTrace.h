// The disk pack manager's trace switches, group "dpm": "vrbl" the DIS
// records, viability and the critical-disk map; "vrbm" entry and exit lines
// of queries, I/O, flush and checks; "vrbh" detail of DIS reading and
// viability; "warn", "error" and "info" as their names say.
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace dpmTraceVrblFlow;
extern Trace dpmTraceVrbmFlow;
extern Trace dpmTraceVrbhFlow;
extern Trace dpmTraceAllWarn;
extern Trace dpmTraceAllError;
extern Trace dpmTraceAllInfo;

// A run of lines ended with '\n' instead of std::endl waits in the console's
// buffer: one write then puts the whole run out, in place of one a line.
void flushDpmTraceLines();
