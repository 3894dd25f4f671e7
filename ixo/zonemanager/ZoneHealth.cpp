// Zone health against the state of the pack's disks: whether any zone has
// lost redundancy, the repair of a region that failed outside a zone I/O,
// and the deletion of missing disks that hold nothing the pack needs. The
// walks take the zone-table lock for one zone at a time and yield between
// zones, so the table stays writable while they run.
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/regionmanager/StorageSystem.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneRelayout.h"
#include "ixo/zonetable/ZoneTraces.h"
#include "platform/vx/taskLib.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

constexpr unsigned kCopies = 3;
constexpr unsigned long kZoneOne = 1;

// One step of a walk over the zones: the entry of an in-use zone, looked
// up under the shared lock; false for a zone to pass over (not in use
// silently, a failed lookup traced).
bool LookUpForWalk(ZoneManager& zm, unsigned long zone, Entry& entry, IOTracker& iot)
{
    vx::taskDelay(0);
    ExtendingLockObject::SharedLockInstance hold(&zm.m_zone_table_lock, iot);
    ZoneTable& table = zm.GetZoneTable();
    if (table.CheckZoneValid(zone).failed()) {
        return false;
    }
    const StatusCode found = table.LookupZone(zone, entry);
    if (found.failed()) {
        TRACE(zoneTraceErrorFlow) << "Error during Zone lookup for Zone " << zone << " - " << found << std::endl;
        return false;
    }
    return true;
}

// The copy of the block at `offset` that the region (ld, region) holds: 0
// data, 1 first, 2 second redundancy; -1 for none.
int CopyInRegion(const Entry& entry, unsigned long offset, UINT16 ld, UINT32 region)
{
    const unsigned copies = entry.DualRedundancy() ? 3 : 2;
    for (unsigned copy = 0; copy < copies; ++copy) {
        unsigned int slot = 0;
        const StatusCode found = copy == 0   ? entry.CalculateDataRegion(offset, slot)
                                 : copy == 1 ? entry.CalculatePrimaryRedundancyRegion(offset, slot)
                                             : entry.CalculateSecondaryRedundancyRegion(offset, slot);
        if (found.ok() && entry.mLogicalDisk[slot] == ld && entry.mRegionNumber[slot] == region) {
            return static_cast<int>(copy);
        }
    }
    return -1;
}

// The first block of the zone whose copy the region holds.
bool FindBlockInRegion(const Entry& entry, UINT16 ld, UINT32 region, unsigned long& offset, unsigned int& dataCopy)
{
    const unsigned long zoneSize = SystemDrivePackInfo.GetZoneSize();
    for (offset = 0; offset < zoneSize;) {
        const int copy = CopyInRegion(entry, offset, ld, region);
        if (copy >= 0) {
            dataCopy = static_cast<unsigned int>(copy);
            return true;
        }
        const unsigned long step = entry.NextRegionDelta(offset);
        if (step == 0) {
            return false;
        }
        offset += step;
    }
    return false;
}

} // namespace

bool ZoneManager::DegradedZones(IOTracker& iot)
{
    const unsigned long zones = m_zone_table.GetNumberEntries();
    for (unsigned long zone = 0; zone < zones; ++zone) {
        Entry entry;
        if (zone != kZoneOne && LookUpForWalk(*this, zone, entry, iot) && entry.IsDegraded()) {
            return true;
        }
    }
    return false;
}

void ZoneManager::outOfBandError(unsigned short ld, unsigned long region, ErrorPolicy::errorType type,
                                 StatusCode status)
{
    bool good[kCopies];
    bool anyBad = false;
    for (unsigned copy = 0; copy < kCopies; ++copy) {
        good[copy] = !(m_zone_table.GetCopyDisk(copy) == ld && m_zone_table.GetCopyRegion(copy) == region);
        anyBad = anyBad || !good[copy];
    }
    if (anyBad) {
        IOTracker iot(IOTracker::WRITE);
        {
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&m_zone_table_lock, iot);
            // The repair traces its own failures.
            (void)m_zone_table.RepairZoneTable(good[0], good[1], good[2], true, iot);
        }
        (void)iot.commit(); // what the repair wrote is lost with it; the other copies hold the table
        return;
    }
    for (unsigned long zone = 0; zone < m_zone_table.GetNumberEntries(); ++zone) {
        IOTracker lookup(IOTracker::READ);
        Entry entry;
        unsigned long offset = 0;
        unsigned int dataCopy = 0;
        if (zone == kZoneOne || !LookUpForWalk(*this, zone, entry, lookup) ||
            !FindBlockInRegion(entry, ld, static_cast<UINT32>(region), offset, dataCopy)) {
            continue;
        }
        tracef(zoneTraceErrorFlow,
               "%s:%u ZM:outOfBandError: Disk=%u, Region=%u found in ZoneNumber=%u, ZoneOffset=%u, dataCopy=%u\n",
               __FILE__, __LINE__, ld, static_cast<unsigned>(region), static_cast<unsigned>(zone),
               static_cast<unsigned>(offset), dataCopy);
        IOTracker iot(IOTracker::READ);
        ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
        // A refused patch leaves the region in place, readable or not; the
        // error policy has nothing further to do with the answer.
        (void)zoneRelayout().InitiateBackgroundPatch(zone, offset, dataCopy, iot);
        return;
    }
    tracef(zoneTraceErrorFlow,
           "%s:%u ZM:outOfBandError: disk=%u, Region=%u, type=%u, status=%s : not found in use by any Zone\n", __FILE__,
           __LINE__, ld, static_cast<unsigned>(region), static_cast<unsigned>(type), status.Dump().c_str());
}

void ZoneManager::DeleteUnusedDisks(BgSched::BackgroundProcess& process)
{
    ReentrantLockObject::LockInstance serialised(&mDeleteUnusedDisksLock);
    IOTracker iot(IOTracker::READ);
    DiskPackManager* dpm = DiskPackManager::GetInstance();
    std::vector<UINT16> missing;
    (void)dpm->getMissingDiskList(missing, iot); // an unanswered list deletes nothing
    if (missing.empty()) {
        return;
    }
    dpm->updateCriticalDiskMap(iot, false, false, &process);
    for (const UINT16 ld : missing) {
        if (DiskHoldsZoneData(ld, iot) || BFCPackProduction::GetInstance()->IsLDInUse(ld)) {
            continue;
        }
        (void)J2Manager::GetInstance()->forceFlush(false); // a later spill carries what this one missed
        if (RegionMetaDataTracker* cache = storageSystem().RegionMetaDataCache()) {
            cache->ClearSet(ld);
        }
        IOTracker deletion(IOTracker::WRITE);
        (void)dpm->deleteLogicalDisk(ld, deletion, &process); // a disk not deleted stays missing
        (void)deletion.commit();
    }
}

bool ZoneManager::DiskHoldsZoneData(UINT16 ld, IOTracker& iot)
{
    ExtendingLockObject::SharedLockInstance hold(&m_zone_table_lock, iot);
    for (unsigned copy = 0; copy < kCopies; ++copy) {
        if (m_zone_table.GetCopyDisk(copy) == ld) {
            return true;
        }
    }
    return ld < 32 && (GetCachedInUseDisks() & (1u << ld)) != 0;
}
