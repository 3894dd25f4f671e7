// The user event log: the events meant for the appliance's owner, stored as
// an event number with named arguments and turned into English only when
// they are shown.
#pragma once

#include "ixo/debug/StatusCode.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventString.h"

class UserEventLogManager : public EventLogManager {
public:
    // Posts event `id` with its arguments (`args` may be null).
    StatusCode PostEvent(int id, const uel::EventArgs* args = nullptr);
};
