/*
 * Creates the single manager object, routes expunge, repair and slot power events, and moves the
 * pack between loading, loaded and unloaded. After Initialize has registered doDpmEvent, events
 * arrive there and reach the object through GetInstance, because the handler is static. A load
 * passes through startDiskPackLoad and ends in diskPackLoadStatus, which either marks the pack
 * loaded or drops it with UnloadDiskPack. The code here changes the record mDis with its
 * globalDISLock held exclusively, and copies the pack name out under DisReadHold.
 */
#include "ixo/diskpack/DiskPackManager.h"

#include <sstream>

#include "ixo/debug/DebugConsistencyCheck.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/EventManager.h"

namespace {

using PointText = ErrorInjection::PointText;

// The part after the dot names the status the call returns when the point fires: DNP is
// DiskNotPresent, DPNL DiskPackNotLoaded and NE NotExecuted.
constexpr PointText kApiPoints[] = {
    {"updateRMLBA.DNP", "RM LBA change gets a DNP"},
    {"getRMLBA.DNP", "RM LBA retrieval gets a DNP"},
    {"writeData.DNP", "writeData gets a DNP"},
    {"readData.DNP", "readData gets a DNP"},
    {"getCapacity.DNP", "getCapacity gets a DNP"},
    {"deleteLogicalDisk.DNP", "deleteLogicalDisk gets a DNP"},
    {"getTotalDiskList.DNP", "getTotalDiskList gets a DNP"},
    {"getDPMMetaDataLBA.DNP", "getDPMMetaDataLBA gets a DNP"},
    {"flush.DNP", "flush gets a DNP"},
    {"getSlotNum.DNP", "getSlotNum gets a DNP"},
    {"getSlotNum.DPNL", "getSlotNum returns DiskPackNotLoaded"},
    {"getLdNum.DNP", "getLdNum gets a DNP"},
    {"getLdNum.DPNL", "getLdNum returns DiskPackNotLoaded"},
    {"readThroughCache.DNP", "readThroughCache gets a DNP"},
    {"writeThroughCache.DNP", "writeThroughCache gets a DNP"},
    {"getRawDisInfo.DNP", "getRawDisInfo gets a DNP"},
    {"writeDataParallel.NE", "writeDataParallel returns NotExecuted"},
    {"readDataParallel.NE", "readDataParallel returns NotExecuted"},
};

constexpr PointText kIoPoints[] = {
    {"findDisInRange", "Cause a DIS read to fail"},
    {"expungeError", "DIS update during expunge fails"},
};

} // namespace

DiskPackManager* DiskPackManager::GetInstance()
{
    // Never destroyed: I/O may still complete while the process exits.
    static DiskPackManager* instance = new DiskPackManager;
    return instance;
}

DiskPackManager::DiskPackManager()
{
    mErrorInjection.declareAPIInjectionPoints(kApiPoints);
    mErrorInjection.declareIOInjectionPoints(kIoPoints);
}

StatusCode DiskPackManager::Initialize()
{
    // The flag stays set through UnloadDiskPack, so dropping a pack does not permit a second
    // Initialize, which would add the handlers again.
    if (mInitialized) {
        postPackEvent("DPM::initialize: ERROR, called > 1 times!");
        return StatusCode::InitFailed;
    }
    mInitialized = true;
    Registered<DiskPackMembership>::Set(this);
    EventManager* events = EventManager::GetInstance();
    for (EVENT_TYPE event :
         {LOG_DISK_EXPUNGE_EVENT, PHYS_DISK_EXPUNGE_EVENT, DIS_REPAIR_NEEDED_EVENT, QA_INSERT_DRIVE, QA_REMOVE_DRIVE}) {
        (void)events->AddHandlerStart(event, this, doDpmEvent); // the count of handlers is not needed
    }
    return StatusCode::Success;
}

