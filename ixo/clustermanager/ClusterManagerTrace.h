// The cluster allocator's trace switches, group "clustermanager": "error"
// and "info" flow lines are on by default, the verbosity levels vrbl (low),
// vrbm, vrbh and vrbvl (very verbose) and the test switches off.
//
// Error lines begin with the source position:
//     CM_TRACE_ERROR << "Unable to ..." << std::endl;
// lines that name the calling thread begin with its name:
//     TRACE(CMTraceVRBLFlow) << cmTask << "..." << std::endl;
#pragma once

#include <ostream>

#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/Trace.h"

extern Trace CMTraceBitmapParsing;
extern Trace CMTraceParserInfo;
extern Trace CMTraceVRBHSpace;
extern Trace CMTraceVRBHFlow;
extern Trace CMTraceVRBMFlow;
extern Trace CMTraceVRBMReplace;
extern Trace CMTraceVRBLFlow;
extern Trace CMTraceVRBHPool;
extern Trace CMTraceVRBMPool;
extern Trace CMTraceVRBLPool;
extern Trace CMTraceErrorFlow;
extern Trace CMTraceAllInfo;
extern Trace CMTraceAllocatedClusters;
extern Trace CMTraceVRBLBucket;
extern Trace CMTraceVRBVLFlow;
extern Trace CMTraceSpecFlow;
extern Trace CMTraceTestInfo;
extern Trace CMTraceReclaim;
extern Trace CMTraceReallocClustersFlow;
extern Trace CMTraceTestInfo2;
extern Trace CMTraceTestInfo3;
extern Trace CMTraceTestInfo4;

// "[task] " of the calling thread.
inline std::ostream& cmTask(std::ostream& os) { return os << "[" << selfThreadName() << "] "; }

// Starts an error line with "file:line " (the file's own name, no folders).
std::ostream& cmErrorLine(Trace& trace, const char* file, unsigned line);

#define CM_TRACE_ERROR_ON(trace) \
    if (!(trace).IsOn()) { \
    } else \
        cmErrorLine((trace), __FILE_NAME__, __LINE__)
#define CM_TRACE_ERROR CM_TRACE_ERROR_ON(CMTraceErrorFlow)
