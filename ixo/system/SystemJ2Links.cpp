// The answers of the layers above the metadata journal, registered when
// the process image loads: the range caches', the disk-LBA metadata
// cache's, the dispatcher's and the system manager's, and where a
// journalled write lands for the printer of staged writes (the logical
// disk in the slot, the region of the LBA, the zone holding that region).
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/Dispatcher.h"
#include "ixo/metajournal/J2Dump.h"
#include "ixo/metajournal/J2Neighbours.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

CacheTrackerObject& handleOf(void* clid) { return *static_cast<CacheTrackerObject*>(clid); }

class SystemJ2Neighbours : public Registration<J2Neighbours> {
public:
    void PreventEviction(void* clid) override { handleOf(clid).J2PreventEviction(); }
    void AllowEviction(void* clid) override { handleOf(clid).J2AllowEviction(); }
    void MarkRangeClean(void* clid) override { handleOf(clid).MarkRangeClean(); }
    void MarkRangeDirty(void* clid) override { handleOf(clid).MarkRangeDirty(); }
    void AddToWorkerList(unsigned long core, int priority, long timeSlice) override
    {
        Dispatcher::GetInstance()->mWorkerList.AddToWorkerList(core, priority, timeSlice);
    }
    void RemoveFromWorkerList(unsigned long core, int priority) override
    {
        Dispatcher::GetInstance()->mWorkerList.RemoveFromWorkerList(core, priority);
    }
    void NonViableDiskPack(const char* reporter) override { SystemManager::GetInstance()->nonViableDiskPack(reporter); }
    void ClearDiskLbaSet(unsigned short slot) override
    {
        if (DiskLBAMetaDataTracker* cache = SystemManager::GetInstance()->pDiskLBAMetaDataTracker; cache != nullptr) {
            cache->ClearSet(slot);
        }
    }
};

// Never destroyed: spills and replays run for the life of the process.
SystemJ2Neighbours* const neighbours = new SystemJ2Neighbours;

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
