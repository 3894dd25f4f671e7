// Waiting in tests for a process image to end: a delete hook records each
// process's exit status, and a test waits for the one it spawned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "platform/vx/rtpLib.h"

namespace processend {

struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<RTP_ID, int> status;
};

inline Ended& ended()
{
    static Ended* e = new Ended;
    return *e;
}

inline void record(RTP_ID id, int status)
{
    std::lock_guard<std::mutex> lock(ended().mutex);
    ended().status[id] = status;
    ended().changed.notify_all();
}

// Installs the hook once per program; true when it is in place.
inline bool watch()
{
    static const bool hooked = vx::rtpDeleteHookAdd(record) == OK;
    return hooked;
}

// The process's exit status, or nothing if it has not ended within `limit`.
inline std::optional<int> waitEnded(RTP_ID id, std::chrono::seconds limit = std::chrono::seconds(30))
{
    std::unique_lock<std::mutex> lock(ended().mutex);
    if (!ended().changed.wait_for(lock, limit, [&] { return ended().status.count(id) != 0; })) {
        return std::nullopt;
    }
    return ended().status[id];
}

} // namespace processend
