/*
 * Answers the disk layer and the disk pack by forwarding their calls to the singletons above them,
 * so those layers need to know just two abstract interfaces. The answering objects hold no state:
 * each override looks its target up at the moment of the call, so an answer reflects the system as
 * it is then. RegisterSystemDiskHooks makes one object per interface and registers it, and from
 * then on control enters from below. The calls that go through the disk-LBA cache need the system
 * manager's pointer to it to be set, while clearing cached regions also works without its cache.
 */
#include "ixo/system/SystemDiskHooks.h"

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/foundation/Assert.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/regionmanager/RegionMetaDataTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"

namespace {

// The system manager's power state while the unit halts for over-temperature.
constexpr UINT32 kSystemOverTemperature = 2;

SystemManager& manager() { return *SystemManager::GetInstance(); }

class SystemForDisks : public DiskSystem {
public:
    bool StandbyAllowed() override { return manager().diskStandbyAllowed(); }
    bool RelayoutInProgress() override { return LayoutManager::GetInstance()->mRelayoutInProgress != 0; }
    bool OverTemperature() override { return manager().mPowerState == kSystemOverTemperature; }
    // The policy shows the failed disk; its status changes nothing for the disks.
    void DiskFail(unsigned short slot) override { (void)SystemPolicy::GetInstance()->DiskFail(slot); }
    void RemoveDisk(unsigned short slot) override { SystemPolicy::GetInstance()->RemoveDisk(slot); }
    void SetLEDOverTemp(bool on) override { SystemPolicy::GetInstance()->SetLEDOverTemp(on); }

protected:
    void RebootUnit(const char* reason) override { manager().Reboot(reason, true); }
};

// The system manager makes both caches at start-up, before any pack loads.
class RegionsForPack : public DiskPackRegions {
public:
    StatusCode CreateDisk(UINT16 ld, UINT32& mdLBA0, UINT32& mdLBA1, UINT32 regionSizeBytes, bool& fastResync) override
    {
        return RegionManager::GetInstance()->CreateDisk(ld, mdLBA0, mdLBA1, regionSizeBytes, fastResync);
    }
    StatusCode LoadDisk(UINT16 ld) override { return RegionManager::GetInstance()->LoadDisk(ld); }
    StatusCode RemoveDisk(UINT16 ld) override { return RegionManager::GetInstance()->RemoveDisk(ld); }
    void ClearCachedRegions(UINT16 ld) override
    {
        // Without a region cache nothing is remembered for the disk, so there is nothing to clear
        // and the call simply returns. The pointer is read once, so the test and the call use the
        // same value.
        if (RegionMetaDataTracker* cache = manager().pRegionMetaDataTracker; cache != nullptr) {
            cache->ClearSet(ld);
        }
    }
    StatusCode RegionOfLba(UINT16 ld, UINT64 lba, UINT32& region, IOTracker& iot) override
    {
        // The mapping insists on delivering the offset inside the region as well; the pack asks
        // for the region number alone, so the offset is dropped.
        UINT32 sectorOffset = 0;
        return RegionManager::GetInstance()->getRegionNumber(ld, lba, region, sectorOffset, &iot);
    }
    StatusCode IsRegionAllocated(UINT16 ld, UINT32 region, bool& allocated, IOTracker& iot) override
    {
        return RegionManager::GetInstance()->IsAllocated(ld, region, allocated, iot);
    }
    StatusCode ReadThroughCache(void* buffer, unsigned long sectorCount, unsigned short slot, UINT64 startSector,
                                IOTracker& iot) override
    {
        return diskLbaCache().ReadThroughCache(buffer, sectorCount, slot, startSector, iot);
    }
    StatusCode WriteThroughCache(const void* buffer, unsigned long sectorCount, unsigned short slot, UINT64 startSector,
                                 bool wholeBlock, IOTracker& iot) override
    {
        return diskLbaCache().WriteThroughCache(buffer, sectorCount, slot, startSector, wholeBlock, iot);
    }
    StatusCode VisitThroughCache(unsigned long sectorCount, unsigned short slot, UINT64 startSector, IOTracker& iot,
                                 const RunsVisitor& visit) override
    {
        return diskLbaCache().VisitThroughCache(sectorCount, slot, startSector, iot, visit);
    }
    void PreloadThroughCache(std::span<const DiskLbaRange> ranges, IOTracker& iot, const RunFilled& filled) override
    {
        diskLbaCache().PreloadCache(ranges, iot, filled);
    }

private:
    // Unlike ClearCachedRegions, the four ThroughCache calls have no sensible way to go on without
    // their cache, so a null pointer is asserted here, in one place, and not turned into a status.
    static DiskLBAMetaDataTracker& diskLbaCache()
    {
        DiskLBAMetaDataTracker* cache = manager().pDiskLBAMetaDataTracker;
        QV_ASSERT(cache != nullptr);
        return *cache;
    }
};

} // namespace

// The two objects are made on the first call; a further call would register the same ones again.
void RegisterSystemDiskHooks()
{
    // Never destroyed: the layers below may still ask while the process exits.
    static SystemForDisks* const disks = new SystemForDisks;
    static RegionsForPack* const regions = new RegionsForPack;
    Registered<DiskSystem>::Set(disks);
    Registered<DiskPackRegions>::Set(regions);
}
