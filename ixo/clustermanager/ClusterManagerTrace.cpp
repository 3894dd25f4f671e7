/*
 * Defines the trace objects through which the cluster manager's messages are sorted by kind and
 * topic, and a helper that starts a line on one of them with its source position.
 */
#include "ixo/clustermanager/ClusterManagerTrace.h"

// The second and third strings together differ for each object. Only CMTraceErrorFlow and
// CMTraceAllInfo pass true as the last argument.
Trace CMTraceBitmapParsing("clustermanager", "vrbh", "parsing", false);
Trace CMTraceParserInfo("clustermanager", "info", "parsing", false);
Trace CMTraceVRBHSpace("clustermanager", "vrbh", "space", false);
Trace CMTraceVRBHFlow("clustermanager", "vrbh", "flow", false);
Trace CMTraceVRBMFlow("clustermanager", "vrbm", "flow", false);
Trace CMTraceVRBMReplace("clustermanager", "vrbm", "replace", false);
Trace CMTraceVRBLFlow("clustermanager", "vrbl", "flow", false);
Trace CMTraceVRBHPool("clustermanager", "vrbh", "pool", false);
Trace CMTraceVRBMPool("clustermanager", "vrbm", "pool", false);
Trace CMTraceVRBLPool("clustermanager", "vrbl", "pool", false);
Trace CMTraceErrorFlow("clustermanager", "error", "flow", true);
Trace CMTraceAllInfo("clustermanager", "info", "flow", true);
Trace CMTraceAllocatedClusters("clustermanager", "info", "clusters", false);
Trace CMTraceVRBLBucket("clustermanager", "vrbl", "bucket", false);
Trace CMTraceVRBVLFlow("clustermanager", "vrbvl", "flow", false);
Trace CMTraceSpecFlow("clustermanager", "spec", "flow", false);
Trace CMTraceTestInfo("clustermanager", "test", "flow", false);
Trace CMTraceReclaim("clustermanager", "vrbm", "reclaim", false);
Trace CMTraceReallocClustersFlow("clustermanager", "realloc", "flow", false);
Trace CMTraceTestInfo2("clustermanager", "test2", "flow", false);
Trace CMTraceTestInfo3("clustermanager", "test3", "flow", false);
Trace CMTraceTestInfo4("clustermanager", "test4", "flow", false);

// Writes the prefix without ending the line, such as "a.cpp:12 ", and returns the same trace as a
// stream, so the caller appends the message and the line end.
std::ostream& cmErrorLine(Trace& trace, const char* file, unsigned line)
{
    tracef(trace, "%s:%u ", file, line);
    return trace;
}
