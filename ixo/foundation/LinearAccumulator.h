// Statistics of plain counts or indexes: count, sum, extremes and a
// histogram of 32 buckets of a fixed width, the last one open-ended. A
// plain record: adding takes no lock, allocates nothing and makes no
// system call.
#pragma once

#include <algorithm>
#include <iosfwd>

#include "ixo/foundation/AccumulatorHistogram.h"
#include "platform/vx/vxTypes.h"

class LinearAccumulator {
public:
    // The width must not be 0; 1 gives each count its own bucket.
    explicit LinearAccumulator(UINT32 bucketWidth = 1) : mBucketWidth(bucketWidth) { Reset(); }

    void Reset() { accumulator::empty(mSamples, mTotal, mMin, mMax, mBuckets); }

    void Add(UINT64 value)
    {
        const UINT32 bucket = std::min(accumulator::saturate32(value) / mBucketWidth, kAccumulatorBuckets - 1);
        accumulator::record(mSamples, mTotal, mMin, mMax, mBuckets[bucket], value);
    }

    void Dump(std::ostream& os, bool chart) const;

    UINT32 mSamples;
    alignas(8) UINT64 mTotal;
    alignas(8) UINT64 mMin;
    alignas(8) UINT64 mMax;
    UINT32 mBuckets[kAccumulatorBuckets];
    UINT32 mBucketWidth;
};
