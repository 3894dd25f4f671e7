// The zone metadata cache's trace switches, group "zmdtracker", shared by
// the cache, its console commands and its snapshot. Lines with a thread in
// front start with threadPrefix ("[name] ").
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace zmdtTraceEntry;
extern Trace zmdtTraceExit;
extern Trace zmdtTraceVRBHFlow;
extern Trace zmdtTraceRead;
extern Trace zmdtTraceWrite;
extern Trace zmdtTraceVRBLFlow;
extern Trace zmdtTraceVRBMFlow;
extern Trace zmdtTraceInfo;
extern Trace zmdtTraceError;
// Each zone read, write and flush the cache makes, with its status.
extern Trace zmdtTraceRW;
