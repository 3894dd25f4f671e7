// The zone manager's trace switches and its diagnostic handler, registered
// before main runs.
#include "ixo/zonemanager/ZoneManagerTraces.h"

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"

// Defines the trace switches that the header declares extern, and a diagnostic handler for the
// zone manager. The handler object is built from ZoneManagerDiags, which writes a heading line and
// then has the ZoneManager instance dump itself to the same stream. zmTaskLine is the one helper
// here that writes to a switch: it puts the running task's name in front of a line that its caller
// goes on composing.
Trace zoneTraceVRBLSizes("zonemanager", "vrbl", "sizes", false);
Trace zoneTraceVRBHLocking("zonemanager", "vrbh", "locking", false);
Trace zoneTraceVRBHDR("zonemanager", "vrbh", "dr", false);
Trace zoneTraceVRBMDR("zonemanager", "vrbm", "dr", false);
Trace zoneTraceVRBLDR("zonemanager", "vrbl", "dr", false);
Trace zoneTraceVRBHPQ("zonemanager", "vrbh", "pq", false);
Trace zoneTraceVRBHShared("zonemanager", "vrbh", "shared", false);
Trace zoneTraceVRBMShared("zonemanager", "vrbm", "shared", false);
Trace zoneTraceVRBLShared("zonemanager", "vrbl", "shared", false);
Trace zoneTraceVRBHData("zonemanager", "vrbh", "data", false);
Trace zoneTraceDiagsData("zonemanager", "vrbl", "diags", false);
Trace zoneTraceAllInfo("zonemanager", "info", "flow", true);
Trace zoneTraceErrorFlow("zonemanager", "error", "flow", true);
Trace zoneTraceVRBHFlow("zonemanager", "vrbh", "flow", false);
Trace zoneTraceVRBMFlow("zonemanager", "vrbm", "flow", false);
Trace zoneTraceVRBLFlow("zonemanager", "vrbl", "flow", false);
Trace zoneTraceVRBHPotential("zonemanager", "vrbh", "pot", false);

namespace {

constexpr unsigned kZoneManagerDiagnosticSafety = 55;

void ZoneManagerDiags(std::ostream& os)
{
    os << "These are the diags for the ZoneManager" << std::endl;
    ZoneManager::GetInstance()->Dump(os, false);
}

} // namespace

DiagnosticHandler ZoneManagerDiagnosticsHandler(ZoneManagerDiags, "ZoneManager", kZoneManagerDiagnosticSafety);

std::ostream& zmTaskLine(Trace& trace)
{
    // A task without a name prints as "[?] ". No newline is written, because the returned stream
    // is for the caller to finish the line on.
    const char* name = vx::taskName(vx::taskIdSelf());
    return trace << "[" << (name != nullptr ? name : "?") << "] ";
}
