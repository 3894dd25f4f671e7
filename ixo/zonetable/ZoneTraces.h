// The zone layer's trace switches, group "zonemanager", shared by the zone
// table and the zone manager. Lines with a place in front start "file:line "
// (tracef with "%s:%u " and __FILE__, __LINE__); lines with a thread in
// front start with threadPrefix ("[name] ").
#pragma once

#include "ixo/foundation/Trace.h"
#include "ixo/memory/DataBufferTrace.h"

extern Trace zoneTraceVRBLSizes;
extern Trace zoneTraceVRBHLocking;
extern Trace zoneTraceVRBHDR;
extern Trace zoneTraceVRBMDR;
extern Trace zoneTraceVRBLDR;
extern Trace zoneTraceVRBHPQ;
extern Trace zoneTraceVRBHShared;
extern Trace zoneTraceVRBMShared;
extern Trace zoneTraceVRBLShared;
extern Trace zoneTraceVRBHData;
extern Trace zoneTraceDiagsData;
extern Trace zoneTraceAllInfo;
extern Trace zoneTraceErrorFlow;
extern Trace zoneTraceVRBHFlow;
extern Trace zoneTraceVRBMFlow;
extern Trace zoneTraceVRBLFlow;
extern Trace zoneTraceVRBHPotential;
