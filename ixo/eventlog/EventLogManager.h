// One event log of the system: text events, each echoed on the console
// trace when it is posted.
#pragma once

class EventLogManager {
public:
    // Posts one event; texts longer than kMaxTextLength are cut.
    void PostEvent(const char* text);

    static constexpr unsigned kMaxTextLength = 119;
};
