// The system event log's cached records, as tests on a loaded pack read
// them: the event log writes what is posted on its own thread.
#pragma once

#include <string>

#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/eventlog/UserEventString.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/Eventually.h"

namespace cachedlog {

// Whether a cached record of `log` holds `text`.
inline bool cachedIn(EventLogManager& log, const std::string& text)
{
    for (UINT32 slot = 0; slot < log.GetCachedLogWriteIndex(); ++slot) {
        if (std::string(log.GetCachedRecord(slot).text).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline bool eventInLog(const std::string& text) { return cachedIn(*SystemManager::GetInstance()->mEventLog, text); }

inline bool eventPosted(const std::string& text)
{
    return testwait::eventually([&text] { return eventInLog(text); });
}

// Whether user event `id` with `args` reaches the user event log.
inline bool userEventPosted(int id, const uel::EventArgs& args)
{
    const std::string text = uel::createEventString(id, &args);
    return testwait::eventually([&text] { return cachedIn(*SystemManager::GetInstance()->mUserEventLog, text); });
}

} // namespace cachedlog
