/*
 * Looks the log up afresh on each call instead of keeping the pointer, so reports start to arrive
 * as soon as the start-up has set it.
 */
#include "ixo/diskpack/DiskPackEvents.h"

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"

void postPackEvent(const std::string& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text.c_str());
    }
}

void postPackUserEvent(int id, const uel::EventArgs* args)
{
    if (UserEventLogManager* log = systemEventLogs().userEventLog) {
        (void)log->PostEvent(id, args); // posting only queues the event
    }
}
