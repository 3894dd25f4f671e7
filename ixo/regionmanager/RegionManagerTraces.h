// The region manager's trace switches (group "rm") and its event-log
// posting, shared by the files of the manager.
#pragma once

#include <string>

#include "ixo/foundation/Trace.h"

extern Trace RMTraceVrbhRecovery;
extern Trace RMTraceVrblFlow;
extern Trace RMTraceVrbmFlow;
extern Trace RMTraceVrbhFlow;
extern Trace RMTraceWarnFlow;
extern Trace RMTraceErrorFlow;
extern Trace RMTraceInfoFlow;

// Posts to the event log; before start-up made the log there is none.
void rmPostEvent(const std::string& text);
