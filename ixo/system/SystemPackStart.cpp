/*
 * Answers what the disk pack asks during its start by passing each question on to the system
 * manager, the region and zone managers or the system policy. The object keeps no state: the
 * target singleton is looked up at the time of each call. RegisterSystemPackStart makes the one
 * object and sets it as the PackStartSystem, so it has to run before the pack's start uses that
 * interface.
 */
#include "ixo/system/SystemPackStart.h"

#include "ixo/diskpack/PackStartSystem.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemPolicy.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }
ZoneManager& zones() { return *ZoneManager::GetInstance(); }

class SystemForPackStart : public PackStartSystem {
public:
    void bootCheckpoint(const char* what) override { manager().bootCheckpoint(what, false); }
    void clearDiskLbaSet(UINT16 slot) override
    {
        // The tracker pointer may be null; there is then no cached set to clear and the call does
        // nothing.
        if (DiskLBAMetaDataTracker* cache = manager().pDiskLBAMetaDataTracker; cache != nullptr) {
            cache->ClearSet(slot);
        }
    }
    void prepForPackLoad() override { manager().prepForPackLoad(); }
    void setNewPack() override { manager().setNewPack(); }
    bool LoadDiskPack2() override { return manager().LoadDiskPack2(); }
    StatusCode LoadDiskPackReadOnly() override { return manager().LoadDiskPackReadOnly(); }
    StatusCode UnloadDiskPackReadOnly() override { return manager().UnloadDiskPackReadOnly(); }
    void displayPackLogs() override
    {
        manager().mEventLog->DisplayEventLogReadOnly();
        manager().mUserEventLog->DisplayEventLogReadOnly();
    }
    bool regionMetadataSound(UINT16 ld) override
    {
        UINT32 padding = 0;
        bool allGood = false;
        // Sound needs both a successful check and allGood. Because allGood starts false, a check
        // that ends without setting it counts as unsound; padding only fills the argument and is
        // not looked at.
        return RegionManager::GetInstance()->CheckRMMetaData(ld, padding, allGood).ok() && allGood;
    }
    bool isCriticalDisk(UINT16 ld) override
    {
        IOTracker iot(IOTracker::iotType(0));
        return zones().IsCriticalDisk(ld, false, iot, false, nullptr);
    }
    bool hasDegradedZones() override
    {
        IOTracker iot(IOTracker::iotType(0));
        return zones().DegradedZones(iot);
    }
    bool zoneZeroSelfMirrored() override
    {
        IOTracker iot(IOTracker::iotType(0));
        return zones().Zone0IsSelfMirrored(iot);
    }
    StatusCode physicallyFreeZones(UINT32& count) override
    {
        IOTracker iot(IOTracker::iotType(0));
        return zones().GetPhysicalFreeOverallZoneCount(count, iot, ZoneManager::TotalPool, nullptr);
    }
    void help() override { SystemPolicy::GetInstance()->help(); }
    void DiskUnsuitable(UINT16 slot) override { SystemPolicy::GetInstance()->DiskUnsuitable(slot); }
};

} // namespace

// The static object is built on the first call, so a repeated call sets the same pointer again.
void RegisterSystemPackStart()
{
    // Never destroyed: the disk pack may still ask while the process exits.
    static SystemForPackStart* const start = new SystemForPackStart;
    Registered<PackStartSystem>::Set(start);
}
