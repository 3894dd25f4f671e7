/*
 * Prints count, total, extremes and average on one line, then hands the buckets to the chart
 * helper and, if a chart is wanted, adds its axis.
 */
#include "ixo/foundation/LinearAccumulator.h"

#include <iomanip>
#include <ostream>

void LinearAccumulator::Dump(std::ostream& os, bool chart) const
{
    const UINT32 samples = accumulator::get(mSamples);
    // The early return must cover a count of 0, because the average below divides by it.
    if (accumulator::dumpNoSamples(os, samples)) {
        return;
    }
    const UINT64 total = accumulator::get(mTotal);
    os << " Samples=" << std::setw(8) << samples << " Total=" << std::setw(10) << total << " Min=" << std::setw(6)
       << accumulator::get(mMin) << " Av=" << std::setw(6) << total / samples << " Max=" << std::setw(6)
       << accumulator::get(mMax) << '\n';
    accumulator::dumpChart(os, chart, mBuckets);
    if (chart) {
        os << "           0   4   8  12  16  20  24  28  \n"
              "                 Scale factor = "
           << mBucketWidth << "\n\n\n";
    }
}