namespace {

// The QA events switch a slot's power: on for QA_INSERT_DRIVE, off for
// QA_REMOVE_DRIVE.
void switchSlotPower(EVENT_TYPE event, unsigned long data)
{
    const bool on = event == QA_INSERT_DRIVE;
    // The slot travels in the low 16 bits of the event data and higher bits are ignored: 0x10002
    // means slot 2.
    const auto slot = static_cast<UINT16>(data & 0xFFFF);
    if (slot >= DiskPackManager::kSlotCount) {
        TRACE(dpmTraceAllError) << "DPM::doDpmEvent: " << (on ? "QA_INSERT_DRIVE" : "QA_REMOVE_DRIVE") << " for slot "
                                << slot << " refused: no such slot" << std::endl;
        return;
    }
    const DiskObject* disk = DiskManager::GetInstance()->GetDiskObject(slot);
    if (SlotPowerSwitch(disk->GetSlot(), on ? 1 : 0) != 0) {
        TRACE(dpmTraceAllError) << (on ? "PowerUpDrive: Power-up command Failed with Error"
                                       : "PowerDownDrive: Power-down command Failed with Error")
                                << std::endl;
        return;
    }
    TRACE(dpmTraceVrbmFlow) << (on ? "QA_INSERT_DRIVE Event Occurred" : "QA_REMOVE_DRIVE Event Occurred") << std::endl;
}

} // namespace

void DiskPackManager::doDpmEvent(EVENT_TYPE event, void*, unsigned long data, void* parameter)
{
    switch (event) {
    case PHYS_DISK_EXPUNGE_EVENT:
    case LOG_DISK_EXPUNGE_EVENT:
        // The parameter must be the ExpungeParams of the poster. The worker frees or reposts it,
        // so it must not be touched after this call.
        GetInstance()->runExpungeEvent(event, static_cast<ExpungeParams*>(parameter));
        break;
    case DIS_REPAIR_NEEDED_EVENT:
        GetInstance()->mDis.repairDis();
        break;
    case QA_INSERT_DRIVE:
    case QA_REMOVE_DRIVE:
        switchSlotPower(event, data);
        break;
    default:
        // Reached by an event without a case above, so an event added to the list in Initialize
        // needs a case here too.
        IXO_ASSERT("event == PHYS_DISK_EXPUNGE_EVENT || event == DIS_REPAIR_NEEDED_EVENT || event == "
                   "LOG_DISK_EXPUNGE_EVENT || event == QA_INSERT_DRIVE || event == QA_REMOVE_DRIVE",
                   false);
    }
    TRACE(dpmTraceVrbmFlow) << "<<<< DPM::doDpmEvent: " << std::endl;
}

void DiskPackManager::diskPackLoadStatus(StatusCode status)
{
    // These three conditions are the state startDiskPackLoad leaves behind, so it must have run
    // since the last load ended.
    IXO_ASSERT("!diskPackLoaded", !mDiskPackLoaded);
    IXO_ASSERT("diskPackLoading", mDiskPackLoading);
    IXO_ASSERT("loadPastCommitPoint", mLoadPastCommitPoint);
    if (status.failed()) {
        std::ostringstream text;
        // The text takes the pack's id and generation now, because UnloadDiskPack resets the
        // record they come from.
        text << "DiskPackManager::diskPackLoadStatus: load failed, clearing down master DIS on 0x" << std::hex
             << mDis.packId.idHigh << mDis.packId.idLow << "/0x" << mDis.generation;
        postPackEvent(text.str());
        (void)UnloadDiskPack(); // always Success
        // Must follow UnloadDiskPack, which sets the reason to NO_SPECIFIC_ERROR. The lock-out
        // below is not cleared by an unload.
        mLoadFailureReason = METADATA_BAD;
        mLoadLockedOut = true;
        return;
    }
    UINT32 oldLayout = DIS::kNewPackLayout;
    {
        // The lock covers only this block. The old layout is kept outside it, so the event and the
        // disk write happen after release.
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        mLoadFailureReason = LOADED;
        oldLayout = mDis.layout;
        if (oldLayout != DIS::kNewPackLayout) {
            mDis.flags |= DIS::DIS_UPDATE_GLOBAL;
            mDis.layout = DIS::kNewPackLayout;
        }
    }
    if (oldLayout != DIS::kNewPackLayout) {
        std::ostringstream text;
        text << "DiskPackManager::diskPackLoadStatus: updating pack layout from " << oldLayout << " to "
             << DIS::kNewPackLayout;
        postPackEvent(text.str());
        (void)updateDis(nullptr, true); // a copy not written is repaired later
    }
    // Loaded is set before loading is cleared, so no step in between makes diskPackLoadedOrLoading
    // answer false.
    mDiskPackLoaded = true;
    mDiskPackLoading = false;
    // Picks up a copy that updateDis could not write: the repair event posted here comes back
    // through doDpmEvent to repairDis.
    checkDisRepair();
    IOTracker iot(IOTracker::READ);
    // The map has been 0, meaning nothing critical, since the unload. This full walk fills it, and
    // reboots the unit if a critical disk is missing.
    updateCriticalDiskMap(iot, false, false, nullptr);
}

