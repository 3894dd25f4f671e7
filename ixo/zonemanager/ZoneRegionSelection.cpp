// Region selection: a new zone's regions from the disks with most free
// regions, one group of consecutive slots per disk, starting at a random
// one of them so that data and redundancy do not pile up on one disk. Also
// the share of a disk the zone manager may use, and the search for a zone
// to move off a disk.
#include <algorithm>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "platform/vx/taskLib.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

UINT8 Rank(Entry::RedundancyType type)
{
    return type < ZoneTable::kNumRedundancyTypes ? ZoneTable::RedundancyOrder[type] : 0;
}

// A mirror-only zone keeps no parity: a striped type the policy changed to
// or a caller passed becomes the mirror of the pack's redundancy mode.
Entry::RedundancyType MirrorOnlyType(Entry::RedundancyType type, bool dual)
{
    Entry::RedundancyType mirror = type;
    if (Rank(type) > Rank(Entry::M3Stripe12) && dual) {
        mirror = Entry::Mirrored3;
        tracef(zoneTraceErrorFlow, "%s:%u Redundancy type %u being overridden to Mirrored3\n", __FILE__, __LINE__,
               static_cast<UINT32>(type));
    } else if (Rank(type) > Rank(Entry::MStripe12) && !dual) {
        mirror = Entry::Mirrored;
        tracef(zoneTraceErrorFlow, "%s:%u Redundancy type %u being overridden to Mirrored\n", __FILE__, __LINE__,
               static_cast<UINT32>(type));
    }
    if (mirror != type && InLabMode()) {
        reportUnaryAssertion(__FILE__, __LINE__, __func__, "mirror-only zone of a striped type");
    }
    return mirror;
}

// Gives back the regions of the first `disks` groups, last disk first.
void GiveBack(const Region* regions, UINT32 disks, UINT16 perDisk, IOTracker& iot)
{
    UINT32 numbers[ZoneManager::kMaxZoneRegions];
    for (UINT32 k = disks; k-- > 0;) {
        const Region* group = regions + k * perDisk;
        for (UINT16 i = 0; i < perDisk; ++i) {
            numbers[i] = group[i].region;
        }
        // A region that cannot be given back stays allocated; the failed
        // allocation's status is the answer.
        (void)RegionManager::GetInstance()->FreeRegions(group[0].ld, perDisk, numbers, iot);
    }
}

} // namespace

StatusCode ZoneManager::SelectRegions(RedundancyType& type, Region* regions, UINT16& count, IOTracker& iot,
                                      bool mirrorOnly, bool useReserve, bool metadata, bool transactional)
{
    const StatusCode chosen = CalcBestRedundancy(type, iot, useReserve, mirrorOnly, transactional);
    if (chosen.failed()) {
        ReentrantLockObject::LockInstance hold(&mWarningLock);
        if (mWarnLimiter.warnNowDefault()) {
            TRACE(zoneTraceErrorFlow) << threadPrefix << "Out of space - Zone allocation failed - " << chosen.Dump()
                                      << std::endl;
        }
        return chosen;
    }
    // The counts again, without the reserve: the regions come from the
    // disks that have most.
    std::vector<FreeRegions> disks = PoolFreeRegions(iot, transactional, false);
    std::sort(disks.begin(), disks.end(), FreeRegionsComparer(DrawTieBreakMode()));
    return SelectRegionsWithArray(type, disks, regions, count, iot, mirrorOnly, metadata);
}

StatusCode ZoneManager::SelectRegionsWithArray(RedundancyType& type, const std::vector<FreeRegions>& disks,
                                               Region* regions, UINT16& count, IOTracker& iot, bool mirrorOnly,
                                               bool metadata)
{
    if (mirrorOnly) {
        type = MirrorOnlyType(type, DualRedundancyEnabled(iot));
    }
    if (Entry::FamilyOf(type) == Entry::Family::Unsupported) {
        tracef(zoneTraceErrorFlow, "%s:%u Unsupported redundancy type - Zone allocation failed\n", __FILE__, __LINE__);
        return StatusCode::UnsupportedZoneType;
    }
    // The zone's slots as its geometry lays them: one group per disk.
    Entry zone;
    zone.mRedundancyType = type;
    const UINT32 width = std::max<UINT32>(Entry::GetStripeWidth(type), 1);
    const UINT16 perDisk = static_cast<UINT16>(zone.GetRegionCount() / width);
    if (disks.size() < width) {
        return StatusCode::InternalError;
    }
    IXO_ASSERT("width * perDisk <= kMaxZoneRegions", width * perDisk <= kMaxZoneRegions);
    count = static_cast<UINT16>(width * perDisk);
    const UINT32 first = width == 1 ? 0 : RandomBelow(width);
    UINT32 numbers[kMaxZoneRegions];
    for (UINT32 k = 0; k < width; ++k) {
        const UINT16 ld = disks[(first + k) % width].ld;
        const StatusCode allocated = RegionManager::GetInstance()->AllocateRegions(ld, perDisk, numbers, metadata, iot);
        if (allocated.failed()) {
            tracef(zoneTraceErrorFlow,
                   "%s:%u Allocation failed for %u regions from LogicalDisk %u for redundancy type %u - %s\n", __FILE__,
                   __LINE__, static_cast<UINT32>(perDisk), static_cast<UINT32>(ld), static_cast<UINT32>(type),
                   allocated.Dump().c_str());
            GiveBack(regions, k, perDisk, iot);
            return allocated;
        }
        for (UINT16 i = 0; i < perDisk; ++i) {
            regions[k * perDisk + i] = {ld, numbers[i]};
        }
    }
    return StatusCode::Success;
}

UINT64 ZoneManager::GetTotalRegionsForZM(UINT16 ld, IOTracker& iot)
{
    UINT32 available = 0;
    (void)RegionManager::GetInstance()->GetAvailableRegionCount(ld, available, iot); // a disk it does not know has none
    UINT64 count = available;
    const std::optional<BFCAllocationMap> recommended = storageSystem().BFCAllocations();
    if (!recommended) {
        return count;
    }
    for (const auto& [bfcType, perDisk] : *recommended) {
        const auto share = perDisk.find(ld);
        if (share == perDisk.end()) {
            continue;
        }
        const UINT64 before = count;
        count -= std::min<UINT64>(count, share->second);
        TRACE(zoneTraceVRBMFlow) << threadPrefix << "GetTotalRegionsForZM"
                                 << ": SM recommends a BFC of type " << bfcType << " with " << share->second
                                 << " regions on LD " << ld
                                 << ", so adjust the number of regions available to ZM down from " << before << " to "
                                 << count << std::endl;
    }
    return count;
}

StatusCode ZoneManager::SelectZoneUsingDiskWithExclusion(UINT16 source, UINT16 excluded, UINT32& zone) const
{
    for (unsigned long number = 0; number < m_zone_table.GetNumberEntries(); ++number) {
        if (number == 1) {
            continue; // zone one holds some other zone's relayout
        }
        (void)vx::taskDelay(0); // a yield that fails only yields less
        Entry entry;
        {
            ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock);
            if (m_zone_table.CheckZoneValid(number).failed() || m_zone_table.LookupZone(number, entry).failed()) {
                continue;
            }
        }
        if (entry.UsesDisk(source) && !entry.UsesDisk(excluded)) {
            zone = static_cast<UINT32>(number);
            return StatusCode::Success;
        }
    }
    return StatusCode::InvalidZoneNumber;
}
