/*
 * Single definitions of the journal's switches; as namespace-scope objects they may not yet be
 * constructed when another file's static initialisers run.
 */
#include "ixo/metajournal/J2Traces.h"

Trace j2TraceVrblFlow("J2Manager", "vrbl", "flow", true);
Trace j2TraceVrbmFlow("J2Manager", "vrbm", "flow", false);
Trace j2TraceVrbhFlow("J2Manager", "vrbh", "flow", false);
Trace j2TraceAllWarn("J2Manager", "warn", "flow", false);
Trace j2TraceAllError("J2Manager", "error", "flow", true);
Trace j2TraceAllInfo("J2Manager", "info", "flow", true);
Trace j2TraceErrorInj("J2Manager", "error", "inj", true);
