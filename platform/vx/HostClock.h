// The host's monotonic clock, read on every reading of board time (the
// fast time base reads it twice a call). Where the host itself keeps time
// by the processor's time-stamp counter, invariant and in step on every
// CPU, the counter is read and converted directly (the counter's read
// costs a third of the C library's clock call); elsewhere that call is
// made.
#pragma once

#include <atomic>
#include <cstdint>

namespace vx {

namespace detail {

// A free-running counter converted to a reference clock's nanoseconds: a
// line through the latest anchor, a count and its time. The first reading
// a period after the anchor takes a new one from the reference, and every
// reading waits while that is done: a value never comes from a line older
// than a period, and readers on all threads follow one continuous line,
// so no value is below one read before it anywhere. An anchor lies on the
// reference or, where the old line already runs past it, on the old line;
// each line is steered to reach the reference plus kLeadNs at its period's
// end, so the clock keeps a little ahead of the reference, not behind:
// a host wait until a moment of this clock never ends early by the
// reference's. A reader that finds no line to use for a whole period
// reads the reference itself, so that no reader waits for ever.
class CounterClock {
public:
    using Counter = uint64_t (*)();
    using Reference = int64_t (*)();

    static constexpr int64_t kLeadNs = 2000;
    static constexpr int64_t kPeriodNs = 10000000;
    // The counter's rate is first measured over this long, to within
    // kCalibrationError; later anchors measure it from the first one.
    static constexpr int64_t kCalibrationNs = 2000000;
    static constexpr double kCalibrationError = 1e-4;

    // A line serves for `periodNs` of the reference's time.
    CounterClock(Counter counter, Reference reference, int64_t periodNs = kPeriodNs);

    // A reading on the line in force: inline, as every clock of the
    // platform comes here. Anything else (the line rewritten meanwhile or
    // due for a new anchor) goes the long way.
    int64_t now()
    {
        const uint32_t sequence = mSequence.load(std::memory_order_acquire);
        if ((sequence & 1) == 0) {
            const uint64_t base = mBaseCount.load(std::memory_order_relaxed);
            const int64_t baseNs = mBaseNs.load(std::memory_order_relaxed);
            const uint32_t mult = mMult.load(std::memory_order_relaxed);
            const uint64_t since = mCounter() - base;
            std::atomic_thread_fence(std::memory_order_acquire);
            if (mSequence.load(std::memory_order_relaxed) == sequence && since < mPeriodCounts) {
                return onLine(baseNs, mult, static_cast<uint32_t>(since));
            }
        }
        return nowAgain();
    }

    // Holds every reader off and lets them go again (around a fork).
    void hold();
    void release();

private:
    // The reference read between two counts: at the first, the reference
    // was at most `ns`.
    struct Reading {
        uint64_t count;
        int64_t ns;
        uint64_t width; // counts to the second
    };
    Reading measure() const;
    Reading calibrate();
    // By the reader that found the line a period old; the one that makes
    // the sequence odd rewrites it.
    void reanchorFrom(uint32_t sequence);
    bool claim(uint32_t sequence);
    void reanchor();
    int64_t nowAgain();
    void setLine(const Reading& anchor, int64_t ahead);
    // Any distance from the anchor, in two 32-bit halves.
    int64_t onLine(int64_t baseNs, uint32_t mult, uint32_t since) const
    {
        return baseNs + static_cast<int64_t>((static_cast<uint64_t>(since) * mult) >> mShift);
    }

    const Counter mCounter;
    const Reference mReference;
    Reading mFirst{};
    double mNsPerCount = 0; // measured from the first anchor to the latest
    unsigned mShift = 32;   // ns = (counts * mult) >> shift
    uint32_t mPeriodCounts = 0;
    // A measurement this narrow was not interrupted.
    uint64_t mTightCounts = 0;

    // The line, written inside an odd sequence count.
    std::atomic<uint32_t> mSequence{0};
    std::atomic<uint64_t> mBaseCount{0};
    std::atomic<int64_t> mBaseNs{0};
    std::atomic<uint32_t> mMult{0};
};

// The counter clock once made at load; null before, and where the host
// keeps no usable counter.
extern std::atomic<CounterClock*> gCounterClock;
int64_t hostClockNsSlow();

} // namespace detail

// Nanoseconds on the steady clock's scale: a deadline made from it is a
// steady-clock time point. Inline down to the counter's read, as every
// clock of the platform comes here.
inline int64_t hostClockNs()
{
    detail::CounterClock* clock = detail::gCounterClock.load(std::memory_order_acquire);
    return clock != nullptr ? clock->now() : detail::hostClockNsSlow();
}

} // namespace vx
