// The CAT lookup table's trace switches, group "clt": "error" and "info"
// flow lines are on by default, the verbosity levels, "dbg" and the reclaim
// lines off. Error lines begin with the source position:
//     cltErrorLine(CLTTraceErrorFlow, __FILE__, __LINE__) << "..." << std::endl;
#pragma once

#include <ostream>

#include "ixo/foundation/Trace.h"

extern Trace CLTTraceVRBHFlow;
extern Trace CLTTraceVRBMFlow;
extern Trace CLTTraceVRBLFlow;
extern Trace CLTTraceErrorFlow;
extern Trace CLTTraceAllInfo;
extern Trace CLTTraceReclaim;
extern Trace CLTTraceDebugFlow;

// The trace with "file:line " written, for the rest of one line.
std::ostream& cltErrorLine(Trace& trace, const char* file, unsigned line);
