// The zone manager's trace switches, group "zonemanager".
#pragma once

#include <ostream>
#include <string>

#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Trace.h"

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

// A status as the traces print it ("StatusCode::Success").
inline std::string zmStatusText(const StatusCode& status) { return status.Dump(); }

// One line on a zone trace, with the source file and line in front.
#define ZM_TRACE_LINE(trace, format, ...) \
    tracef(trace, "%s:%u " format "\n", __FILE__, static_cast<unsigned>(__LINE__) __VA_OPT__(, ) __VA_ARGS__)

// Starts a line composed piece by piece on a zone trace with the calling
// task's name in square brackets.
std::ostream& zmTaskLine(Trace& trace);
