// The two stages of the disk pack load around the disk pack manager: the
// first brings the disks up, arms the load watchdog and hands over; the
// disk pack manager calls back the preparation and the second stage, which
// loads every manager in its fixed order.
#include <iostream>

#include "abi/systemCallArgs.h"
#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/debug/Trace.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/EventManager.h"
#include "ixo/system/FlashConfigData.h"
#include "ixo/system/PinholeButton.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

constexpr CalServ::alarmType kThisBootOnly = CalServ::ONE_SHOT_SINGLE_BOOT;
constexpr UINT32 kHostCacheSets = 64;

// A load step of a manager; false when the stage stops.
template <class Manager>
bool loadStep(Manager* manager, const char* name, const char* passedCheckpoint)
{
    SystemManager* system = SystemManager::GetInstance();
    coutTrace << name << " LoadDiskPack called" << std::endl;
    if (manager->LoadDiskPack().value != StatusCode::Success) {
        coutTrace << name << " LoadDiskPack failed" << std::endl;
        return false;
    }
    system->bootCheckpoint(passedCheckpoint, false);
    return true;
}

// The event log's pass is a boot checkpoint; the other two logs' is printed.
bool loadEventLog(EventLogManager* log, bool countBoots, const char* name, const char* failed)
{
    coutTrace << name << " LoadDiskPack called" << std::endl;
    if (log->LoadDiskPack(countBoots, false).value != StatusCode::Success) {
        coutTrace << failed << std::endl;
        return false;
    }
    const std::string passed = std::string(name) + " LoadDiskPack passed";
    if (countBoots) {
        SystemManager::GetInstance()->bootCheckpoint(passed.c_str(), false);
    } else {
        coutTrace << passed << std::endl;
    }
    return true;
}

void armAlarm(EventManager* events, EventManager::Handler handler, unsigned long source)
{
    events->AddHandlerStart(CALENDAR_EVENT, SystemManager::GetInstance(), handler);
    if (CalServ::GetInstance()->registerAlarm(source, kThisBootOnly, SystemManager::kLoadAlarmSeconds).value !=
        StatusCode::Success) {
        std::cout << "SM::LDP: FAILED TO CREATE ALARM" << std::endl;
    }
}

// The journal writes back what it holds first: the flush drops the cache.
void flushZoneMetaData(ZoneMetaDataTracker* tracker)
{
    // A journal that cannot flush has reported why; the cache goes regardless.
    (void)J2Manager::GetInstance()->forceFlush(false);
    IXO_ASSERT("pMetaDataTracker", tracker != nullptr);
    if (tracker != nullptr) {
        tracker->Flush(false);
    }
}

// The write workers are kept out of every LUN while the cache is emptied.
void flushHostLbaCache(HostLbaTracker* tracker)
{
    IXO_ASSERT("pHostLbaCacheTracker", tracker != nullptr);
    if (tracker == nullptr) {
        return;
    }
    const UINT64 wholeSet = 0 - (1ull << SystemDrivePackInfo.mClusterSizeBits);
    RangeInterlockRange ranges[kHostCacheSets];
    for (UINT32 set = 0; set < kHostCacheSets; ++set) {
        ranges[set] = RangeInterlockRange{set, 0, wholeSet};
        tracker->LockWriteWorkerInterlock(ranges[set]);
    }
    tracker->Flush(false);
    for (RangeInterlockRange& range : ranges) {
        tracker->UnlockWriteWorkerInterlock(range);
    }
}

} // namespace

