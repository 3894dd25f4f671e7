// Region selection: a new zone's regions from the disks with most free
// regions, the zone manager's share of a disk, and rebalancing's search.
#include "ixo/zonemanager/ZoneManager.h"

// TODO(zonemanager): the selection; until then nothing is taken.
StatusCode ZoneManager::SelectRegions(RedundancyType&, Region*, UINT16& count, IOTracker&, bool, bool, bool, bool)
{
    count = 0;
    return StatusCode::FunctionNotImplemented;
}

StatusCode ZoneManager::SelectRegionsWithArray(RedundancyType&, const std::vector<FreeRegions>&, Region*, UINT16& count,
                                               IOTracker&, bool, bool)
{
    count = 0;
    return StatusCode::FunctionNotImplemented;
}

UINT64 ZoneManager::GetTotalRegionsForZM(UINT16, IOTracker&) { return 0; }

StatusCode ZoneManager::SelectZoneUsingDiskWithExclusion(UINT16, UINT16, UINT32&) const
{
    return StatusCode::InvalidZoneNumber;
}
