// The redundancy choice: the first type, from the widest stripes down to a
// self-mirror, that the free regions of the pool's disks can carry now,
// within the pack's policy. It only chooses; it allocates nothing. Also the
// zone manager's random source, which spreads ties and first disks.
#include <algorithm>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

// When a candidate may be tried.
enum class Gate { StripesDual, StripesSingle, Dual, Single, SelfMirror };

// A candidate takes `width` disks, each with at least
// P * perDiskTimes / perDiskDivisor usable regions (P = regions per zone).
struct Candidate {
    Entry::RedundancyType type;
    Gate gate;
    UINT32 width;
    UINT32 perDiskTimes;
    UINT32 perDiskDivisor;
};

// In order of preference. With at most six disks the candidates of seven
// or more never qualify; they stay so that the order is the whole order.
constexpr Candidate kCandidates[] = {
    {Entry::DRStripe8, Gate::StripesDual, 8, 1, 6},  {Entry::DRStripe6, Gate::StripesDual, 6, 1, 4},
    {Entry::DRStripe5, Gate::StripesDual, 5, 1, 3},  {Entry::DRStripe4, Gate::StripesDual, 4, 1, 2},
    {Entry::HStripe7, Gate::StripesSingle, 7, 1, 6}, {Entry::HStripe5, Gate::StripesSingle, 5, 1, 4},
    {Entry::HStripe4, Gate::StripesSingle, 4, 1, 3}, {Entry::HStripe3, Gate::StripesSingle, 3, 1, 2},
    {Entry::M3Stripe12, Gate::Dual, 12, 1, 4},       {Entry::M3Stripe9, Gate::Dual, 9, 1, 3},
    {Entry::M3Stripe6, Gate::Dual, 6, 1, 2},         {Entry::Mirrored3, Gate::Dual, 3, 1, 1},
    {Entry::MStripe12, Gate::Single, 12, 1, 6},      {Entry::MStripe8, Gate::Single, 8, 1, 4},
    {Entry::MStripe6, Gate::Single, 6, 1, 3},        {Entry::MStripe4, Gate::Single, 4, 1, 2},
    {Entry::Mirrored, Gate::Single, 2, 1, 1},        {Entry::SelfMirrored, Gate::SelfMirror, 1, 2, 1},
};

FreeRegions Usable(const FreeRegions& disk)
{
    const UINT64 reserve = ZoneManager::kReservedRegions;
    return {disk.ld, disk.count > reserve ? disk.count - reserve : 0};
}

// The working copy: at most six disks, each less its reserve.
template <typename Collection>
ZoneManager::FreeRegionsArray UsableCopy(const Collection& disks)
{
    ZoneManager::FreeRegionsArray usable(static_cast<UINT32>(disks.size()));
    auto it = disks.begin();
    for (UINT32 i = 0; i < usable.size(); ++i, ++it) {
        IXO_ASSERT("inputIt != inputFreeRegions.end()", it != disks.end());
        usable[i] = Usable(*it);
    }
    return usable;
}

ZoneManager::FreeRegionsArray UsableCopy(const ZoneManager::FreeRegionsArray& disks)
{
    ZoneManager::FreeRegionsArray usable(disks.size());
    for (UINT32 i = 0; i < usable.size(); ++i) {
        usable[i] = Usable(disks[i]);
    }
    return usable;
}

// The first `width` disks each have `need` usable regions.
bool Fits(const ZoneManager::FreeRegionsArray& usable, UINT32 width, UINT64 need)
{
    if (usable.size() < width) {
        return false;
    }
    for (UINT32 i = 0; i < width; ++i) {
        if (usable[i].count < need) {
            return false;
        }
    }
    return true;
}

} // namespace

UINT64 ZoneManager::RegionsPerZone()
{
    const UINT32 regionSize = SystemDrivePackInfo.mRegionSize;
    return regionSize == 0 ? 0 : SystemDrivePackInfo.mZoneSize / regionSize;
}

UINT32 ZoneManager::RandomBelow(UINT32 bound)
{
    // splitmix64: one atomic step per draw, so concurrent callers never
    // share a value and need no lock.
    constexpr UINT64 kGamma = 0x9E3779B97F4A7C15ull;
    UINT64 z = mRandomState.fetch_add(kGamma) + kGamma;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return bound == 0 ? 0 : static_cast<UINT32>(z % bound);
}

void ZoneManager::SeedRandom(UINT64 seed) { mRandomState.store(seed); }