bool SystemManager::LoadDiskPack(bool clearDisk)
{
    EventManager* events = EventManager::GetInstance();
    bootCheckpoint("disabling event handling", false);
    events->DisableEventHandling();
    // TODO(regionmanager): flush the disk-LBA metadata cache.
    coutTrace << "DiskManager LoadDiskPack called" << std::endl;
    if (DiskManager::GetInstance()->LoadDiskPack(clearDisk).value != StatusCode::Success) {
        coutTrace << "DiskManager LoadDiskPack failed" << std::endl << "enabling event handling" << std::endl;
        events->EnableEventHandling();
        return false;
    }
    coutTrace << "DiskManager LoadDiskPack passed" << std::endl;
    bootCheckpoint("enabling event handling", false);
    events->EnableEventHandling();
    armAlarm(events, alarmEvent, kLoadAlarmSource);
    armAlarm(events, checkResetButtonEvent, kPinholeAlarmSource);
    DiskPackManager::GetInstance()->doColdStart(clearDisk);
    coutTrace << "Canceling SM boot alarm" << std::endl;
    // Only success means an alarm went: any other answer ends the loop, so
    // that a calendar that fails cannot hold start-up here.
    while (CalServ::GetInstance()->cancelAlarm(kLoadAlarmSource).value == StatusCode::Success) {
    }
    return true;
}

void SystemManager::alarmEvent(EVENT_TYPE, void* context, unsigned long, void*)
{
    auto* system = static_cast<SystemManager*>(context);
    if (!CalServ::GetInstance()->isAlarmExpired(kLoadAlarmSource)) {
        return;
    }
    if (!system->mDiskPackLoaded) {
        reportUnaryAssertion(__FILE__, __LINE__, __func__, "LOAD DISK PACK HAS TAKEN TOO LONG");
        return;
    }
    system->mEventLog->PostEvent("SM::ALARM: PACK LOADED, MUST HAVE BEEN AN EARLIER LOAD FAILURE");
}

void SystemManager::checkResetButtonEvent(EVENT_TYPE, void* context, unsigned long, void*)
{
    auto* system = static_cast<SystemManager*>(context);
    if (!CalServ::GetInstance()->isAlarmExpired(kPinholeAlarmSource) || GetStablePinholeButtonStatus() == 0) {
        return;
    }
    system->mEventLog->PostEvent("SM::Reset button is set after pack loads. It is probably stuck!!");
    if (flashSettingOrZero(FlashConfigData::IgnoreResetButton) == 0) {
        // Refused, the stuck button is found again after the next pack load.
        (void)FlashConfigData::GetInstance()->SetValueUint32(FlashConfigData::IgnoreResetButton, 1);
    }
}

void SystemManager::prepForPackLoad()
{
    HibernateControl(mReadOnlyMode ? zelko::abi::kHibernateSetForROMode : zelko::abi::kHibernateSetAllDirty);
    // TODO(metajournal): J2Manager::LoadDiskPack, result ignored, before any
    // other manager touches metadata.
    // TODO(regionmanager): set the region manager's metadata-write flag.
}

bool SystemManager::LoadDiskPack2()
{
    const bool loaded = secondStageLoadDiskPack2();
    if (!loaded) {
        DiskPackManager::GetInstance()->diskPackLoadStatus(StatusCode::DiskPackNotLoaded);
    }
    return loaded;
}

