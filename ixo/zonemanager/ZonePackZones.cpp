// The zone manager's answers to the disk pack below it about the disks the
// pack cannot lose, registered when the process image loads.
#include "ixo/diskpack/PackZones.h"

#include "ixo/foundation/Registration.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

class ZoneManagerPackZones : public Registration<PackZones> {
public:
    UINT32 AreDisksCritical(UINT32 disks, bool stopAtFirst, bool report, bool updateCounts, IOTracker& iot,
                            BgSched::BackgroundProcess* process) override
    {
        return ZoneManager::GetInstance()->AreDisksCritical(disks, stopAtFirst, report, updateCounts, iot, process);
    }
    UINT32 GetCachedCriticalDisksForZones() override
    {
        return ZoneManager::GetInstance()->GetCachedCriticalDisksForZones();
    }
    bool IsZisCriticalDisk(UINT16 ld, bool report, IOTracker& iot) override
    {
        return ZoneManager::GetInstance()->IsZisCriticalDisk(ld, report, iot);
    }
    bool OwnsZoneTableLock() override { return ZoneManager::GetInstance()->m_zone_table_lock.OwnsLock(); }
    ExtendingLockObject* ZoneTableLock() override { return &ZoneManager::GetInstance()->m_zone_table_lock; }
};

// Never destroyed: the layers below may still ask while the process exits.
ZoneManagerPackZones* const packZones = new ZoneManagerPackZones;

} // namespace
