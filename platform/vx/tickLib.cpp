#include "platform/vx/tickLib.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/vx/HostClock.h"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;

// Board time is boardBase + (host - hostBase) * scale. A new scale starts a
// new segment at the current moment, so board time stays continuous.
struct Segment {
    int64_t hostBase;
    int64_t boardBase;
    double scale;
};

// Null until the first reading of board time. Constant-initialised, so
// that a reading reaches it without a guard.
constinit std::atomic<const Segment*> gSegment{nullptr};

// The first segment starts board time at 0 where the first caller reads it.
const Segment& firstSegment()
{
    static const Segment* first = [] {
        const Segment* start = new Segment{hostClockNs(), 0, 1.0};
        gSegment.store(start, std::memory_order_release);
        return start;
    }();
    return *first;
}

[[gnu::always_inline]] inline const Segment& segment()
{
    const Segment* s = gSegment.load(std::memory_order_acquire);
    return s != nullptr ? *s : firstSegment();
}

// Board time at host speed needs no floating point.
int64_t boardNowFrom(const Segment& s, int64_t host)
{
    int64_t passed = host - s.hostBase;
    return s.boardBase + (s.scale == 1.0 ? passed : static_cast<int64_t>(static_cast<double>(passed) * s.scale));
}

constexpr int64_t kTickNs = 1000000000LL / kSysClkRate;

// The calling thread's latest tick and the board time it began at: most
// readings fall in the tick of the one before and need no 64-bit division
// (a library call on a 32-bit processor). At first no reading falls in it
// but those of tick 0.
struct TickWindow {
    UINT64 startNs;
    _Vx_ticks64_t tick;
};
thread_local TickWindow tTickWindow{~0ull, 0};

// The readings behind the exported calls, inlined into each: an exported
// function of a shared library is not inlined into another, and the tick
// count, read around every piece of work, would pay three calls.
[[gnu::always_inline]] inline UINT64 boardNow()
{
    // The segment first: the first call sets the start point hostClockNs reads against.
    const Segment& s = segment();
    return static_cast<UINT64>(boardNowFrom(s, hostClockNs()));
}

[[gnu::always_inline]] inline _Vx_ticks64_t tickNow()
{
    const UINT64 now = boardNow();
    TickWindow& window = tTickWindow;
    if (now - window.startNs >= static_cast<UINT64>(kTickNs)) {
        window.tick = now / kTickNs;
        window.startNs = window.tick * kTickNs;
    }
    return window.tick;
}

} // namespace

int sysClkRateGet() { return kSysClkRate; }

UINT64 timeBaseGet() { return boardNow(); }

_Vx_ticks64_t tick64Get() { return tickNow(); }

_Vx_ticks_t tickGet() { return static_cast<_Vx_ticks_t>(tickNow()); }

void clockScaleSet(double scale)
{
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    static std::vector<const Segment*>* retired = new std::vector<const Segment*>;
    const Segment* old = &segment();
    int64_t host = hostClockNs();
    // Retired segments are kept, never freed: readers may still hold them.
    retired->push_back(old);
    gSegment.store(new Segment{host, boardNowFrom(*old, host), scale > 0 ? scale : 1.0}, std::memory_order_release);
}

double clockScaleGet() { return segment().scale; }

Clock::time_point tickDeadline(int ticks)
{
    const Segment& s = segment();
    int64_t host = hostClockNs();
    // Waiting `ticks` whole periods from now also carries the tick count at
    // least `ticks` past its current value. The margin absorbs rounding of
    // the scaled conversion, so a wait never ends early.
    int64_t boardWait = static_cast<int64_t>(ticks > 0 ? ticks : 0) * kTickNs;
    auto hostWait = static_cast<int64_t>(static_cast<double>(boardWait) / s.scale) + 1000;
    return Clock::time_point(std::chrono::nanoseconds(host + hostWait));
}

UINT64 threadCpuTimeGet()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<UINT64>(ts.tv_sec) * 1000000000ull + static_cast<UINT64>(ts.tv_nsec);
}

} // namespace vx