// The records handed in are the committed pack's.
void DiskPackManager::startDiskPackLoad()
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    mDiskPackLoaded = false;
    mDiskPackLoading = true;
    mLoadPastCommitPoint = true;
    // A bit left from an earlier pack would make presentContainer hide a disk of this one: with
    // bit 3 set, logical disk 3 would have no container.
    mLeftLoadedPack = 0;
}

StatusCode DiskPackManager::UnloadDiskPack()
{
    mDiskPackLoading = false;
    mLoadPastCommitPoint = false;
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    // The lock held here is a member of mDis, so Reset has to empty the record in place and leave
    // that lock alone.
    mDis.Reset();
    mLeftLoadedPack = 0;
    mCriticalDiskMap.store(0);
    mDiskPackLoaded = false;
    mLoadFailureReason = NO_SPECIFIC_ERROR;
    return StatusCode::Success;
}

StatusCode DiskPackManager::addLogicalDisk(UINT16 slot, bool solidState, UINT16& ld)
{
    auto container = std::make_unique<DIS::LogicalDiskContainer>();
    container->slot = slot;
    container->flags = solidState ? DIS::DIS_FAST_DISK : 0;
    container->PlaceDisRanges(DiskManager::GetInstance()->GetDriveCapacity(slot));
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    // If the record does not take the container, it is freed on return, after the lock is
    // released, since the hold was declared later.
    return mDis.addLogicalDisk(container, mDiskPackLoaded, ld);
}

DIS::LogicalDiskContainer* DiskPackManager::presentContainer(UINT16 ld) const
{
    // A number of 24 or more gets false from leftLoadedPack and is then caught by the assertion in
    // ldContainer.
    return leftLoadedPack(ld) ? nullptr : ldContainer(ld);
}

// Unlike presentContainer, this still returns the container of a disk whose slot saw a hot plug
// while the pack was loaded.
DIS::LogicalDiskContainer* DiskPackManager::ldContainer(UINT16 ld) const
{
    IXO_ASSERT_CMP("ldNo", ld, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    return mDis.container(ld);
}

StatusCode DiskPackManager::getDiskPackName(char* buffer, int size) const
{
    if (!mDiskPackLoaded) {
        return StatusCode::DiskPackNotLoaded;
    }
    DisReadHold hold(mDis.globalDISLock);
    // Copies raw bytes and adds no terminator: with size 8 the caller gets the first 8 bytes, and
    // a name that fills the field ends without a zero.
    memcpy(buffer, mDis.name, std::min<size_t>(static_cast<size_t>(size), sizeof mDis.name));
    return StatusCode::Success;
}

namespace {

// Gives the injection templates a function to name for the record, as GetInstance is for the
// manager.
DIS* packIdentity() { return &DiskPackManager::GetInstance()->GetDis(); }

// The console's error injection and consistency battery reach the manager
// as "dpm", and its pack identity record's points as "dis".
ErrorInjectionModule errorInjectionModule("dpm", apiInterpreter<DiskPackManager::GetInstance>,
                                          ioInterpreter<DiskPackManager::GetInstance>);
ErrorInjectionModule identityInjectionModule("dis", apiInterpreter<packIdentity>, ioInterpreter<packIdentity>);
ConsistencyCheck consistencyCheck("dpm", managerCheck<DiskPackManager::GetInstance>);

} // namespace
