// The system manager's trace switches, group "systemmanager": start-up,
// standby, the saved state and the disk changes trace on them as well as
// the console commands.
#include "ixo/system/SystemCommands.h"

Trace smTraceVRBHFlow("systemmanager", "vrbh", "flow", false);
Trace smTraceVRBMFlow("systemmanager", "vrbm", "flow", false);
Trace smTraceVRBLFlow("systemmanager", "vrbl", "flow", true);
Trace smTraceInfoFlow("systemmanager", "info", "flow", true);
Trace smTraceErrorFlow("systemmanager", "error", "flow", true);
Trace smTraceVRBLDpm("systemmanager", "vrbl", "dpm", true);
