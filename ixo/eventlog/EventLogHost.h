// What the event logs ask of the managers that face the host and the power
// unit: the unit's identity and power state for the boot record and the
// binary diagnostics headers, and the calendar's alarm that ends boot-loop
// protection. The system manager gives them when the process image is
// loaded; without them every question fails: no serial number, no known
// platform or power state, and no alarm can be set or expire.
#pragma once

#include "ixo/foundation/StatusCode.h"

class EventLogHost {
public:
    virtual StatusCode GetSerialNumber(char* buffer, unsigned long size) = 0;
    virtual StatusCode GetPMUFlagsState(int& flags) = 0;
    virtual StatusCode GetPlatformType(unsigned long& type) = 0;
    virtual StatusCode GetPlatformName(const char** name) = 0;
    // A one-shot alarm of this boot only, `seconds` from now.
    virtual StatusCode RegisterBootAlarm(unsigned long source, unsigned long seconds) = 0;
    virtual bool IsAlarmExpired(unsigned long source) = 0;

protected:
    ~EventLogHost() = default;
};

// Null: back to the host that answers nothing.
void SetEventLogHost(EventLogHost* host);
EventLogHost& eventLogHost();
