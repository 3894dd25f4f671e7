#include "ixo/foundation/DataAccumulator.h"

#include <iomanip>
#include <ostream>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/TimeDumper.h"

namespace {

constexpr UINT32 kSizeDecimals = 2;

void dumpSize(std::ostream& os, UINT64 bytes) { SizeDumper(bytes).dump(os, kSizeDecimals); }

} // namespace

void DataAccumulator::Dump(std::ostream& os, bool chart) const
{
    const UINT32 samples = accumulator::get(mSamples);
    if (accumulator::dumpNoSamples(os, samples)) {
        return;
    }
    const UINT64 totalBytes = accumulator::get(mTotal) * kSectorSize;
    // A size's text leaves the width pending again, so it pads the label after it.
    os << " Samples=" << std::setw(8) << samples << " Total=" << std::setw(10);
    dumpSize(os, totalBytes);
    os << " Min=" << std::setw(6);
    dumpSize(os, accumulator::get(mMin) * kSectorSize);
    os << " Av=" << std::setw(6);
    dumpSize(os, totalBytes / samples);
    os << " Max=" << std::setw(6);
    dumpSize(os, accumulator::get(mMax) * kSectorSize);
    os << '\n';
    accumulator::dumpChart(os, chart, mBuckets);
    if (chart) {
        os << "           1  16  256  4K 65K  1M 16M 268M\n"
              "                       Sectors\n\n\n";
    }
}
