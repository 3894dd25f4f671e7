/*
 * Passes each question to the host given to SetEventLogHost or, while none is set, to a built-in
 * one that answers NotFound and reports no alarm as expired.
 */
#include "ixo/eventlog/EventLogHost.h"

namespace {

class NoHost final : public EventLogHost {
public:
    StatusCode GetSerialNumber(char*, unsigned long) override { return StatusCode::NotFound; }
    StatusCode GetPMUFlagsState(int&) override { return StatusCode::NotFound; }
    StatusCode GetPlatformType(unsigned long&) override { return StatusCode::NotFound; }
    StatusCode GetPlatformName(const char**) override { return StatusCode::NotFound; }
    StatusCode RegisterBootAlarm(unsigned long, unsigned long) override { return StatusCode::NotFound; }
    bool IsAlarmExpired(unsigned long) override { return false; }
};

// constinit makes both ready before any static object's constructor can ask.
constinit NoHost noHost;
constinit EventLogHost* given = nullptr;

} // namespace

void SetEventLogHost(EventLogHost* host) { given = host; }

EventLogHost& eventLogHost() { return given != nullptr ? *given : noHost; }
