/*
 * Defines the trace objects of the zone metadata cache once for the whole program. The header only
 * declares them extern, so all users share one object, and a new switch needs a line in both
 * places.
 */
#include "ixo/zonetable/ZoneMetaDataTrackerTraces.h"

// The entry and exit traces share one switch name.
Trace zmdtTraceEntry("zmdtracker", "vrbh", "entry", false);
Trace zmdtTraceExit("zmdtracker", "vrbh", "entry", false);
Trace zmdtTraceVRBHFlow("zmdtracker", "vrbh", "flow", false);
Trace zmdtTraceRead("zmdtracker", "vrbl", "read", false);
Trace zmdtTraceWrite("zmdtracker", "vrbl", "write", false);
Trace zmdtTraceVRBLFlow("zmdtracker", "vrbL", "flow", false);
Trace zmdtTraceVRBMFlow("zmdtracker", "vrbm", "flow", false);
Trace zmdtTraceInfo("zmdtracker", "info", "flow", true);
Trace zmdtTraceError("zmdtracker", "error", "flow", true);
Trace zmdtTraceRW("zmdtracker", "rw", "flow", false);
