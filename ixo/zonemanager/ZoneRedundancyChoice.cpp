// The redundancy choice: the widest type the disks' free regions can carry.
#include "ixo/zonemanager/ZoneManager.h"

// TODO(zonemanager): the choice; until then nothing fits.
UINT32 ZoneManager::RandomBelow(UINT32) { return 0; }

void ZoneManager::SeedRandom(UINT64 seed) { mRandomState.store(seed); }

StatusCode ZoneManager::CalcBestRedundancy(RedundancyType&, IOTracker&, bool, bool, bool)
{
    return StatusCode::FunctionNotImplemented;
}

StatusCode ZoneManager::CalcBestRedundancyUsingArray(std::vector<FreeRegions>&, RedundancyType&, IOTracker&, bool, bool)
{
    return StatusCode::FunctionNotImplemented;
}

StatusCode ZoneManager::CalcBestRedundancyUsingArray(FreeRegionsArray&, RedundancyType&, IOTracker&, bool, bool)
{
    return StatusCode::FunctionNotImplemented;
}

StatusCode ZoneManager::CalcBestRedundancyUsingList(FreeRegionsList&, RedundancyType&, IOTracker&, bool, bool)
{
    return StatusCode::FunctionNotImplemented;
}

template <typename Collection>
StatusCode ZoneManager::CalcBestRedundancyUsingSortedCollection(const Collection&, RedundancyType&, IOTracker&, bool,
                                                                bool)
{
    return StatusCode::FunctionNotImplemented;
}

template StatusCode ZoneManager::CalcBestRedundancyUsingSortedCollection(const std::vector<FreeRegions>&,
                                                                         RedundancyType&, IOTracker&, bool, bool);
template StatusCode ZoneManager::CalcBestRedundancyUsingSortedCollection(const FreeRegionsList&, RedundancyType&,
                                                                         IOTracker&, bool, bool);
template StatusCode ZoneManager::CalcBestRedundancyUsingSortedCollection(const FreeRegionsArray&, RedundancyType&,
                                                                         IOTracker&, bool, bool);

std::vector<FreeRegions> ZoneManager::PoolFreeRegions(IOTracker&, bool, bool) { return {}; }
