#include "platform/vx/HostClock.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <pthread.h>
#include <sched.h>
#include <string>

#include "platform/vx/Futex.h"
#include "platform/vx/StopDeferral.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace vx {
namespace detail {
namespace {

// A measurement whose two counts lie far apart was interrupted between
// them: the first tight one of a few serves, else the narrowest.
constexpr int kMeasureTries = 8;
constexpr uint64_t kTightWidths = 4; // times the calibration's narrowest
constexpr int kCalibrationTries = 5;
// How far a line's rate may be steered off the measured one (0.1 %):
// enough to follow the host's own corrections of its clock.
constexpr double kSteerLimit = 0.001;
constexpr int kSpinsBeforeYield = 64;
constexpr double kTwoTo31 = 2147483648.0;

double nsPerCountBetween(uint64_t fromCount, int64_t fromNs, uint64_t toCount, int64_t toNs)
{
    return static_cast<double>(toNs - fromNs) / static_cast<double>(std::max<uint64_t>(toCount - fromCount, 1));
}

} // namespace

CounterClock::CounterClock(Counter counter, Reference reference, int64_t periodNs)
    : mCounter(counter), mReference(reference)
{
    const Reading second = calibrate();
    // The multiplier keeps a bit of room for steering within 32 bits.
    while (mShift > 0 && std::ldexp(mNsPerCount, static_cast<int>(mShift)) >= kTwoTo31) {
        --mShift;
    }
    mPeriodCounts = static_cast<uint32_t>(std::clamp(static_cast<double>(periodNs) / mNsPerCount, 1.0, 4294967295.0));
    setLine(second, 0);
}

// Later rates are measured from the first reading: its uncertainty, with
// the second's, is what a line can lose against the reference. Gives the
// second reading, the first anchor.
CounterClock::Reading CounterClock::calibrate()
{
    Reading second{};
    for (int tries = 0; tries < kCalibrationTries; ++tries) {
        mFirst = measure();
        while (mReference() - mFirst.ns < kCalibrationNs) {}
        second = measure();
        const auto span = static_cast<double>(second.count - mFirst.count);
        if (static_cast<double>(mFirst.width + second.width) <= span * kCalibrationError) {
            break;
        }
    }
    mNsPerCount = nsPerCountBetween(mFirst.count, mFirst.ns, second.count, second.ns);
    mTightCounts = kTightWidths * std::max<uint64_t>(std::min(mFirst.width, second.width), 1);
    return second;
}

// A reader that finds no line to read from for a whole period (anchoring
// and one reading take longer than that on a slow host, or a writer is
// held up) reads the reference instead: every value read before the call
// lies a period behind it, and every line starts at or above it.
int64_t CounterClock::nowAgain()
{
    uint64_t firstRetry = 0;
    bool retried = false;
    auto overAPeriod = [&](uint64_t count) {
        if (!retried) {
            retried = true;
            firstRetry = count;
        }
        return count - firstRetry >= mPeriodCounts;
    };
    for (int spins = 0;;) {
        uint32_t sequence = mSequence.load(std::memory_order_acquire);
        if ((sequence & 1) == 0) {
            const uint64_t base = mBaseCount.load(std::memory_order_relaxed);
            const int64_t baseNs = mBaseNs.load(std::memory_order_relaxed);
            const uint32_t mult = mMult.load(std::memory_order_relaxed);
            const uint64_t count = mCounter();
            std::atomic_thread_fence(std::memory_order_acquire);
            if (mSequence.load(std::memory_order_relaxed) == sequence) {
                const uint64_t since = count - base;
                // A count the processor read ahead of the line's loads may
                // precede the anchor.
                if (static_cast<int64_t>(since) < 0) {
                    return baseNs;
                }
                if (since < mPeriodCounts) {
                    return onLine(baseNs, mult, static_cast<uint32_t>(since));
                }
                if (overAPeriod(count)) {
                    return mReference();
                }
                reanchorFrom(sequence);
                continue;
            }
        }
        if (overAPeriod(mCounter())) {
            return mReference();
        }
        pauseBeforeRetry(spins, kSpinsBeforeYield);
    }
}

// Every reader waits while the line is rewritten: a stop of the writer's
// task waits until it is done. Blocking every signal instead would cost
// two host calls a rewrite, a hundred a second; a handler that interrupts
// the rewrite and reads the clock reads the reference after a period.
void CounterClock::reanchorFrom(uint32_t sequence)
{
    StopDeferral deferral;
    if (claim(sequence)) {
        reanchor();
        mSequence.store(sequence + 2, std::memory_order_release);
    }
}

bool CounterClock::claim(uint32_t sequence)
{
    if (!mSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire)) {
        return false;
    }
    std::atomic_thread_fence(std::memory_order_release);
    return true;
}

