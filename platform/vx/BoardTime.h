// Board time as tickLib keeps it, read inline: the exported readings of
// tickLib and the platform's own models that read it on every access (the
// CPU timers' counters) come here, without a call into tickLib.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/vx/HostClock.h"

namespace vx::detail {

// Board time is boardBase + (host - hostBase) * scale. A new scale starts a
// new segment at the current moment, so board time stays continuous.
struct BoardSegment {
    int64_t hostBase;
    int64_t boardBase;
    double scale;
};

// Null until the first reading of board time. Constant-initialised, so
// that a reading reaches it without a guard.
extern constinit std::atomic<const BoardSegment*> gBoardSegment;

// The first segment starts board time at 0 where the first caller reads it.
const BoardSegment& firstBoardSegment();

[[gnu::always_inline]] inline const BoardSegment& boardSegment()
{
    const BoardSegment* s = gBoardSegment.load(std::memory_order_acquire);
    return s != nullptr ? *s : firstBoardSegment();
}

// Board time at host speed needs no floating point.
inline int64_t boardTimeFrom(const BoardSegment& s, int64_t host)
{
    int64_t passed = host - s.hostBase;
    return s.boardBase + (s.scale == 1.0 ? passed : static_cast<int64_t>(static_cast<double>(passed) * s.scale));
}

// Nanoseconds of board time since the platform started.
[[gnu::always_inline]] inline uint64_t boardTimeNow()
{
    // The segment first: the first call sets the start point hostClockNs reads against.
    const BoardSegment& s = boardSegment();
    return static_cast<uint64_t>(boardTimeFrom(s, hostClockNs()));
}

} // namespace vx::detail
