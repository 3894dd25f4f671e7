// The checks every zone read, write and stripe lock starts with.
#include "ixo/zonemanager/ZoneRequest.h"

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneTraces.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

} // namespace

StatusCode ZoneManager::CheckZMIOType(const Entry& entry, unsigned long zone, ZMIOType type)
{
    const bool userIOToMeta = type == ZMIOUserData && entry.Metadata();
    const bool metaIOToUser = type == ZMIOMetadata && !entry.Metadata();
    if (userIOToMeta) {
        tracef(zoneTraceErrorFlow, "%s:%u Tried to perform user I/O to metadata zone %lu\n", __FILE__, __LINE__, zone);
        ErrorPolicy::GetInstance()->globalError(GlobalErrorTracker::USER_WRITE_TO_METADATA_ZONE);
        if (InLabMode() != 0) {
            IXO_ASSERT("!userIOToMeta", !userIOToMeta);
        }
        return StatusCode::InvalidZoneNumber;
    }
    if (metaIOToUser) {
        tracef(zoneTraceErrorFlow, "%s:%u Tried to perform metadata I/O to user data zone %lu\n", __FILE__, __LINE__,
               zone);
        ErrorPolicy::GetInstance()->globalError(GlobalErrorTracker::META_WRITE_TO_USERDATA_ZONE);
        if (InLabMode() != 0) {
            IXO_ASSERT("!metaIOToUser", !metaIOToUser);
        }
        return StatusCode::InvalidZoneNumber;
    }
    return StatusCode::Success;
}

StatusCode ZoneManager::CheckZoneRequest(unsigned long zone, unsigned long offset, unsigned long length, ZMIOType type,
                                         const ZoneRequestChecks& checks, Entry& entry, std::source_location where)
{
    const UINT64 end = static_cast<UINT64>(offset) + length;
    const bool overflows = end > SystemDrivePackInfo.mZoneSize;
    if (overflows && checks.overflowFirst) {
        checks.overflowed(offset, end);
        return StatusCode::ZoneOverflow;
    }
    const StatusCode found = m_zone_table.LookupZone(zone, entry);
    if (found.failed()) {
        if (checks.lookupFailed != nullptr) {
            checks.lookupFailed(found);
        }
        return found;
    }
    if (overflows) {
        checks.overflowed(offset, end);
        return StatusCode::ZoneOverflow;
    }
    if (checks.partialSectors != nullptr && (offset % kSectorSize != 0 || length % kSectorSize != 0)) {
        // The disks move whole sectors: a read would leave the partial one
        // unfilled, a mirror would drop it, a stripe's transfer would fail
        // its buffer alignment.
        checks.partialSectors(zone, offset, length);
        return StatusCode::BadIOLength;
    }
    const StatusCode typeCheck = CheckZMIOType(entry, zone, type);
    if (typeCheck.failed()) {
        return typeCheck;
    }
    if (checks.regionBoundary && entry.GetRegionBoundary() == 0) {
        tracef(zoneTraceErrorFlow, "%s:%u Zone %lu: regionBoundary = 0\n", where.file_name(), where.line(), zone);
        return StatusCode::BadMetadata;
    }
    return StatusCode::Success;
}
