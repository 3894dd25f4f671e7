// Statistics of transfer sizes in 512-byte sectors: count, sum, extremes
// and a histogram of power-of-two buckets, printed as byte sizes. A plain
// record: adding takes no lock, allocates nothing and makes no system call.
#pragma once

#include <iosfwd>

#include "ixo/foundation/AccumulatorHistogram.h"
#include "platform/vx/vxTypes.h"

class DataAccumulator {
public:
    DataAccumulator() { Reset(); }

    void Reset() { accumulator::empty(mSamples, mTotal, mMin, mMax, mBuckets); }

    void Add(UINT64 sectors)
    {
        const UINT32 bucket = accumulator::powerOfTwoBucket(accumulator::saturate32(sectors));
        accumulator::record(mSamples, mTotal, mMin, mMax, mBuckets[bucket], sectors);
    }

    void Dump(std::ostream& os, bool chart) const;

    UINT32 mSamples;
    alignas(8) UINT64 mTotal;
    alignas(8) UINT64 mMin;
    alignas(8) UINT64 mMax;
    UINT32 mBuckets[kAccumulatorBuckets];
};
