#include "ixo/diskpack/DiskPackTrace.h"

Trace dpmTraceVrblFlow("dpm", "vrbl", "flow", true);
Trace dpmTraceVrbmFlow("dpm", "vrbm", "flow", false);
Trace dpmTraceVrbhFlow("dpm", "vrbh", "flow", false);
Trace dpmTraceAllWarn("dpm", "warn", "flow", true);
Trace dpmTraceAllError("dpm", "error", "flow", true);
Trace dpmTraceAllInfo("dpm", "info", "flow", true);

void flushDpmTraceLines() { dpmTraceVrblFlow.getOutputStream().flush(); }
