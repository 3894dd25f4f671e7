// Marking regions unusable: a zone gives up the region that holds a failed
// copy of one of its blocks, so that reads rebuild the block from the other
// copies until the layout manager's patch fills the slot again. The region
// stays allocated to the zone manager for the data scrubber to examine.
#include <iomanip>
#include <optional>
#include <sstream>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

// The region slot that holds copy `dataCopy` of the block at `offset`;
// BadCommand for a copy the zones do not have.
StatusCode CopySlot(const Entry& entry, UINT32 offset, UINT32 dataCopy, unsigned int& slot)
{
    switch (dataCopy) {
    case 0:
        return entry.CalculateDataRegion(offset, slot);
    case 1:
        return entry.CalculatePrimaryRedundancyRegion(offset, slot);
    case 2:
        return entry.CalculateSecondaryRedundancyRegion(offset, slot);
    default:
        return StatusCode::BadCommand;
    }
}

struct HexOffset {
    UINT32 offset;
};

std::ostream& operator<<(std::ostream& os, HexOffset hex)
{
    const std::ios::fmtflags saved = os.flags();
    const char fill = os.fill();
    os << "0x" << std::hex << std::setw(8) << std::setfill('0') << hex.offset;
    os.flags(saved);
    os.fill(fill);
    return os;
}

void ReportMarking(UINT32 zone, UINT32 offset, UINT32 dataCopy, unsigned int slot, const Entry& entry)
{
    TRACE(zoneTraceErrorFlow) << threadPrefix << "MarkRegionUnusable"
                              << ": Zone " << zone << " ZoneOffset " << HexOffset{offset} << " copy #" << dataCopy
                              << std::endl;
    std::ostringstream event;
    event << "ZM: Marking region " << slot << "(" << entry.mLogicalDisk[slot] << ":" << entry.mRegionNumber[slot]
          << ") unusable in zone " << zone << " (offset " << HexOffset{offset} << " copy #" << dataCopy;
    baseHooks().postEvent(event.str().c_str());
}

} // namespace

StatusCode ZoneManager::MarkRegionUnusable(UINT32 zone, UINT32 zoneOffset, UINT32 dataCopy, UINT16& ld, UINT32& region,
                                           IOTracker& iot)
{
    if (InLabMode() != 0) {
        IXO_ASSERT("m_zone_table_lock.OwnsLock()", m_zone_table_lock.OwnsLock());
    }
    if (m_zone_table.IsReadOnly()) {
        tracef(zoneTraceErrorFlow, "%s:%u MarkRegionUnusable: ZoneManager in read only mode - returning error\n",
               __FILE__, __LINE__);
        return StatusCode::ReadOnlyMode;
    }
    const bool exclusiveLock = m_zone_table_lock.isExclusive();
    if (InLabMode() != 0) {
        IXO_ASSERT("!exclusiveLock || iot.isWrite ()", !exclusiveLock || iot.isWrite());
    }
    LockObject::ExclusiveLockInstance marking(&m_zone_table.lMarkRegionUnusableLock);
    Entry entry;
    StatusCode status = m_zone_table.LookupZone(zone, entry);
    if (status.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u MarkRegionUnusable: ZoneLookup Failed - %s\n", __FILE__, __LINE__,
               status.Dump().c_str());
        return status;
    }
    unsigned int slot = 0;
    status = CopySlot(entry, zoneOffset, dataCopy, slot);
    if (status.value == StatusCode::BadCommand) {
        tracef(zoneTraceErrorFlow, "%s:%u MarkRegionUnusable: unknown dataCopy %u\n", __FILE__, __LINE__, dataCopy);
        return StatusCode::InternalError;
    }
    if (status.failed() || entry.mRegionNumber[slot] == 0) {
        tracef(zoneTraceVRBLFlow,
               "%s:%u MarkRegionUnusable: Zone %lu, ZoneOffset %lu copy #%u is already marked as unusable\n", __FILE__,
               __LINE__, static_cast<unsigned long>(zone), static_cast<unsigned long>(zoneOffset), dataCopy);
        return StatusCode::InternalError;
    }
    const unsigned int redundancy = entry.DualRedundancy() ? 2 : 1;
    if (entry.IsDegradedRegion(zoneOffset, dataCopy) >= redundancy) {
        tracef(zoneTraceErrorFlow,
               "%s:%u MarkRegionUnusable: Zone %lu, ZoneOffset %lu copy #%u, unable to mark as unusable as already "
               "degraded\n",
               __FILE__, __LINE__, static_cast<unsigned long>(zone), static_cast<unsigned long>(zoneOffset), dataCopy);
        return StatusCode::InternalError;
    }
    if (exclusiveLock && !iot.isWrite()) {
        TRACE(zoneTraceErrorFlow) << "ZM::MarkRegionUnusable: called with exclusive lock and RO tracker on zone "
                                  << zone << ", can't proceed!" << std::endl;
        return StatusCode::InternalError;
    }
    // Under an exclusive hold the change joins the caller's transaction;
    // under a shared one it is committed here.
    std::optional<IOTracker> own;
    if (!exclusiveLock) {
        own.emplace(IOTracker::WRITE);
    }
    IOTracker& work = own ? *own : iot;
    if (AllSlotsWouldBeCritical(entry, slot, work)) {
        tracef(zoneTraceErrorFlow,
               "%s:%u MarkRegionUnusable: Zone %lu, ZoneOffset %lu copy #%u, unable to mark as unusable as all disks "
               "would be Critical\n",
               __FILE__, __LINE__, static_cast<unsigned long>(zone), static_cast<unsigned long>(zoneOffset), dataCopy);
        return StatusCode::InternalError;
    }
    ReportMarking(zone, zoneOffset, dataCopy, slot, entry);
    status = GiveUpRegion(zone, entry, slot, ld, region, work);
    if (own) {
        const StatusCode committed = own->commit();
        if (status.ok()) {
            status = committed;
        }
    }
    return status;
}

StatusCode ZoneManager::GiveUpRegion(UINT32 zone, ZoneTable::ZoneTableEntry& entry, unsigned int slot, UINT16& ld,
                                     UINT32& region, IOTracker& iot)
{
    const UINT16 disk = entry.mLogicalDisk[slot];
    const UINT32 given = entry.mRegionNumber[slot];
    entry.mRegionNumber[slot] = 0;
    // A failed write leaves the table as it was (the table restores its
    // memory), so nothing of the region is touched before it.
    const StatusCode written = m_zone_table.UpdateZoneTableEntry(zone, entry, false, iot, nullptr);
    if (written.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u MarkRegionUnusable: UpdateZoneTableEntry Failed - %s\n", __FILE__, __LINE__,
               written.Dump().c_str());
        return written;
    }
    ld = disk;
    region = given;
    RegionManager* rm = RegionManager::GetInstance();
    if (rm->RecoveryRegionsEnabled()) {
        // A block left valid names a zone the region no longer serves;
        // the marking stands either way.
        (void)rm->InvalidateRecoveryBlock(disk, given, iot);
    }
    // After the write: the walk reads the table, which now lacks the region.
    DiskPackManager::GetInstance()->updateCriticalDiskMap(iot, false, false, nullptr);
    const StatusCode counted = rm->IncrementBadRegionCount(disk, iot);
    if (counted.failed()) {
        tracef(zoneTraceErrorFlow, "%s:%u MarkRegionUnusable: IncrementBadRegionCount Failed - %s\n", __FILE__,
               __LINE__, counted.Dump().c_str());
    }
    return counted;
}
