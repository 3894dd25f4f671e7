/*
 * Keeps a small map from window to sequence number, in which the lowest number marks the window
 * remembered longest ago.
 */
#include "ixo/zonetable/RecentTargetedDefrags.h"

#include <algorithm>

#include "ixo/foundation/Assert.h"

void RecentTargetedDefrags::remember(const TargetedDefragStart& window)
{
    if (mWindows.size() == maxSize) {
        // The map is sorted by window, not by age, so the oldest has to be searched for: with
        // numbers 3 to 10 held, the window numbered 3 goes.
        mWindows.erase(std::min_element(mWindows.begin(), mWindows.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    // emplace leaves an existing entry and its number alone, yet mSeqNo still advances, so the
    // numbers may have gaps.
    mWindows.emplace(window, mSeqNo++);
    IXO_ASSERT_CMP("size", static_cast<UINT32>(mWindows.size()), <=, "maxSize", maxSize);
}

std::ostream& RecentTargetedDefrags::Dump(std::ostream& os) const
{
    for (const auto& [window, seqNo] : mWindows) {
        os << "LUN " << window.lun << " HLBA 0x" << std::hex << window.sector << std::dec << std::endl
           << " (seqNo " << seqNo << ")" << std::endl;
    }
    return os;
}
