/*
 * Defines the global trace switches of the zone code, each with its component, level and topic
 * strings. They are built during static initialization, so static constructors in other source
 * files must not rely on them.
 */
#include "ixo/zonetable/ZoneTraces.h"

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
// Its strings are "vrbl" and "diags", not "data" as the name suggests.
Trace zoneTraceDiagsData("zonemanager", "vrbl", "diags", false);
// This switch and zoneTraceErrorFlow are the two built with true as the last argument.
Trace zoneTraceAllInfo("zonemanager", "info", "flow", true);
Trace zoneTraceErrorFlow("zonemanager", "error", "flow", true);
Trace zoneTraceVRBHFlow("zonemanager", "vrbh", "flow", false);
Trace zoneTraceVRBMFlow("zonemanager", "vrbm", "flow", false);
Trace zoneTraceVRBLFlow("zonemanager", "vrbl", "flow", false);
Trace zoneTraceVRBHPotential("zonemanager", "vrbh", "pot", false);
