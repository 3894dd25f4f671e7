#include "platform/board/cpuTimer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/board/boardModels.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/vx/BoardTime.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/intLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wdLib.h"

namespace vx {
namespace {

constexpr unsigned kTimers = kCpuTimers + 1; // with the watchdog counter
constexpr UINT64 kTickNs = kTimeBaseFrequency / kSysClkRate;
constexpr UINT64 kNever = ~0ull;
// The longest the model sleeps without looking again (board time may be
// sped up meanwhile).
constexpr auto kLongestSleep = std::chrono::milliseconds(20);
// Processor time a clock-interrupt routine may take before a watchdog
// expiry counts as the clock's fault rather than the host's.
constexpr UINT64 kClockRoutineGraceNs = 50000000;

// One counting segment: since its clock had made `startCounts` counts the
// counter runs down from `startValue`, and from then on periods of `reload`
// counts end where the clock's count modulo `reload` is `phase`;
// `delivered` expiries of the segment have been signalled. Left
// uninitialised, so that a read copies only the counter it reads; the
// model itself is zeroed.
struct Timer {
    UINT32 reload;
    UINT32 startValue;
    UINT32 phase;
    UINT64 startCounts;
    UINT64 delivered;
};

// What the counters' values follow from.
struct Counters {
    UINT32 control;
    Timer timers[kTimers];
};

// The counters as a value read takes them, without the model's mutex: the
// fast time base reads timer 0 on every call. Written under the mutex after
// every change, inside an odd sequence count; a reader that saw the count
// move reads again.
struct alignas(64) PublishedCounters {
    struct Counter {
        std::atomic<UINT32> reload{0};
        std::atomic<UINT32> startValue{0};
        std::atomic<UINT32> phase{0};
        std::atomic<UINT64> startCounts{0};
    };
    std::atomic<UINT32> sequence{0};
    std::atomic<UINT32> control{0};
    Counter counters[kTimers];
};

struct Model : Counters {
    std::mutex mutex;
    std::condition_variable wake;
    UINT32 events = 0;
    bool threadStarted = false;
    bool resetDue = false; // the watchdog counter reached 0 with reset-out on
};

// Constant-initialised, so that a read reaches it without a guard; a line
// of its own, which only a change writes.
constinit PublishedCounters gPublished;

Model& model()
{
    static Model* m = new Model();
    return *m;
}

bool enabled(const Counters& m, unsigned n) { return (m.control & cpuTimerEnableBit(n)) != 0; }
bool autoReload(const Counters& m, unsigned n) { return (m.control & cpuTimerAutoReloadBit(n)) != 0; }

// A clock's whole counts per tick, and their reciprocal for counting the
// nanoseconds into a tick without a division.
struct Rate {
    UINT32 perTick;
    UINT32 reciprocal; // perTick * 2^32 / kTickNs, rounded down
};

constexpr Rate rateFor(UINT32 hz)
{
    UINT32 perTick = std::max<UINT32>(hz / kSysClkRate, 1);
    return {perTick, static_cast<UINT32>((static_cast<UINT64>(perTick) << 32) / kTickNs)};
}

constexpr unsigned kRatios = kCpuTimerRatioMask + 1;

// Every clock a counter can have: Tclk or the fixed clock, divided by
// 2^ratio.
constexpr std::array<Rate, 2 * kRatios> kRates = [] {
    std::array<Rate, 2 * kRatios> rates{};
    for (unsigned ratio = 0; ratio < kRatios; ++ratio) {
        rates[ratio] = rateFor(kSocTclkHz >> ratio);
        rates[kRatios + ratio] = rateFor(kSocFixedClockHz >> ratio);
    }
    return rates;
}();

const Rate& rateOf(UINT32 control, unsigned n)
{
    unsigned clock = (control & cpuTimer25MHzBit(n)) != 0 ? kRatios : 0;
    return kRates[clock + ((control >> cpuTimerRatioShift(n)) & kCpuTimerRatioMask)];
}

// A moment as the system clock's tick and the nanoseconds into it. A
// thread's moments mostly fall into the tick of its last one, which then
// needs no division.
struct TickTime {
    UINT64 tick;
    UINT32 into;
};
__attribute__((tls_model("initial-exec"))) __thread UINT64 tLastTick = 0;
__attribute__((tls_model("initial-exec"))) __thread UINT64 tLastTickNs = 0;

TickTime tickTimeOf(UINT64 ns)
{
    if (ns >= tLastTickNs && ns - tLastTickNs < kTickNs) {
        return {tLastTick, static_cast<UINT32>(ns - tLastTickNs)};
    }
    tLastTick = ns / kTickNs;
    tLastTickNs = tLastTick * kTickNs;
    return {tLastTick, static_cast<UINT32>(ns - tLastTickNs)};
}

// Counts in the first `into` nanoseconds of a tick: into * perTick /
// kTickNs, rounded down. The reciprocal's product falls short by less than
// one count.
UINT32 countsInto(UINT32 into, const Rate& rate)
{
    UINT32 counts = static_cast<UINT32>((static_cast<UINT64>(into) * rate.reciprocal) >> 32);
    bool shortByOne = (static_cast<UINT64>(counts) + 1) * kTickNs <= static_cast<UINT64>(into) * rate.perTick;
    return shortByOne ? counts + 1 : counts;
}

// Counts of a clock since board time 0 (a whole number of them per tick),
// and those into the current tick.
struct CountTime {
    UINT64 counts;
    UINT32 intoTick;
};

CountTime countTimeAt(const TickTime& at, const Rate& rate)
{
    UINT32 into = countsInto(at.into, rate);
    return {at.tick * rate.perTick + into, into};
}

UINT64 countsAt(UINT64 ns, const Rate& rate) { return countTimeAt(tickTimeOf(ns), rate).counts; }

// The first moment at which the clock has made `counts` counts.
UINT64 nsAtCount(UINT64 counts, const Rate& rate)
{
    UINT64 perTick = rate.perTick;
    return (counts / perTick) * kTickNs + ((counts % perTick) * kTickNs + perTick - 1) / perTick;
}

UINT64 elapsed(const Counters& m, unsigned n, UINT64 now)
{
    return countsAt(now, rateOf(m.control, n)) - m.timers[n].startCounts;
}

bool periodic(const Counters& m, unsigned n) { return autoReload(m, n) && m.timers[n].reload != 0; }

// Counts into the current period of a periodic counter, `e` counts into its
// segment. A period of one tick, as the system clock's, needs no division:
// the counts into the tick decide it.
UINT32 countsIntoPeriod(const Timer& t, const Rate& rate, const CountTime& at, UINT64 e)
{
    if (t.reload != rate.perTick) {
        return static_cast<UINT32>((e - t.startValue) % t.reload);
    }
    UINT32 into = at.intoTick + t.reload - t.phase;
    return into >= t.reload ? into - t.reload : into;
}

// A read takes the moment apart once, for the value and for the tick it
// reports.
UINT32 valueAt(const Counters& m, unsigned n, const TickTime& now)
{
    const Timer& t = m.timers[n];
    if (!enabled(m, n)) {
        return t.startValue;
    }
    const Rate& rate = rateOf(m.control, n);
    CountTime at = countTimeAt(now, rate);
    UINT64 e = at.counts - t.startCounts;
    if (e < t.startValue) {
        return static_cast<UINT32>(t.startValue - e);
    }
    if (!periodic(m, n)) {
        return 0;
    }
    return t.reload - countsIntoPeriod(t, rate, at, e);
}

UINT64 expiriesAt(const Counters& m, unsigned n, UINT64 now)
{
    const Timer& t = m.timers[n];
    UINT64 e = elapsed(m, n, now);
    if (!enabled(m, n) || e < t.startValue) {
        return 0;
    }
    return periodic(m, n) ? 1 + (e - t.startValue) / t.reload : 1;
}

UINT64 nextExpiryNs(const Counters& m, unsigned n)
{
    const Timer& t = m.timers[n];
    if (!enabled(m, n) || (t.delivered > 0 && !periodic(m, n))) {
        return kNever;
    }
    UINT64 due = t.startValue + (t.delivered == 0 ? 0 : t.delivered * static_cast<UINT64>(t.reload));
    return nsAtCount(t.startCounts + due, rateOf(m.control, n));
}

// Starts a new segment of counter `n` from `value`, with its reload as
// set. A counter already at 0 has nothing left to reach.
void restart(Counters& m, unsigned n, UINT32 value, UINT64 now)
{
    Timer& t = m.timers[n];
    t.startValue = value;
    t.startCounts = countsAt(now, rateOf(m.control, n));
    t.phase = t.reload != 0 ? static_cast<UINT32>((t.startCounts + value) % t.reload) : 0;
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
        if (m.resetDue && (read32(kRstoutMask) & kRstoutWatchdogBit) != 0) {
            // A clock interrupt the host has not run yet may still reload
            // the counter: the board would have run it in time.
            if (detail::timerThreadWaitingForHost(kClockRoutineGraceNs)) {
                m.wake.wait_for(lock, kLongestSleep);
                continue;
            }
            lock.unlock(); // the reset's exit hooks may read the timers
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

void publish(Model& m)
{
    PublishedCounters& p = gPublished;
    UINT32 sequence = p.sequence.load(std::memory_order_relaxed);
    p.sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    p.control.store(m.control, std::memory_order_relaxed);
    for (unsigned n = 0; n < kTimers; ++n) {
        p.counters[n].reload.store(m.timers[n].reload, std::memory_order_relaxed);
        p.counters[n].startValue.store(m.timers[n].startValue, std::memory_order_relaxed);
        p.counters[n].phase.store(m.timers[n].phase, std::memory_order_relaxed);
        p.counters[n].startCounts.store(m.timers[n].startCounts, std::memory_order_relaxed);
    }
    p.sequence.store(sequence + 2, std::memory_order_release);
}

// Counter `n` as last published, into `counters`.
void readPublished(const PublishedCounters& p, unsigned n, Counters& counters)
{
    for (;;) {
        UINT32 sequence = p.sequence.load(std::memory_order_acquire);
        if ((sequence & 1) != 0) {
            continue;
        }
        counters.control = p.control.load(std::memory_order_relaxed);
        Timer& t = counters.timers[n];
        t.reload = p.counters[n].reload.load(std::memory_order_relaxed);
        t.startValue = p.counters[n].startValue.load(std::memory_order_relaxed);
        t.phase = p.counters[n].phase.load(std::memory_order_relaxed);
        t.startCounts = p.counters[n].startCounts.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (p.sequence.load(std::memory_order_relaxed) == sequence) {
            return;
        }
    }
}

// The system clock's tick at this thread's latest read of a counter value.
__attribute__((tls_model("initial-exec"))) __thread UINT64 tTickOfRead = 0;

// Flattened: the fast time base reads timer 0 twice on every call.
[[gnu::flatten]] UINT32 readValue(unsigned n)
{
    Counters counters;
    readPublished(gPublished, n, counters);
    UINT64 now = detail::boardTimeNow();
    TickTime at = tickTimeOf(now);
    tTickOfRead = at.tick;
    return valueAt(counters, n, at);
}

// Called with the model's mutex held after a change of any counter.
void changed(Model& m)
{
    publish(m);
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
        values[n] = valueAt(m, n, tickTimeOf(now));
    }
    m.control = control;
    for (unsigned n = 0; n < kTimers; ++n) {
        restart(m, n, values[n], now);
    }
}

void setReload(Model& m, unsigned n, UINT32 reload, UINT64 now)
{
    UINT32 value = valueAt(m, n, tickTimeOf(now));
    m.timers[n].reload = reload;
    restart(m, n, value, now);
}

// Register offsets within the block.
constexpr UINT32 kControlOffset = kCpuTimerControl - kCpuTimerBase;
constexpr UINT32 kEventsOffset = kCpuTimerEvents - kCpuTimerBase;
constexpr UINT32 kFirstTimerOffset = cpuTimerReload(0) - kCpuTimerBase;
constexpr UINT32 kBlockSize = cpuTimerValue(kWatchdogTimer) - kCpuTimerBase + 4;

UINT32 readRegister(void*, UINT32 offset, unsigned)
{
    bool isValue = offset >= kFirstTimerOffset && (offset - kFirstTimerOffset) % 8 != 0;
    if (isValue) {
        return readValue((offset - kFirstTimerOffset) / 8);
    }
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
    return m.timers[(offset - kFirstTimerOffset) / 8].reload;
}

void writeRegister(void*, UINT32 offset, UINT32 value, unsigned)
{
    Model& m = model();
    // No task may be stopped halfway through a change that readers spin on.
    detail::DeferredLock<std::mutex> lock(m.mutex);
    UINT64 now = timeBaseGet();
    if (offset == kControlOffset) {
        setControl(m, value, now);
    } else if (offset == kEventsOffset) {
        m.events &= value;
    } else if (offset >= kFirstTimerOffset) {
        unsigned n = (offset - kFirstTimerOffset) / 8;
        if ((offset - kFirstTimerOffset) % 8 != 0) {
            restart(m, n, value, now);
        } else {
            setReload(m, n, value, now);
        }
    }
    // A reload in time takes back a reset that was only waiting.
    m.resetDue = m.resetDue && expiriesAt(m, kWatchdogTimer, now) > 0;
    changed(m);
}

} // namespace

UINT32 vxCntmrSysTimerFrqGet() { return kSocTclkHz; }

_Vx_ticks64_t cpuTimerTickOfLastRead() { return tTickOfRead; }

void sysClkTimerStart()
{
    Model& m = model();
    detail::DeferredLock<std::mutex> lock(m.mutex);
    UINT64 now = timeBaseGet();
    UINT32 control = m.control & ~(cpuTimer25MHzBit(0) | (kCpuTimerRatioMask << cpuTimerRatioShift(0)));
    setControl(m, control | cpuTimerEnableBit(0) | cpuTimerAutoReloadBit(0), now);
    m.timers[0].reload = rateFor(kSocTclkHz).perTick;
    restart(m, 0, m.timers[0].reload, now - now % kTickNs);
    changed(m);
}

namespace detail {
void cpuTimersAttach()
{
    regBusAttachBuiltin({"CPU timers", kCpuTimerBase, kBlockSize, nullptr, readRegister, writeRegister});
}
} // namespace detail

} // namespace vx
