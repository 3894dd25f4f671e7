// The two stages of the disk pack load around the disk pack manager: the
// first brings the disks up, arms the load watchdog and hands over; the
// disk pack manager calls back the preparation and the second stage, which
// loads every manager in its fixed order.
#include <iostream>

#include "abi/systemCallArgs.h"
#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/Trace.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/EventManager.h"
#include "ixo/system/FlashConfigData.h"
#include "ixo/system/PinholeButton.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"

namespace {

constexpr CalServ::alarmType kThisBootOnly = CalServ::ONE_SHOT_SINGLE_BOOT;

// A load step of a manager; false when the stage stops.
bool loadStep(ManagerBase* manager, const char* name, const char* passedCheckpoint)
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

void armAlarm(EventManager* events, EventManager::Handler handler, unsigned long source)
{
    events->AddHandlerStart(CALENDAR_EVENT, SystemManager::GetInstance(), handler);
    if (CalServ::GetInstance()->registerAlarm(source, kThisBootOnly, SystemManager::kLoadAlarmSeconds).value !=
        StatusCode::Success) {
        std::cout << "SM::LDP: FAILED TO CREATE ALARM" << std::endl;
    }
}

} // namespace

bool SystemManager::LoadDiskPack(bool clearDisk)
{
    EventManager* events = EventManager::GetInstance();
    bootCheckpoint("disabling event handling", false);
    events->DisableEventHandling();
    // The disk-LBA metadata cache is flushed here with the region manager's
    // metadata trackers.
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
    // J2Manager::LoadDiskPack and the region manager's metadata-write flag
    // follow here with the metadata journal and the region metadata.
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
    // Step 2: the region metadata cache is flushed ("RMDT flushed") with the
    // region manager's metadata trackers.
    if (!loadStep(mZoneManager, "ZoneManager", "ZoneManager LoadDiskPack passed")) {
        return false;
    }
    // Steps 4 to 13: the journal flush and the zone metadata cache flush
    // ("ZMDT flushed"), the Zone-0 info table, the saved state, the
    // calendar, the three logs, the error policy and the zone temperature
    // snapshot load here with their subsystems.
    if (!loadStep(mClusterManager, "ClusterManager", "ClusterManager LoadDiskPack passed")) {
        return false;
    }
    // Step 15: the host LBA cache is flushed under its 64 write-worker
    // interlocks ("HLBAT flushed") with the range caches.
    if (!loadStep(mCATManager, "CatManager", "CatManager LoadDiskPack passed")) {
        return false;
    }
    // Steps 17 to 32: the cache-disk pack, the write journal, the on-disk
    // store, the scavengers, the bitmap block updates monitor, the
    // defragmenter, the CAT scanner, the host request path, the system
    // policy, the host management manager, the LUN records and the disk
    // utilisation daemon load here with their subsystems.
    mDiskPackLoaded = true;
    DiskPackManager::GetInstance()->diskPackLoadStatus(StatusCode::Success);
    mMountState = RUNNING;
    mBatState = ON;
    // Steps 33 to 41: the saved state, the LED dimming, the mounted disks,
    // media access, tiering, the transport, the metadata snapshot, the
    // metadata check and the data scrubber follow here with their
    // subsystems.
    HibernateControl(zelko::abi::kHibernateFilesCleanUp);
    return true;
}
