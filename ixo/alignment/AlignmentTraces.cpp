/*
 * Defines the three scavenger trace switches, shared by reclaim and alignment.
 */
#include "ixo/alignment/AlignmentTraces.h"

Trace csTraceAllInfo("scavenger", "info", "flow", true);
Trace csTraceAllError("scavenger", "error", "flow", true);
Trace csTraceVrbmFlow("scavenger", "vrbm", "flow", false);
