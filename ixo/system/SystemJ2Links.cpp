// Where a journalled write lands, for the journal's printer of staged
// writes: the logical disk in the slot, the region of the LBA, and the
// zone holding that region; registered when the process image loads.
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registration.h"
#include "ixo/metajournal/J2Dump.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

class SystemJ2RegionLookup : public Registration<J2RegionLookup> {
public:
    StatusCode logicalDisk(UINT16 slot, UINT16& ld) const override
    {
        return DiskPackManager::GetInstance()->getLdNumNoLock(slot, ld);
    }
    StatusCode regionOf(UINT16 ld, UINT64 lba, UINT32& region, UINT32& sectorOffset) const override
    {
        IOTracker iot(IOTracker::READ);
        return RegionManager::GetInstance()->getRegionNumber(ld, lba, region, sectorOffset, &iot);
    }
    void decodeRegion(UINT16 ld, UINT32 region, UINT32 sectorOffset) const override
    {
        ZoneManager::GetInstance()->DecodeRegion(ld, region, sectorOffset);
    }
};

// Never destroyed: a dump may still run while the process exits.
SystemJ2RegionLookup* const lookup = new SystemJ2RegionLookup;

} // namespace
