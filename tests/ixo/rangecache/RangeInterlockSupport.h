// The interlock tests' view of an interlock: its holders and their waiters
// by task name, read under the internal lock, and threads that lock a range
// and keep it until the test lets go.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ixo/foundation/OsTrace.h"
#include "ixo/rangecache/RangeInterlock.h"
#include "tests/support/LockTestThreads.h"

namespace interlocktest {

struct Queued {
    RangeInterlockRange range;
    std::string task;
    bool operator==(const Queued&) const = default;
};

struct Piece {
    RangeInterlockRange range;
    std::string holder;
    std::vector<Queued> waiters;
    bool operator==(const Piece&) const = default;
};

using State = std::vector<Piece>;

inline void PrintTo(const Piece& piece, std::ostream* os)
{
    *os << "{" << piece.range << " held by " << piece.holder;
    for (const Queued& waiter : piece.waiters) {
        *os << "; " << waiter.task << " waits for " << waiter.range;
    }
    *os << "}";
}

inline State stateOf(RangeInterlock& interlock)
{
    RangeInterlock::InternalHold hold(interlock);
    State state;
    for (const RangeInterlock::HolderEntry& entry : interlock.Holders()) {
        Piece piece{entry.first, threadNameOf(entry.second.mTaskId), {}};
        for (const RangeInterlock::Waiter& waiter : entry.second.waiters) {
            piece.waiters.push_back({waiter.first, threadNameOf(waiter.second.mTaskId)});
        }
        state.push_back(piece);
    }
    return state;
}

// True once the interlock is in `expected`.
inline bool becomes(RangeInterlock& interlock, const State& expected)
{
    return threadtest::eventually([&] { return stateOf(interlock) == expected; });
}

// Locks the range on its own thread (waiting as needed) and unlocks it
// when let go.
class RangeUser : public locktest::LockHolder {
public:
    RangeUser(RangeInterlock& interlock, const char* name, RangeInterlockRange range)
        : LockHolder(
              name, 100, [&interlock, range] { interlock.Lock(range); },
              [&interlock, range] { interlock.Unlock(range); })
    {
    }
};

} // namespace interlocktest
