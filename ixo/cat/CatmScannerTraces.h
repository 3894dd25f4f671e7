// The CAT scanner's trace switches, group "catmscanner": "info" targets,
// "error" and "corrupt" flows are on by default, the rest off. Located
// lines begin with the source position (cltErrorLine), task lines with
// "[<task>] " (catmTaskLine).
#pragma once

#include <ostream>
#include <string>

#include "ixo/cat/CltTraces.h"
#include "ixo/foundation/Trace.h"

extern Trace CATMScanTraceVRBHFlow;
extern Trace CATMScanTraceVRBMFlow;
extern Trace CATMScanTraceVRBLFlow;
extern Trace CATMScanTraceVRBHTarget;
extern Trace CATMScanTraceVRBMTarget;
extern Trace CATMScanTraceVRBLTarget;
extern Trace CATMScanTraceInfoTarget;
extern Trace CATMScanTracePolicySel;
extern Trace CATMScanTraceWarnFlow;
extern Trace CATMScanTraceErrorFlow;
extern Trace CATMScanTracePerfFlow;
extern Trace CATMScanTraceCorruptFlow;
extern Trace CATMScanTraceVRBHDelay;

inline std::ostream& catmLocated(Trace& trace, const char* file, unsigned line)
{
    return cltErrorLine(trace, file, line);
}
// The trace with "[<calling task>] " written.
std::ostream& catmTaskLine(Trace& trace);
// The text posted to the system event log, or to the disk log.
void catmPostEvent(const std::string& text);
void catmPostDiskLog(const std::string& text);
