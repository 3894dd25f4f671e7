/*
 * Defines the trace objects the header declares; cltErrorLine writes the position through tracef
 * and returns that same trace, so the caller's text follows on one line.
 */
#include "ixo/cat/CltTraces.h"

Trace CLTTraceVRBHFlow("clt", "vrbh", "flow", false);
Trace CLTTraceVRBMFlow("clt", "vrbm", "flow", false);
Trace CLTTraceVRBLFlow("clt", "vrbl", "flow", false);
Trace CLTTraceErrorFlow("clt", "error", "flow", true);
Trace CLTTraceAllInfo("clt", "info", "flow", true);
Trace CLTTraceReclaim("clt", "info", "reclaim", false);
Trace CLTTraceDebugFlow("clt", "dbg", "flow", false);

std::ostream& cltErrorLine(Trace& trace, const char* file, unsigned line)
{
    tracef(trace, "%s:%u ", file, line);
    return trace;
}
