#include "platform/board/cpuTimer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/board/boardModels.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/vx/intLib.h"
#include "platform/vx/tickLib.h"

namespace vx {
namespace {

constexpr unsigned kTimers = kCpuTimers + 1;   // with the watchdog counter
constexpr UINT64 kTickNs = kTimeBaseFrequency / kSysClkRate;
constexpr UINT64 kNever = ~0ull;
// The longest the model sleeps without looking again (board time may be
// sped up meanwhile).
constexpr auto kLongestSleep = std::chrono::milliseconds(20);

// One counting segment: since `startNs` the counter runs down from
// `startValue`; `delivered` expiries of the segment have been signalled.
struct Timer {
    UINT32 reload = 0;
    UINT32 startValue = 0;
    UINT64 startNs = 0;
    UINT64 delivered = 0;
};

struct Model {
    std::mutex mutex;
    std::condition_variable wake;
    UINT32 control = 0;
    UINT32 events = 0;
    Timer timers[kTimers];
    bool threadStarted = false;
    bool resetDue = false;   // the watchdog counter reached 0 with reset-out on
};

Model& model()
{
    static Model* m = new Model;
    return *m;
}

bool enabled(const Model& m, unsigned n) { return (m.control & cpuTimerEnableBit(n)) != 0; }
bool autoReload(const Model& m, unsigned n) { return (m.control & cpuTimerAutoReloadBit(n)) != 0; }

UINT32 frequency(UINT32 control, unsigned n)
{
    UINT32 base = (control & cpuTimer25MHzBit(n)) != 0 ? kSocFixedClockHz : kSocTclkHz;
    return base >> ((control >> cpuTimerRatioShift(n)) & kCpuTimerRatioMask);
}

UINT64 countsPerTick(UINT32 hz) { return std::max<UINT64>(hz / kSysClkRate, 1); }

// Counts of a clock since board time 0, a whole number of them per tick.
UINT64 countsAt(UINT64 ns, UINT32 hz)
{
    UINT64 perTick = countsPerTick(hz);
    return (ns / kTickNs) * perTick + (ns % kTickNs) * perTick / kTickNs;
}

// The first moment at which the clock has made `counts` counts.
UINT64 nsAtCount(UINT64 counts, UINT32 hz)
{
    UINT64 perTick = countsPerTick(hz);
    return (counts / perTick) * kTickNs + ((counts % perTick) * kTickNs + perTick - 1) / perTick;
}

UINT64 elapsed(const Model& m, unsigned n, UINT64 now)
{
    UINT32 hz = frequency(m.control, n);
    const Timer& t = m.timers[n];
    return countsAt(now, hz) - countsAt(t.startNs, hz);
}

bool periodic(const Model& m, unsigned n) { return autoReload(m, n) && m.timers[n].reload != 0; }

UINT32 valueAt(const Model& m, unsigned n, UINT64 now)
{
    const Timer& t = m.timers[n];
    if (!enabled(m, n)) {
        return t.startValue;
    }
    UINT64 e = elapsed(m, n, now);
    if (e < t.startValue) {
        return static_cast<UINT32>(t.startValue - e);
    }
    if (!periodic(m, n)) {
        return 0;
    }
    return static_cast<UINT32>(t.reload - (e - t.startValue) % t.reload);
}

UINT64 expiriesAt(const Model& m, unsigned n, UINT64 now)
{
    const Timer& t = m.timers[n];
    UINT64 e = elapsed(m, n, now);
    if (!enabled(m, n) || e < t.startValue) {
        return 0;
    }
    return periodic(m, n) ? 1 + (e - t.startValue) / t.reload : 1;
}

UINT64 nextExpiryNs(const Model& m, unsigned n)
{
    const Timer& t = m.timers[n];
    if (!enabled(m, n) || (t.delivered > 0 && !periodic(m, n))) {
        return kNever;
    }
    UINT64 due = t.startValue + (t.delivered == 0 ? 0 : t.delivered * static_cast<UINT64>(t.reload));
    UINT32 hz = frequency(m.control, n);
    return nsAtCount(countsAt(t.startNs, hz) + due, hz);
}

// Starts a new segment from `value`. A counter already at 0 has nothing
// left to reach.
void restart(Timer& t, UINT32 value, UINT64 now)
{
    t.startValue = value;
    t.startNs = now;
    t.delivered = value == 0 ? 1 : 0;
}

void signalExpiry(Model& m, unsigned n)
{
    m.events |= cpuTimerEventBit(n);
    if (n != kWatchdogTimer) {
        intRaise(cpuTimerIntLine(n));
    } else if ((read32(kRstoutMask) & kRstoutWatchdogBit) != 0) {
        m.resetDue = true;
    }
}

UINT64 deliverDue(Model& m, UINT64 now)
{
    UINT64 next = kNever;
    for (unsigned n = 0; n < kTimers; ++n) {
        UINT64 expiries = expiriesAt(m, n, now);
        if (expiries > m.timers[n].delivered) {
            m.timers[n].delivered = expiries;
            signalExpiry(m, n);
        }
        next = std::min(next, nextExpiryNs(m, n));
    }
    return next;
}

void runForever()
{
    Model& m = model();
    std::unique_lock<std::mutex> lock(m.mutex);
    for (;;) {
        UINT64 now = timeBaseGet();
        UINT64 next = deliverDue(m, now);
        if (m.resetDue) {
            lock.unlock();   // the reset's exit hooks may read the timers
            boardWatchdogReset();
        }
        if (next == kNever) {
            m.wake.wait(lock);
            continue;
        }
        auto wait = std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(next - now) / clockScaleGet()));
        m.wake.wait_for(lock, std::min<std::chrono::nanoseconds>(wait, kLongestSleep));
    }
}

