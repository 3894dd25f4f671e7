/*
 * Prints the gathered durations as a summary line with an optional chart, or as a single table
 * column. PrintLastDelta also changes the record: it zeroes the delta it has printed, so two
 * reports that both call it split the time between them.
 */
#include "ixo/foundation/PerfAccumulator.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/TimeDumper.h"

namespace {

constexpr UINT32 kColumnComponents = 2;
constexpr int kColumnWidth = 14;

void dumpDuration(std::ostream& os, UINT64 us, unsigned precision) { TimeDumper(us, precision).dump(os, precision); }

// After an assertion the report must not allocate, so the column is not padded.
void printColumn(std::ostream& os, UINT64 us)
{
    os << std::dec << std::setfill(' ');
    if (LockObjectBase::bypass) {
        dumpDuration(os, us, kColumnComponents);
        os << " ";
        return;
    }
    // A width applies only to the next insertion, so the duration is first built as one string.
    // Longer text is not cut, and its trailing space still parts the columns.
    std::ostringstream text;
    dumpDuration(text, us, kColumnComponents);
    text << " ";
    os << std::left << std::setw(kColumnWidth) << text.str();
}

} // namespace

void PerfAccumulator::Dump(std::ostream& os, bool chart, unsigned precision) const
{
    const UINT32 samples = accumulator::get(mSamples);
    if (accumulator::dumpNoSamples(os, samples)) {
        return;
    }
    const UINT64 total = accumulator::get(mTotal);
    // A duration's text leaves the width pending again, so it pads the label after it.
    os << " Samples=" << std::setw(8) << samples << " Total=" << std::setw(10);
    dumpDuration(os, total, precision);
    os << " Min=" << std::setw(6);
    dumpDuration(os, accumulator::get(mMin), precision);
    os << " Av=" << std::setw(6);
    dumpDuration(os, total / samples, precision);
    os << " Max=" << std::setw(6);
    dumpDuration(os, accumulator::get(mMax), precision);
    os << '\n';
    accumulator::dumpChart(os, chart, mBuckets);
    if (chart) {
        // Each label is 16 times the one before, four power-of-two buckets further on: 16 us, 256
        // us, then 4096 us as 4m.
        os << "          1us 16u 256u 4m 65ms 1s 16s 268s\n\n";
    }
}

void PerfAccumulator::PrintTotal(std::ostream& os) const
{
    // Tests the count, not the total, because samples of 0 us are still samples.
    if (accumulator::get(mSamples) == 0) {
        os << "(no samples)";
        return;
    }
    printColumn(os, accumulator::get(mTotal));
}

void PerfAccumulator::PrintLastDelta(std::ostream& os)
{
    const UINT64 delta = accumulator::get(mDelta);
    if (delta == 0) {
        return;
    }
    printColumn(os, delta);
    accumulator::put(mDelta, UINT64{0});
}
