#include "ixo/foundation/AccumulatorHistogram.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <string>

namespace accumulator {

namespace {

// The vertical axis halves per row; a full 32-bit peak would need 32 rows.
constexpr UINT32 kMaxRows = 25;

} // namespace

bool dumpNoSamples(std::ostream& os, UINT32 samples)
{
    os << std::dec << std::setfill(' ') << std::right;
    if (samples != 0) {
        return false;
    }
    os << "(no samples)\n\n";
    return true;
}

void dumpChart(std::ostream& os, bool chart, const UINT32 (&buckets)[kAccumulatorBuckets])
{
    os << '\n';
    if (!chart) {
        return;
    }
    UINT32 counts[kAccumulatorBuckets];
    std::transform(std::begin(buckets), std::end(buckets), counts, [](const UINT32& b) { return get(b); });
    const UINT32 peak = std::max(*std::max_element(std::begin(counts), std::end(counts)), 1u);
    for (UINT32 row = 0; row < kMaxRows && (peak >> row) != 0; ++row) {
        const UINT32 level = peak >> row;
        os << std::setw(10) << level << '|';
        for (UINT32 count : counts) {
            os << (count >= level ? '#' : ' ');
        }
        os << '\n';
    }
    os << "          +" << std::string(kAccumulatorBuckets, '-') << '\n'
       << "           |   |   |   |   |   |   |   |  \n";
}

} // namespace accumulator
