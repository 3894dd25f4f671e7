// How the error policy reports: its trace switches, group "epm" ("error"
// reports and failures, "info" the global error pass and save, "vrbm"
// step-by-step detail of passes, saves and loads), and its lines to the
// system event log, lost before the start-up has made the log.
#pragma once

#include <string>

#include "ixo/foundation/Trace.h"

extern Trace epTraceAllError;
extern Trace epTraceAllInfo;
extern Trace epTraceVrmbFlow;

void postPolicyEvent(const std::string& text);
// "[", the calling task's name, "] ".
std::string taskPrefix();
