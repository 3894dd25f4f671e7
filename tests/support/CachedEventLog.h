// The system event log's cached records, as tests on a loaded pack read
// them: the event log writes what is posted on its own thread.
#pragma once

#include <string>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/Eventually.h"

namespace cachedlog {

// Whether a cached record holds `text`.
inline bool eventInLog(const std::string& text)
{
    EventLogManager& log = *SystemManager::GetInstance()->mEventLog;
    for (UINT32 slot = 0; slot < log.GetCachedLogWriteIndex(); ++slot) {
        if (std::string(log.GetCachedRecord(slot).text).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline bool eventPosted(const std::string& text)
{
    return testwait::eventually([&text] { return eventInLog(text); });
}

} // namespace cachedlog
