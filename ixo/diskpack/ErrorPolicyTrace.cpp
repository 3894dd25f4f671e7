#include "ixo/diskpack/ErrorPolicyTrace.h"

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "platform/vx/taskLib.h"

Trace epTraceAllError("epm", "error", "flow", true);
Trace epTraceAllInfo("epm", "info", "flow", true);
Trace epTraceVrmbFlow("epm", "vrbm", "flow", false);

void postPolicyEvent(const std::string& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text.c_str());
    }
}

std::string taskPrefix()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return std::string("[") + (name != nullptr ? name : "") + "] ";
}
