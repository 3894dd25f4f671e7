// The host request trace switches (group "hrm"), shared by the request
// manager and the transports. Error, warning, info and flush lines are on
// at start; the others are turned on to follow a problem.
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace HRMTraceVRBLFlow;  // low-detail flow ("vrbl", "flow")
extern Trace HRMTraceVRBMFlow;  // medium-detail flow ("vrbm", "flow")
extern Trace HRMTraceVRBHFlow;  // high-detail flow ("vrbh", "flow")
extern Trace HRMTraceFlushFlow; // cache flushes ("flush", "flow")
extern Trace HRMTraceSuperHigh; // every step ("superhigh", "flow")
extern Trace HRMTraceAllWarn;   // warnings ("warn", "flow")
extern Trace HRMTraceErrorFlow; // errors ("error", "flow")
extern Trace HRMTraceAllInfo;   // state changes ("info", "flow")
extern Trace HRMTraceVRBLSizes; // transfer sizes ("vrbl", "sizes")
extern Trace HRMTraceVRBLMgmt;  // management requests ("vrbl", "mgmt")
extern Trace HRMTraceUnmapFlow; // unmaps ("unmap", "flow")