// Called with the model's mutex held after a change of any counter.
void changed(Model& m)
{
    if (!m.threadStarted) {
        m.threadStarted = true;
        std::thread(runForever).detach();
    }
    m.wake.notify_one();
}

void setControl(Model& m, UINT32 control, UINT64 now)
{
    UINT32 values[kTimers];
    for (unsigned n = 0; n < kTimers; ++n) {
        values[n] = valueAt(m, n, now);
    }
    m.control = control;
    for (unsigned n = 0; n < kTimers; ++n) {
        restart(m.timers[n], values[n], now);
    }
}

void setReload(Model& m, unsigned n, UINT32 reload, UINT64 now)
{
    restart(m.timers[n], valueAt(m, n, now), now);
    m.timers[n].reload = reload;
}

// Register offsets within the block.
constexpr UINT32 kControlOffset = kCpuTimerControl - kCpuTimerBase;
constexpr UINT32 kEventsOffset = kCpuTimerEvents - kCpuTimerBase;
constexpr UINT32 kFirstTimerOffset = cpuTimerReload(0) - kCpuTimerBase;
constexpr UINT32 kBlockSize = cpuTimerValue(kWatchdogTimer) - kCpuTimerBase + 4;

UINT32 readRegister(void*, UINT32 offset, unsigned)
{
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (offset == kControlOffset) {
        return m.control;
    }
    if (offset == kEventsOffset) {
        return m.events;
    }
    if (offset < kFirstTimerOffset) {
        return 0;
    }
    unsigned n = (offset - kFirstTimerOffset) / 8;
    bool isValue = (offset - kFirstTimerOffset) % 8 != 0;
    return isValue ? valueAt(m, n, timeBaseGet()) : m.timers[n].reload;
}

void writeRegister(void*, UINT32 offset, UINT32 value, unsigned)
{
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    UINT64 now = timeBaseGet();
    if (offset == kControlOffset) {
        setControl(m, value, now);
    } else if (offset == kEventsOffset) {
        m.events &= value;
    } else if (offset >= kFirstTimerOffset) {
        unsigned n = (offset - kFirstTimerOffset) / 8;
        if ((offset - kFirstTimerOffset) % 8 != 0) {
            restart(m.timers[n], value, now);
        } else {
            setReload(m, n, value, now);
        }
    }
    changed(m);
}

} // namespace

UINT32 vxCntmrSysTimerFrqGet() { return kSocTclkHz; }

void sysClkTimerStart()
{
    Model& m = model();
    std::lock_guard<std::mutex> lock(m.mutex);
    UINT64 now = timeBaseGet();
    UINT32 control = m.control & ~(cpuTimer25MHzBit(0) | (kCpuTimerRatioMask << cpuTimerRatioShift(0)));
    setControl(m, control | cpuTimerEnableBit(0) | cpuTimerAutoReloadBit(0), now);
    Timer& t = m.timers[0];
    t.reload = static_cast<UINT32>(countsPerTick(kSocTclkHz));
    restart(t, t.reload, now - now % kTickNs);
    changed(m);
}

namespace detail {
void cpuTimersAttach()
{
    regBusAttachBuiltin({"CPU timers", kCpuTimerBase, kBlockSize, nullptr, readRegister, writeRegister});
}
} // namespace detail

} // namespace vx
