// What the performance accumulators share: the power-of-two bucket of a
// sample, word updates that tolerate concurrent adders, and the histogram
// chart of the reports.
//
// Accumulators are shared by threads without a lock. Every field is read
// and written as one relaxed atomic word, so a race between two adders can
// lose a count but never tears a 64-bit sum on this 32-bit target.
#pragma once

#include <array>
#include <iosfwd>

#include "platform/vx/vxTypes.h"

constexpr UINT32 kAccumulatorBuckets = 32;

namespace accumulator {

constexpr std::array<UINT8, 256> makeLog2Table()
{
    std::array<UINT8, 256> table{};
    for (UINT32 b = 2; b < table.size(); ++b) {
        table[b] = static_cast<UINT8>(table[b / 2] + 1);
    }
    return table;
}

// floor(log2(b)) for b = 1..255, and 0 for 0.
inline constexpr std::array<UINT8, 256> kLog2Table = makeLog2Table();
static_assert(kLog2Table[255] + 24 == kAccumulatorBuckets - 1);

// floor(log2(v)), with 0 and 1 both in bucket 0; four table steps, no loop.
inline UINT32 powerOfTwoBucket(UINT32 v)
{
    if (v >= (1u << 24)) {
        return kLog2Table[v >> 24] + 24u;
    }
    if (v >= (1u << 16)) {
        return kLog2Table[v >> 16] + 16u;
    }
    if (v >= (1u << 8)) {
        return kLog2Table[v >> 8] + 8u;
    }
    return kLog2Table[v];
}

// Values beyond 32 bits count as the largest 32-bit value instead of wrapping.
inline UINT32 saturate32(UINT64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<UINT32>(v); }

template <class T>
inline T get(const T& word)
{
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

template <class T>
inline void put(T& word, T value)
{
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

// Adds to a 64-bit sum. A 0 leaves it alone: on this 32-bit target the
// word goes through a vector register and the stack both ways, and the
// reload of its halves stalls, while many samples (waits that did not
// happen) are 0.
template <class T>
inline void addTo(UINT64& sum, T value)
{
    if (value != 0) {
        put(sum, get(sum) + value);
    }
}

// Counts one sample in the fields every accumulator has.
template <class T>
inline void record(UINT32& samples, UINT64& total, T& min, T& max, UINT32& bucket, T value)
{
    put(bucket, get(bucket) + 1);
    if (value < get(min)) {
        put(min, value);
    }
    if (value > get(max)) {
        put(max, value);
    }
    put(samples, get(samples) + 1);
    addTo(total, value);
}

template <class T>
inline void empty(UINT32& samples, UINT64& total, T& min, T& max, UINT32 (&buckets)[kAccumulatorBuckets])
{
    put(samples, 0u);
    put(total, UINT64{0});
    put(min, static_cast<T>(~T{0}));
    put(max, T{0});
    for (UINT32& bucket : buckets) {
        put(bucket, 0u);
    }
}

// Sets the stream to decimal, space fill and right alignment; writes
// "(no samples)" and returns true when there are none.
bool dumpNoSamples(std::ostream& os, UINT32 samples);

// The line end after a summary and, with the chart, the histogram of the
// buckets down to its tick line; the caller writes the axis labels.
void dumpChart(std::ostream& os, bool chart, const UINT32 (&buckets)[kAccumulatorBuckets]);

} // namespace accumulator
