// Statistics of durations in microseconds: count, sum, extremes and a
// histogram of power-of-two buckets, for the performance reports. A plain
// record: adding takes no lock, allocates nothing and makes no system call.
#pragma once

#include <iosfwd>

#include "ixo/foundation/AccumulatorHistogram.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/vxTypes.h"

class PerfAccumulator {
public:
    PerfAccumulator() { Reset(); }

    void Reset()
    {
        accumulator::empty(mSamples, mTotal, mMin, mMax, mBuckets);
        accumulator::put(mDelta, UINT64{0});
    }

    void Add(UINT32 us)
    {
        accumulator::record(mSamples, mTotal, mMin, mMax, mBuckets[accumulator::powerOfTwoBucket(us)], us);
        accumulator::addTo(mDelta, us);
    }

    // The summary line and, with the chart, the histogram; durations with
    // `precision` components.
    void Dump(std::ostream& os, bool chart, unsigned precision) const;
    // The total as one column of a table.
    void PrintTotal(std::ostream& os) const;
    // The time added since the previous call that printed one, as one
    // column; nothing when none was added.
    void PrintLastDelta(std::ostream& os);

    UINT32 mSamples;
    alignas(8) UINT64 mTotal;
    alignas(8) UINT64 mDelta;
    UINT32 mMin;
    UINT32 mMax;
    UINT32 mBuckets[kAccumulatorBuckets];
};

// Adds the time from its construction to the end of its scope, in
// microseconds of the time base, to an accumulator.
class PerfSample {
public:
    explicit PerfSample(PerfAccumulator& accumulator) : mAccumulator(accumulator), mStart(getTimebase()) {}
    ~PerfSample() { mAccumulator.Add(static_cast<UINT32>(ticksToUs(getTimebase() - mStart))); }
    PerfSample(const PerfSample&) = delete;
    PerfSample& operator=(const PerfSample&) = delete;

private:
    PerfAccumulator& mAccumulator;
    UINT64 mStart;
};
