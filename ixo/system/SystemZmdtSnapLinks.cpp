// The system manager's answers to the zone metadata snapshot's
// ZmdtSnapSystem, registered when the process image loads.
#include "ixo/foundation/Registration.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZmdtSnapshot.h"
#include "ixo/zonetable/ZoneTable.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

class SystemZmdtSnap : public Registration<ZmdtSnapSystem> {
public:
    ZoneMetaDataTracker* ZoneMetaDataCache() override { return manager().pMetaDataTracker; }
    bool BackgroundThreadsAllowed() override { return manager().mAllowBgThreads; }
    UINT32 HostRequestCount() override { return HRManager::GetInstance()->hostRequestsReceived.load(); }
    bool ZoneValid(UINT32 zone, IOTracker& iot) override
    {
        const unsigned long number = zone;
        return ZoneManager::GetInstance()->CheckZoneValid(number, iot).ok();
    }
    bool ZoneHoldsMetadata(UINT32 zone, IOTracker& iot) override
    {
        return ZoneManager::GetInstance()->IsMetadata(zone, iot);
    }
    void UpdateZoneTemperatures() override
    {
        // TODO(layout): LayoutManager::CoolOffZones first.
        // A snapshot that fails to save is tried again at the next pass.
        (void)ZoneManager::GetInstance()->GetZoneTable().UpdateZoneTempSnapshotOnDisk(false);
    }
};

// Never destroyed: the snapshot thread may still ask while the process exits.
SystemZmdtSnap* const links = new SystemZmdtSnap;

} // namespace