void CounterClock::hold()
{
    for (;;) {
        const uint32_t sequence = mSequence.load(std::memory_order_relaxed);
        if ((sequence & 1) == 0 && claim(sequence)) {
            return;
        }
        sched_yield();
    }
}

void CounterClock::release()
{
    mSequence.store(mSequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

CounterClock::Reading CounterClock::measure() const
{
    Reading best{0, 0, ~0ull};
    for (int i = 0; i < kMeasureTries && best.width > mTightCounts; ++i) {
        const uint64_t before = mCounter();
        const int64_t ns = mReference();
        const uint64_t width = mCounter() - before;
        if (width < best.width) {
            best = {before, ns, width};
        }
    }
    return best;
}

// No reading took more from the old line than its value at its period's
// end: the new one starts from there, or from the reference if that is
// further on.
void CounterClock::reanchor()
{
    const Reading at = measure();
    const int64_t line =
        onLine(mBaseNs.load(std::memory_order_relaxed), mMult.load(std::memory_order_relaxed), mPeriodCounts);
    mNsPerCount = nsPerCountBetween(mFirst.count, mFirst.ns, at.count, at.ns);
    if (line > at.ns) {
        setLine({at.count, line, at.width}, line - at.ns);
    } else {
        setLine(at, 0);
    }
}

// Steered to end its period kLeadNs ahead of the reference.
void CounterClock::setLine(const Reading& anchor, int64_t ahead)
{
    const double limit = mNsPerCount * kSteerLimit;
    const double steer = std::clamp(static_cast<double>(kLeadNs - ahead) / mPeriodCounts, -limit, limit);
    mBaseCount.store(anchor.count, std::memory_order_relaxed);
    mBaseNs.store(anchor.ns, std::memory_order_relaxed);
    mMult.store(static_cast<uint32_t>(std::llround(std::ldexp(mNsPerCount + steer, static_cast<int>(mShift)))),
                std::memory_order_relaxed);
}

} // namespace detail

namespace {

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

#if defined(__i386__) || defined(__x86_64__)
uint64_t timeStampCounter() { return __rdtsc(); }

// The host's choice of the counter for its own clock says it found the
// counter in step on every CPU; the processor says it runs at one rate
// through frequency and sleep states.
bool timeStampCounterUsable()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    constexpr unsigned kInvariantTsc = 1u << 8;
    if (__get_cpuid(0x80000007, &a, &b, &c, &d) == 0 || (d & kInvariantTsc) == 0) {
        return false;
    }
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    return static_cast<bool>(source >> name) && name == "tsc";
}

// A fork's child has the forking thread alone: a line half rewritten by
// another would hold its readers for good.
detail::CounterClock* makeCounterClock()
{
    if (!timeStampCounterUsable()) {
        return nullptr;
    }
    static auto* clock = new detail::CounterClock(timeStampCounter, monotonicNs);
    pthread_atfork([] { clock->hold(); }, [] { clock->release(); }, [] { clock->release(); });
    detail::gCounterClock.store(clock, std::memory_order_release);
    return clock;
}

detail::CounterClock* counterClock()
{
    static detail::CounterClock* clock = makeCounterClock();
    return clock;
}

// Measured as the platform loads, before any task could be stopped while
// measuring it or another thread could fork meanwhile.
[[maybe_unused]] const bool gMeasuredAtLoad = counterClock() != nullptr;
#else
detail::CounterClock* counterClock() { return nullptr; }
#endif

} // namespace

constinit std::atomic<detail::CounterClock*> detail::gCounterClock{nullptr};

// Before the load-time measurement, and where there is no counter.
int64_t detail::hostClockNsSlow()
{
    detail::CounterClock* clock = counterClock();
    return clock != nullptr ? clock->now() : monotonicNs();
}

} // namespace vx