std::vector<FreeRegions> ZoneManager::PoolFreeRegions(IOTracker& iot, bool transactional, bool addReserve)
{
    DiskPackManager* pack = DiskPackManager::GetInstance();
    std::vector<UINT16> lds;
    // An unanswered list is an empty pool, in which no type fits.
    if (!storageSystem().PhysicalTiering()) {
        (void)pack->getAvailableDiskList(lds, iot);
    } else if (transactional) {
        (void)pack->getAvailableFastDiskList(lds, iot);
    } else {
        (void)pack->getAvailableBulkDiskList(lds, iot);
    }
    std::vector<FreeRegions> disks;
    disks.reserve(lds.size());
    for (const UINT16 ld : lds) {
        UINT32 free = 0;
        (void)RegionManager::GetInstance()->GetFreeRegionCount(ld, free, iot); // a disk it does not know has none
        disks.push_back({ld, free + (addReserve ? kReservedRegions : 0)});
    }
    return disks;
}

StatusCode ZoneManager::CalcBestRedundancy(RedundancyType& type, IOTracker& iot, bool addReserve, bool mirrorOnly,
                                           bool transactional)
{
    std::vector<FreeRegions> disks = PoolFreeRegions(iot, transactional, addReserve);
    return CalcBestRedundancyUsingArray(disks, type, iot, !mirrorOnly, false);
}

StatusCode ZoneManager::CalcBestRedundancyUsingArray(std::vector<FreeRegions>& disks, RedundancyType& type,
                                                     IOTracker& iot, bool allowStripes, bool allowSelfMirrored)
{
    std::sort(disks.begin(), disks.end(), FreeRegionsComparer(DrawTieBreakMode()));
    return CalcBestRedundancyUsingSortedCollection(disks, type, iot, allowStripes, allowSelfMirrored);
}

StatusCode ZoneManager::CalcBestRedundancyUsingArray(FreeRegionsArray& disks, RedundancyType& type, IOTracker& iot,
                                                     bool allowStripes, bool allowSelfMirrored)
{
    const FreeRegionsComparer order(DrawTieBreakMode());
    if (disks.size() > 1) {
        std::sort(&disks[0], &disks[0] + disks.size(), order);
    }
    return CalcBestRedundancyUsingSortedCollection(disks, type, iot, allowStripes, allowSelfMirrored);
}

StatusCode ZoneManager::CalcBestRedundancyUsingList(FreeRegionsList& disks, RedundancyType& type, IOTracker& iot,
                                                    bool allowStripes, bool allowSelfMirrored)
{
    const FreeRegionsComparer order(DrawTieBreakMode());
    if (disks.size() > 1) {
        disks.sort(order);
    }
    return CalcBestRedundancyUsingSortedCollection(disks, type, iot, allowStripes, allowSelfMirrored);
}

template <typename Collection>
StatusCode ZoneManager::CalcBestRedundancyUsingSortedCollection(const Collection& disks, RedundancyType& type,
                                                                IOTracker& iot, bool allowStripes,
                                                                bool allowSelfMirrored)
{
    const FreeRegionsArray usable = UsableCopy(disks);
    const UINT64 perZone = RegionsPerZone();
    const bool selfMirroring = allowSelfMirrored || (m_zone_table.GetFlags() & ZoneTable::kSelfMirroredZones) != 0 ||
                               DiskPackManager::GetInstance()->getNumberOfAvailableDisks(iot) == 1;
    // Dual redundancy is asked afresh where a candidate depends on it: the
    // policy or the disks may change during the choice.
    auto open = [&](Gate gate) {
        switch (gate) {
        case Gate::StripesDual:
            return allowStripes && DualRedundancyEnabled(iot);
        case Gate::StripesSingle:
            return allowStripes && !DualRedundancyEnabled(iot);
        case Gate::Dual:
            return DualRedundancyEnabled(iot);
        case Gate::Single:
            return !DualRedundancyEnabled(iot);
        case Gate::SelfMirror:
            return selfMirroring && !DualRedundancyEnabled(iot);
        }
        return false;
    };
    for (const Candidate& c : kCandidates) {
        if (!open(c.gate) || !Fits(usable, c.width, perZone * c.perDiskTimes / c.perDiskDivisor)) {
            continue;
        }
        type = c.type;
        // A self-mirror on the one disk the pack could still lose would
        // leave it no disk it can lose.
        if (c.type == Entry::SelfMirrored && AllOtherDisksCritical(usable[0].ld, iot)) {
            return StatusCode::OutOfSpace;
        }
        return StatusCode::Success;
    }
    return StatusCode::OutOfSpace;
}

template StatusCode ZoneManager::CalcBestRedundancyUsingSortedCollection(const std::vector<FreeRegions>&,
                                                                         RedundancyType&, IOTracker&, bool, bool);
template StatusCode ZoneManager::CalcBestRedundancyUsingSortedCollection(const FreeRegionsList&, RedundancyType&,
                                                                         IOTracker&, bool, bool);
template StatusCode ZoneManager::CalcBestRedundancyUsingSortedCollection(const FreeRegionsArray&, RedundancyType&,
                                                                         IOTracker&, bool, bool);
