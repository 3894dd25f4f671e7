// One event log of the system: text events, each echoed on the console
// trace when it is posted.
#pragma once

#include <string>

#include "ixo/debug/StatusCode.h"

// The signatures of the three logs' on-disk areas.
inline constexpr const char* ELSignature = "EventLog";
inline constexpr const char* UELSignature = "UELog   ";
inline constexpr const char* DLSignature = "DiskLog ";

class EventLogManager {
public:
    // Names the log: its Zone-0 entry, its area's signature and its flash
    // file (empty for none).
    // TODO(eventlog): the cache ring, the flash copy and the on-disk area.
    StatusCode Initialize(unsigned long zone0EntryId, const char* signature, const char* flashPath);

    // Posts one event; texts longer than kMaxTextLength are cut.
    void PostEvent(const char* text);

    static constexpr unsigned kMaxTextLength = 119;

private:
    unsigned long zone0EntryId = 0;
    std::string signature;
    std::string flashPath;
};
