// The user event log: the events meant for the appliance's owner, stored as
// an event number with named arguments and turned into English only when
// they are shown.
#pragma once

#include <map>
#include <string>

#include "ixo/debug/StatusCode.h"
#include "ixo/eventlog/EventLogManager.h"

namespace uel {

using EventArgs = std::map<std::string, std::string>;

// "<id>:" followed by key="value" pairs in key order, separated by commas;
// `args` may be null.
std::string createEventString(int id, const EventArgs* args);

} // namespace uel

class UserEventLogManager : public EventLogManager {
public:
    // Posts event `id` with its arguments (`args` may be null).
    StatusCode PostEvent(int id, const uel::EventArgs* args = nullptr);
};
