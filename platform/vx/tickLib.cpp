#include "platform/vx/tickLib.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/vx/BoardTime.h"
#include "platform/vx/HostClock.h"

namespace vx {
namespace {

using Clock = std::chrono::steady_clock;
using detail::BoardSegment;
using detail::boardSegment;
using detail::boardTimeFrom;
using detail::boardTimeNow;
using detail::gBoardSegment;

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

// The tick count behind the exported calls, inlined into each: an exported
// function of a shared library is not inlined into another, and the tick
// count, read around every piece of work, would pay three calls.
[[gnu::always_inline]] inline _Vx_ticks64_t tickNow()
{
    const UINT64 now = boardTimeNow();
    TickWindow& window = tTickWindow;
    if (now - window.startNs >= static_cast<UINT64>(kTickNs)) {
        window.tick = now / kTickNs;
        window.startNs = window.tick * kTickNs;
    }
    return window.tick;
}

} // namespace

constinit std::atomic<const BoardSegment*> detail::gBoardSegment{nullptr};

const BoardSegment& detail::firstBoardSegment()
{
    static const BoardSegment* first = [] {
        const BoardSegment* start = new BoardSegment{hostClockNs(), 0, 1.0};
        gBoardSegment.store(start, std::memory_order_release);
        return start;
    }();
    return *first;
}

int sysClkRateGet() { return kSysClkRate; }

UINT64 timeBaseGet() { return boardTimeNow(); }

_Vx_ticks64_t tick64Get() { return tickNow(); }

_Vx_ticks_t tickGet() { return static_cast<_Vx_ticks_t>(tickNow()); }

void clockScaleSet(double scale)
{
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    static std::vector<const BoardSegment*>* retired = new std::vector<const BoardSegment*>;
    const BoardSegment* old = &boardSegment();
    int64_t host = hostClockNs();
    // Retired segments are kept, never freed: readers may still hold them.
    retired->push_back(old);
    gBoardSegment.store(new BoardSegment{host, boardTimeFrom(*old, host), scale > 0 ? scale : 1.0},
                        std::memory_order_release);
}

double clockScaleGet() { return boardSegment().scale; }

Clock::time_point tickDeadline(int ticks)
{
    const BoardSegment& s = boardSegment();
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
