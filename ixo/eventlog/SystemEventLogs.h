// Where the layers below the system manager find the system's three event
// logs, which its start-up makes: the logs' console commands, the
// diagnostics report and boot-loop protection. The system manager gives
// the finder when the process image is loaded; without it there are no
// logs to find.
#pragma once

class EventLogManager;
class UserEventLogManager;

// Each null until the system manager's start-up has made it.
struct SystemEventLogs {
    EventLogManager* eventLog = nullptr;
    UserEventLogManager* userEventLog = nullptr;
    EventLogManager* diskLog = nullptr;
};

void SetSystemEventLogsFinder(SystemEventLogs (*finder)());
SystemEventLogs systemEventLogs();
