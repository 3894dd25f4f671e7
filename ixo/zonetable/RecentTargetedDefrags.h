// The windows of host data that the hot-zone hints handed to the
// defragmenter most recently, so that the next hints name other windows. A
// window is a LUN and a host sector aligned down to 2^21 sectors (1 GiB);
// windows order by LUN, then by sector. Kept for the life of the process.
#pragma once

#include <compare>
#include <map>
#include <ostream>

#include "platform/vx/vxTypes.h"

struct TargetedDefragStart {
    static constexpr UINT32 kWindowBits = 21;

    UINT32 lun;
    UINT64 sector;

    // The window that holds host sector `hostSector` of the LUN.
    static TargetedDefragStart WindowOf(UINT32 lun, UINT64 hostSector)
    {
        return {lun, hostSector & ~((UINT64{1} << kWindowBits) - 1)};
    }
    auto operator<=>(const TargetedDefragStart&) const = default;
};

class RecentTargetedDefrags {
public:
    static constexpr UINT32 maxSize = 8;

    // Remembers the window, forgetting first the one remembered longest ago
    // when 8 are held; a window still held keeps its place in that order.
    void remember(const TargetedDefragStart& window);
    bool contains(const TargetedDefragStart& window) const { return mWindows.count(window) != 0; }
    // Two lines per window, in window order.
    std::ostream& Dump(std::ostream& os) const;

private:
    UINT64 mSeqNo = 0;
    std::map<TargetedDefragStart, UINT64> mWindows;
};
