#include "platform/vx/cpuIdleLib.h"

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <utility>

#include "platform/vx/Futex.h"
#include "platform/vx/HostClock.h"
#include "platform/vx/ReadyTasks.h"

namespace vx {
namespace detail {
namespace {

// One core's ready tasks and its idle loop's waiting, on a cache line of
// its own. Once the loop first waits, the core counts as waiting whenever
// no task is ready on it: the thread whose change of the count crosses
// zero records the crossing, inside an odd sequence count, so that the
// host's delay in running the loop is never read as work on the core.
struct alignas(64) CoreReady {
    // May dip below zero for a moment: a move to another core and the
    // task's own change of place can each apply their halves in either
    // order. Any count not above zero reads as no task ready.
    std::atomic<int> ready{0};
    std::atomic<int> idleAsleep{0}; // futex word: 1 while the idle loop sleeps
    std::atomic<int> idleHeld{0};   // futex word: 1 while it waits out a ready task
    std::atomic<bool> counting{false};
    std::atomic<bool> crossingPending{false};
    std::atomic<bool> recording{false};
    std::atomic<UINT32> sequence{0};
    std::atomic<UINT64> waitedNs{0};
    std::atomic<UINT64> waitingSince{0}; // 0 while not waiting
    // The highest value read: readers' clocks and the writer's may differ
    // by the width of one reading.
    std::atomic<UINT64> highestRead{0};
};

bool noneReady(const CoreReady& core) { return core.ready.load() <= 0; }

// Constant-initialised: tasks may start before any static constructor runs.
constinit CoreReady gCores[kBoardCores];

// The tasks asleep in a blocking wait, each in the slot of its id. Task ids
// are handed out in sequence, so tasks alive together rarely share a slot.
constexpr unsigned kAsleepSlots = 1024;
constinit std::atomic<int> gAsleep[kAsleepSlots] = {};

std::atomic<int>& asleepSlot(int tid) { return gAsleep[static_cast<unsigned>(tid) % kAsleepSlots]; }

void markAsleep(int tid) { asleepSlot(tid).store(tid, std::memory_order_relaxed); }

void markAwake(int tid)
{
    // Another task may have taken the slot meanwhile: its mark stays.
    int expected = tid;
    asleepSlot(tid).compare_exchange_strong(expected, 0, std::memory_order_relaxed);
}

// Host time is never 0 after the host's start.
UINT64 nowNs() { return static_cast<UINT64>(hostClockNs()); }

// The clock is read on many threads: a reading may come a little before
// one another thread took earlier (a time-stamp counter read ahead of the
// load that saw the other's record, or counters a little apart between
// processors). Such a span is none, never a wrap to nearly 2^64, which
// the highest-reading record would then keep for good.
UINT64 spanNs(UINT64 from, UINT64 to) { return to > from ? to - from : 0; }

// Brings the waiting record in line with the ready count.
void recordCount(CoreReady& core)
{
    const bool waiting = core.waitingSince.load() != 0;
    if (waiting == noneReady(core)) {
        return;
    }
    // Where the clock is read inside the odd count, no reader of the old
    // record read a later time.
    core.sequence.fetch_add(1);
    const UINT64 now = nowNs();
    if (waiting) {
        core.waitedNs.store(core.waitedNs.load() + spanNs(core.waitingSince.load(), now));
        core.waitingSince.store(0);
    } else {
        core.waitingSince.store(now);
    }
    core.sequence.fetch_add(1);
}

// Called by every thread whose change of the ready count crossed zero,
// after the change. Whoever finds the record taken leaves the crossing
// pending for its holder, which records again before it lets go: no
// thread ever waits here, not even a signal handler that interrupted the
// holder, and the count last left is the one recorded.
void recordCrossing(CoreReady& core)
{
    if (!core.counting.load()) {
        return;
    }
    core.crossingPending.store(true);
    while (core.crossingPending.load() && !core.recording.exchange(true)) {
        core.crossingPending.store(false);
        recordCount(core);
        core.recording.store(false);
    }
}

void startCounting(CoreReady& core)
{
    if (core.counting.load()) {
        return;
    }
    StopDeferral deferral;
    core.counting.store(true);
    recordCrossing(core);
}

UINT64 waitedSoFar(const CoreReady& core)
{
    for (int spins = 0;;) {
        const UINT32 sequence = core.sequence.load();
        if ((sequence & 1) == 0) {
            const UINT64 waited = core.waitedNs.load();
            const UINT64 since = core.waitingSince.load();
            const UINT64 ongoing = since != 0 ? spanNs(since, nowNs()) : 0;
            if (core.sequence.load() == sequence) {
                return waited + ongoing;
            }
        }
        pauseBeforeRetry(spins, 64);
    }
}

void sleepWhileNoneReady(CoreReady& core)
{
    core.idleAsleep.store(1);
    // A task made ready from here on finds the loop asleep and wakes it.
    while (noneReady(core) && core.idleAsleep.load() != 0) {
        futexWait(core.idleAsleep, 1, nullptr);
    }
    core.idleAsleep.store(0);
}

// On the board the loop has no processor while a task is ready on its
// core; here it waits, uncounted, until none is: a loop that ran meanwhile
// would take turns with the task on the host's processor.
void holdWhileSomeReady(CoreReady& core)
{
    for (;;) {
        core.idleHeld.store(1);
        // A core left with no ready task from here on finds the loop held
        // and releases it.
        if (noneReady(core)) {
            break;
        }
        futexWait(core.idleHeld, 1, nullptr);
    }
    core.idleHeld.store(0);
}

// The host runs the calling thread only while no other thread wants its
// processor, and takes the processor from it at once for one that wakes:
// at a nice value alone the loop, woken as a task became ready, took
// turns with that task for a whole host time slice.
void runOnlyWhenIdle()
{
    const sched_param none{};
    (void)sched_setscheduler(0, SCHED_IDLE, &none);
}

} // namespace

namespace {

// Moves the task's place among the ready tasks from `was` to `on`, either
// of them kNotReady or kReadyUnknown; a task made ready wakes its core,
// and the last to leave a core releases its held loop.
void occupy(int was, int on)
{
    if (was >= 0) {
        CoreReady& left = gCores[was];
        if (left.ready.fetch_sub(1) == 1) {
            recordCrossing(left);
            if (left.idleHeld.load() != 0 && left.idleHeld.exchange(0) != 0) {
                futexWake(&left.idleHeld, 1);
            }
        }
    }
    if (on < 0) {
        return;
    }
    CoreReady& core = gCores[on];
    if (core.ready.fetch_add(1) == 0) {
        recordCrossing(core);
    }
    if (core.idleAsleep.load() != 0 && core.idleAsleep.exchange(0) != 0) {
        futexWake(&core.idleAsleep, 1);
    }
}

} // namespace

void taskReady(Tcb& tcb)
{
    markAwake(tcb.id);
    if (tcb.idleLoop.load(std::memory_order_relaxed) || tcb.platformThread.load(std::memory_order_relaxed)) {
        return;
    }
    StopDeferral deferral; // a stop between the two counts would lose one
    const int on = static_cast<int>(vxCpuIndexGet());
    const int was = tcb.readyOn.exchange(on);
    if (was != on) {
        occupy(was, on);
    }
}

void platformThreadNeverReady()
{
    // A thread not adopted yet is marked when it is.
    threadSelf().platformThread = true;
    if (Tcb* self = tcbOfCaller()) {
        self->platformThread.store(true, std::memory_order_relaxed);
        (void)taskNotReady(*self);
    }
}

bool taskNotReady(Tcb& tcb)
{
    markAsleep(tcb.id);
    StopDeferral deferral;
    const int was = tcb.readyOn.exchange(kNotReady);
    occupy(was, kNotReady);
    return was != kNotReady;
}

bool taskAsleep(int tid) { return tid != 0 && asleepSlot(tid).load(std::memory_order_relaxed) == tid; }

namespace {
thread_local bool tHandedCore = false;
} // namespace

void taskHandedCore(const Tcb& woken)
{
    const Tcb* self = tcbOfCaller();
    const int core = woken.boundCore.load(std::memory_order_relaxed);
    if (self != nullptr && core >= 0 && self->boundCore.load(std::memory_order_relaxed) == core) {
        tHandedCore = true;
    }
}

bool spinWorthIt() { return !std::exchange(tHandedCore, false); }

void taskReadyMoves(Tcb& tcb, int core)
{
    StopDeferral deferral;
    int was = tcb.readyOn.load();
    while (was >= 0 && was != core) {
        if (tcb.readyOn.compare_exchange_weak(was, core)) {
            occupy(was, core);
            return;
        }
    }
}

} // namespace detail

bool cpuIdleWait()
{
    detail::Tcb& self = detail::tcbSelf();
    const int core = self.boundCore.load(std::memory_order_relaxed);
    if (core < 0) {
        return false;
    }
    detail::CoreReady& ready = detail::gCores[core];
    const bool first = !self.idleLoop.exchange(true);
    if (first) {
        (void)detail::taskNotReady(self); // it was ready: it has been running
    }
    // A loop bound to another core since it first waited counts that one
    // from now; and each core counts before the loop gives up its share of
    // the host, so that its record never waits for the loop to run.
    detail::startCounting(ready);
    if (first) {
        detail::runOnlyWhenIdle();
    }
    if (detail::noneReady(ready)) {
        detail::sleepWhileNoneReady(ready);
    }
    detail::holdWhileSomeReady(ready);
    return true;
}

UINT64 cpuIdleNs(unsigned core)
{
    detail::CoreReady& ready = detail::gCores[core % kBoardCores];
    const UINT64 waited = detail::waitedSoFar(ready);
    UINT64 highest = ready.highestRead.load();
    while (waited > highest && !ready.highestRead.compare_exchange_weak(highest, waited)) {}
    return std::max(waited, highest);
}

UINT64 cpuIdleClockNs() { return detail::nowNs(); }

} // namespace vx
