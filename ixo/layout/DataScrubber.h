// The data scrubber: reads the pack's regions in the background and has
// what it cannot read repaired. Here it keeps the region scrubs asked of it.
// TODO(layout): the scrubber threads and the scrub itself.
#pragma once

#include <mutex>
#include <vector>

#include "platform/vx/vxTypes.h"

class DataScrubber {
public:
    struct RegionScrub {
        UINT16 ld;
        UINT32 region;
        bool operator==(const RegionScrub&) const = default;
    };

    static DataScrubber* GetInstance();
    DataScrubber(const DataScrubber&) = delete;
    DataScrubber& operator=(const DataScrubber&) = delete;

    // Asks for a scrub of one region (one given up by its zone) and returns
    // at once.
    void postRegionScrub(UINT16 ld, UINT32 region);
    // The region scrubs asked for, oldest first.
    std::vector<RegionScrub> RegionScrubRequests() const;

private:
    DataScrubber() = default;

    mutable std::mutex mLock;
    std::vector<RegionScrub> mRegionScrubs;
};