bool SystemManager::secondStageLoadDiskPack2()
{
    if (mDiskPackLoaded || mReadOnlyPackLoaded) {
        return false;
    }
    coutTrace << "RegionManager LoadDiskPack called" << std::endl;
    const StatusCode regions = static_cast<ManagerBase*>(mRegionManager)->LoadDiskPack();
    if (regions.value != StatusCode::Success) {
        coutTrace << "RegionManager LoadDiskPack failed" << std::endl;
        if (regions.value != StatusCode::RM_NoDisks) {
            return false;
        }
    } else {
        bootCheckpoint("RegionManager LoadDiskPack passed", false);
    }
    // TODO(regionmanager): flush the region metadata cache, checkpoint "RMDT flushed".
    if (!loadStep(mZoneManager, "ZoneManager", "ZoneManager LoadDiskPack passed")) {
        return false;
    }
    flushZoneMetaData(pMetaDataTracker);
    bootCheckpoint("ZMDT flushed", false);
    if (!loadStep(mZone0InfoTable, "Zone0InfoTable", "Zone0InfoTable LoadDiskPack passed")) {
        return false;
    }
    // TODO(system): set mZone0Ready and load the saved state (loadSavedState).
    // TODO(system): the saved state's boot marks, NVRAM and battery checks.
    if (!loadStep(CalServ::GetInstance(), "CalServ", "CalServ LoadDiskPack passed")) {
        return false;
    }
    // The event log counts the boot; the other two write what waits with
    // their next record.
    if (!loadEventLog(mEventLog, true, "EventLogManager", "EventLogManager LoadDiskPack failed") ||
        !loadEventLog(mUserEventLog, false, "UserEventLogManager", "UserEventLogManager LoadDiskPack failed") ||
        !loadEventLog(mDiskLog, false, "DiskLog", "DiskLogManager LoadDiskPack failed")) {
        return false;
    }
    // TODO(diskpack): ErrorPolicy::LoadDiskPack.
    // TODO(zonetable): restore the zone temperature snapshot.
    if (!loadStep(mClusterManager, "ClusterManager", "ClusterManager LoadDiskPack passed")) {
        return false;
    }
    flushHostLbaCache(pHostLbaCacheTracker);
    bootCheckpoint("HLBAT flushed", false);
    if (!loadStep(mCATManager, "CatManager", "CatManager LoadDiskPack passed")) {
        return false;
    }
    // TODO(pagecache): BFCPack<BFCProductionParams>::LoadDiskPack(false).
    // TODO(writejournal): J1Tag::LoadDiskPack and WriteJournal::LoadDiskPack.
    // TODO(zonetable): OnDiskStore::LoadDiskPack.
    // TODO(reclaim): ScavengerTicker::LoadDiskPack.
    // TODO(reclaim): BitmapBlockUpdatesMonitor::LoadDiskPack, then ClusterScavenger::LoadDiskPack.
    // TODO(writejournal): WriteJournal::LoadDiskPack2, the journal's replay.
    // TODO(layout): Defragmenter::LoadDiskPack.
    // TODO(cat): CATMScanner::LoadDiskPack.
    // TODO(hostrequest): TopEnd, CopyManager and Dispatcher LoadDiskPack, results ignored.
    // TODO(system): SystemPolicy::LoadDiskPack.
    // TODO(hostapp): HAManager::LoadDiskPack.
    // TODO(hostrequest): HRManager::LoadDiskPack.
    // TODO(hostapp): every LUN's single-initiator byte to the management cache,
    // checkpoint "HRManager LoadDiskPack passed".
    // TODO(diskpack): DiskUtilizationDaemon::LoadDiskPack.
    mDiskPackLoaded = true;
    DiskPackManager::GetInstance()->diskPackLoadStatus(StatusCode::Success);
    mMountState = RUNNING;
    mBatState = ON;
    // TODO(system): SystemPolicy::DiskSetLoaded beside the load status, and
    // saveState after the states.
    // TODO(system): the "leddimminglevel" setting to the PMU.
    // TODO(system): SystemPolicy::DiskMounted for every present disk's slot.
    // TODO(transport): USBTransport::mediaAccess(true).
    // TODO(metajournal): J2Manager::forceFlush(false).
    // TODO(system): evaluateTieringMode.
    // TODO(layout): LayoutManager::InitiateBackgroundRepair.
    // TODO(pagecache): BFCPack<BFCProductionParams>::ScheduleRebuild.
    // TODO(transport): USBTransport::transportEnable(true) unless nohost or
    // over-temperature halt.
    // TODO(zonetable): restore the zone metadata snapshot when there is one.
    // TODO(debug): DebugClass::extConsistencyCheck.
    // TODO(layout): DataScrubber::LoadDiskPack.
    // TODO(diskmanager): DiskPowerManager::ResumeMonitor and GetDrivesLifeRemaining.
    HibernateControl(zelko::abi::kHibernateFilesCleanUp);
    return true;
}
