// The pack's side of a disk added to or removed from a slot, of an expunge
// and of a slot's power cycle: the disk examined before it may be used, a
// new logical disk for an added one (or the slot refused), a departed one's
// container dropped with the records rewritten, and the resync record that
// lets the last disk removed, put back unchanged, be brought up to date
// instead of rebuilt. Everything runs on the event thread; hotPlugLock is
// taken before the zone-table lock and the DIS lock.
#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/diskpack/HotPlugSystem.h"
#include "ixo/diskpack/PackStartSystem.h"
#include "ixo/diskpack/PackStartText.h"
#include "ixo/diskpack/PackSystem.h"
#include "ixo/diskpack/PackZones.h"
#include "ixo/foundation/BoundedCopy.h"
#include "platform/vx/taskLib.h"

namespace {

using ExtendingHold = ExtendingLockObject::ExtendingExclusiveLockInstance;
using Op = DiskPackManager::hotOperation;

constexpr int kUserEventInserted = 200;
constexpr int kUserEventRemoved = 201;
constexpr int kUserEventBadBlocks = 217;
constexpr int kUserEventFailedQualification = 218;
constexpr int kUserEventBayContains = 222;
constexpr int kUserEventCacheDrive = 225;
constexpr int kUserEventDriveFailed = 229;
constexpr UINT16 kNoLd = DIS::maxLogicalDisks;
constexpr const char* kEpmExpungeReason = "DPM: EPM EXPUNGE";

DiskManager& disks() { return *DiskManager::GetInstance(); }

const char* operationName(Op op)
{
    switch (op) {
    case DiskPackManager::ADD:
        return "ADD";
    case DiskPackManager::REMOVE:
        return "REMOVE";
    case DiskPackManager::EXPUNGE:
        return "EXPUNGE";
    default:
        return "POWER_CYCLE";
    }
}

// As a removal's "during ..." names it.
std::string removalName(Op op) { return op == DiskPackManager::POWER_CYCLE ? "POWER CYCLE" : operationName(op); }

std::string slotText(const char* before, UINT16 slot, const char* after = "")
{
    std::ostringstream text;
    text << before << slot << after;
    return text.str();
}

void postSlotUserEvent(int id, UINT16 slot)
{
    const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}};
    postPackUserEvent(id, &args);
}

// The slot's disk cannot be used as it is (insertion, model, cache flush).
void refuseUnsuitable(UINT16 slot, const std::string& text, bool qualification)
{
    postPackEvent(text);
    if (qualification) {
        postSlotUserEvent(kUserEventFailedQualification, slot);
    }
    packStartSystem().DiskUnsuitable(slot);
}

bool allRangesBad(const DIS::LogicalDiskContainer& container)
{
    return (container.flags & DIS::DIS_RANGE_BAD_MASK) == DIS::DIS_RANGE_BAD_MASK;
}

// What discoverDis returned: the record that owns the container, or the
// lone container.
void discard(DIS* found, DIS::LogicalDiskContainer* container)
{
    if (found != nullptr) {
        delete found;
    } else {
        delete container;
    }
}

// Sleeps a tick at a time while `busy` holds: a pack load runs on another
// thread.
template <typename Busy>
void waitWhile(Busy busy)
{
    while (busy()) {
        (void)vx::taskDelay(1);
    }
}

} // namespace

void DiskPackManager::hotPlug(unsigned short slot, hotOperation op)
{
    std::ostringstream text;
    text << "DPM::hotPlug: SlotNumber = " << slot << ", op = " << operationName(op);
    postPackEvent(text.str());
    if (!hotPlugSystem().hotPlugAllowed()) {
        postPackEvent("DPM::hotPlug: SM says no hotplugs allowed!");
        return;
    }
    bool changed = false;
    switch (op) {
    case ADD:
        changed = addDiskInSlot(slot);
        break;
    case REMOVE:
    case POWER_CYCLE:
        changed = removeFromSlot(slot, op);
        break;
    case EXPUNGE:
        changed = takeOutOfPack(slot, op);
        break;
    default:
        postPackEvent("DPM::hotPlug: Unknown hot operation = " + std::to_string(static_cast<int>(op)));
        changed = true;
        break;
    }
    if (changed) {
        checkDisRepair();
        TRACE(dpmTraceVrbmFlow) << "<<<< DPM::hotPlug: " << std::endl;
    }
}

// --- Addition ---

bool DiskPackManager::addDiskInSlot(UINT16 slot)
{
    const DiskMap ready = disks().GetDiskWWNMap();
    if (ready.find(slot) == ready.end()) {
        postPackEvent(slotText("DPM::hotPlug: NO DISK in slot ", slot, "during ADD"));
        return false;
    }
    waitWhile([this] { return mDiskPackLoading; });
    if (!mDiskPackLoaded) {
        // The new disk takes part in the next attempt to load a pack.
        doWarmStart(false, false);
        return false;
    }
    LockObject::ExclusiveLockInstance hotPlugHold(&mHotPlugLock);
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        if (const DIS::LogicalDiskContainer* member = mDis.containerInSlot(slot); member != nullptr) {
            postPackEvent("DPM::hotPlug: LD #" + std::to_string(member->ldNum) + " is ALREADY in slot " +
                          std::to_string(slot));
            // Its removal never reached the pack: what it holds may be stale.
            mLeftLoadedPack |= 1U << member->ldNum;
            return false;
        }
    }
    postSlotUserEvent(kUserEventInserted, slot);
    if (!disks().isDiskInsertedOK(slot)) {
        refuseUnsuitable(slot, slotText("DPM:hotPlug: ERROR: slot #", slot, " DISK INSERT ISSUE"), false);
        return false;
    }
    if (disks().isDiskProhibited(slot)) {
        refuseUnsuitable(slot, slotText("DPM::hotPlug: ERROR: slot #", slot, " is prohibited"), true);
        return false;
    }
    if (!disks().isDiskCacheFlushable(slot)) {
        refuseUnsuitable(slot, slotText("DPM::hotPlug: ERROR: slot #", slot, " FAILS CACHE FLUSH test"), true);
        return false;
    }
    packStartSystem().clearDiskLbaSet(slot);
    DIS::LogicalDiskContainer* container = nullptr;
    DIS* found = discoverDis(slot, container, true);
    if (refusedAddition(slot, *container)) {
        discard(found, container);
        checkDisRepair();
        return false;
    }
    const DiskPackId foundId = found != nullptr ? found->packId : DiskPackId();
    // The container is kept, its record not.
    auto kept = std::make_unique<DIS::LogicalDiskContainer>(*container);
    discard(found, container);
    checkFastResync(slot, *kept, foundId, found != nullptr);
    joinPack(slot, std::move(kept));
    return true;
}

// The refusals of a disk examined: each fails the slot.
bool DiskPackManager::refusedAddition(UINT16 slot, const DIS::LogicalDiskContainer& container)
{
    const DiskIdentifier* identity = disks().GetDiskWWN(slot);
    if (allRangesBad(container)) {
        postPackEvent(slotText("DPM::hotPlug: all DIS ranges on disk in slot ", slot, " are bad, refusing!"));
    } else if ((container.flags & DIS::DIS_HARD_CACHE) != 0 && (container.flags & DIS::DIS_FAST_DISK) == 0) {
        postPackEvent(slotText("DPM::hotPlug: Refusing HDD in hard cache slot ", slot));
    } else if (container.IsExpunged()) {
        postPackEvent(slotText("DPM::hotPlug: Refusing EXPUNGED slot ", slot, " [") +
                      boundedText(container.expungeReason) + "] WWN=>" + packtext::wwnText(identity));
        const uel::EventArgs args = packtext::slotArgs(slot, identity);
        postPackUserEvent(kUserEventDriveFailed, &args);
        // The disk's own records carry the mark now: the policy's may go.
        ErrorPolicy::GetInstance()->blockError(ErrorPolicy::SLOT_EXPUNGE_COMPLETE, StatusCode::Success, slot, 0, 0, 0,
                                               false);
    } else {
        return false;
    }
    diskSystem().DiskFail(slot);
    return true;
}

// Only the last disk removed, back with the loaded pack's id, resyncs.
void DiskPackManager::checkFastResync(UINT16 slot, DIS::LogicalDiskContainer& container, const DiskPackId& found,
                                      bool hasDis)
{
    if ((container.flags & DIS::DIS_HARD_CACHE) != 0) {
        container.fastResync = 0;
        // The disk has no logical disk of this pack yet: the one its record names.
        TRACE(dpmTraceAllInfo) << "DPM::hotPlug: not checking for fast resync on LD "
                               << (hasDis ? container.ldNum : kNoLd) << " bacuse it's a cache disk" << std::endl;
        return;
    }
    const DiskIdentifier* identity = disks().GetDiskWWN(slot);
    if (identity == nullptr || *identity != mLastRemovedWWN) {
        return;
    }
    if (found == mDis.packId) {
        container.fastResync = 1;
        return;
    }
    container.fastResync = 0;
    std::ostringstream text;
    text << "DPM: LD " << mLastRemovedLd << " was last disk removed but has been used elsewhere and now has pack ID "
         << found;
    postPackEvent(text.str());
}

void DiskPackManager::joinPack(UINT16 slot, std::unique_ptr<DIS::LogicalDiskContainer> container)
{
    DIS::LogicalDiskContainer* disk = container.get();
    UINT16 ld = kNoLd;
    bool added = false;
    bool fastResync = false;
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        mDis.flags |= DIS::DIS_UPDATE_GLOBAL;
        added = mDis.addLogicalDisk(container, mDiskPackLoaded, ld).ok();
        if ((disk->flags & DIS::DIS_NEEDS_REPAIR) != 0) {
            mDis.flags |= DIS::DIS_NEEDS_REPAIR;
        }
        fastResync = disk->fastResync != 0;
        const UINT64 capacity = disks().GetDriveCapacity(slot);
        if (!fastResync && (disk->flags & DIS::DIS_FAST_DISK) != 0) {
            TRACE(dpmTraceAllInfo) << "DPM:hotplug: unmapping blocks from 0 to " << (capacity == 0 ? 0 : capacity - 1)
                                   << " on slot " << slot << std::endl;
            const UINT64 last = capacity == 0 ? 0 : capacity - 1;
            (void)disks().unmapBlocks(slot, 0, static_cast<UINT32>(std::min<UINT64>(last, 0xFFFFFFFFu)));
        }
        const DiskIdentifier* identity = disks().GetDiskWWN(slot);
        const uel::EventArgs contains = packtext::capacityArgs(slot, identity, capacity);
        postPackUserEvent(kUserEventBayContains, &contains);
        if ((disk->flags & (DIS::DIS_HARD_CACHE | DIS::DIS_SOFT_CACHE)) != 0) {
            const uel::EventArgs cache = packtext::slotArgs(slot, identity);
            postPackUserEvent(kUserEventCacheDrive, &cache);
        }
    }
    (void)updateDis(nullptr, true); // a copy not written is repaired later
    if (!added) {
        container.reset();
        diskSystem().DiskFail(slot);
        return;
    }
    afterJoining(slot, ld, fastResync);
}

void DiskPackManager::afterJoining(UINT16 slot, UINT16 ld, bool fastResync)
{
    if (ErrorPolicy::GetInstance()->isDiskExpunged(slot)) {
        TRACE(dpmTraceAllError) << "DPM::hotPlug: EPM forces add refusal" << std::endl;
        (void)expungeLogicalDisk(ld, kEpmExpungeReason); // the request only posts
        return;
    }
    if (fastResync) {
        {
            ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
            mResyncAvailable = true;
            mResyncNewLd = ld;
        }
        postPackEvent("DPM: LD " + std::to_string(ld) + " identified as a candidate for fast resync");
    }
    if (!mResyncAvailable) {
        if (mLastRemovedLd != kNoLd) {
            std::ostringstream text;
            text << "DPM: Clearing down LD #" << mLastRemovedLd << " [" << mLastRemovedWWN << "] as fast sync disk";
            postPackEvent(text.str());
        }
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        mLastRemovedWWN.Reset();
        mResyncNewLd = kNoLd;
        mLastRemovedLd = kNoLd;
        mLastFlushTime = 0; // the dump's sign of a stored record
    }
    packSystem().AddDisk(ld, slot);
}

// --- Removal, expunge and power cycle ---

bool DiskPackManager::removeFromSlot(UINT16 slot, hotOperation op)
{
    waitWhile([this] { return mDiskPackLoading && !mLoadPastCommitPoint; });
    if (!mDiskPackLoaded && !mDiskPackLoading) {
        doWarmStart(false, false);
        return false;
    }
    postSlotUserEvent(kUserEventRemoved, slot);
    return takeOutOfPack(slot, op);
}

bool DiskPackManager::takeOutOfPack(UINT16 slot, hotOperation op)
{
    LockObject::ExclusiveLockInstance hotPlugHold(&mHotPlugLock);
    UINT16 ld = kNoLd;
    {
        DisReadHold hold(mDis.globalDISLock);
        const DIS::LogicalDiskContainer* member = mDis.containerInSlot(slot);
        if (member == nullptr) {
            postPackEvent(slotText("DPM::hotplug: disk REMOVED from slot ", slot,
                                   " has no associated LD, probably failed or expunged"));
            diskSystem().RemoveDisk(slot);
            return false;
        }
        ld = member->ldNum;
        postPackEvent("DPM::hotplug: LD #" + std::to_string(ld) + " matches disk in slot " + std::to_string(slot) +
                      " WWN=>" + packtext::wwnText(disks().GetDiskWWN(slot)));
    }
    const std::string removal =
        "DPM::hotplug: DISK REMOVED FROM SLOT " + std::to_string(slot) + " LD #" + std::to_string(ld) + " WAS ";
    if ((mCriticalDiskMap.load() & (1U << ld)) != 0) {
        // The pack cannot live without this disk.
        const std::string text = removal + "CRITICAL, isCritical = TRUE REBOOTING";
        postPackEvent(text);
        TRACE(dpmTraceAllInfo) << text << std::endl;
        packSystem().nonViableDiskPack("DPM");
    }
    TRACE(dpmTraceAllInfo) << removal << "NOT CRITICAL." << std::endl;
    IOTracker iot(IOTracker::WRITE);
    const bool dropped = dropFromRecord(slot, ld, op, iot);
    (void)iot.commit(); // a copy not written is repaired later
    if (!dropped) {
        return false;
    }
    (void)packRegions().RemoveDisk(ld); // a disk the region manager never loaded has nothing to drop
    if (op == EXPUNGE) {
        packSystem().ExpungeDisk(ld, slot);
    } else {
        packSystem().RemoveDisk(ld, slot);
    }
    return true;
}

bool DiskPackManager::dropFromRecord(UINT16 slot, UINT16 ld, hotOperation op, IOTracker& iot)
{
    std::optional<ExtendingHold> zoneTable;
    if (ExtendingLockObject* lock = packZones().ZoneTableLock(); lock != nullptr) {
        zoneTable.emplace(lock, iot);
    }
    ExtendingHold hold(&mDis.globalDISLock, iot);
    mDis.flags |= DIS::DIS_UPDATE_GLOBAL;
    if (mDis.removeDiskInSlot(slot).failed()) {
        postPackEvent(slotText("DPM::hotplug: NO DISK IN SLOT ", slot, " during ") + removalName(op));
        return false;
    }
    mResyncAvailable = false;
    if (const DiskIdentifier* identity = disks().GetDiskWWN(slot); identity != nullptr) {
        mLastRemovedWWN = *identity;
    }
    mLastRemovedLd = ld;
    if (const DiskObject* disk = disks().GetDiskObject(slot); disk != nullptr) {
        mLastFlushTime = static_cast<UINT32>(disk->GetLastFlushTicks());
    }
    updateCriticalDiskMap(iot, true, false, nullptr);
    if (op == POWER_CYCLE) {
        (void)disks().SlotPowerCycleAsync(slot); // the power manager reports its own outcome
    }
    if (mDis.updateDis(nullptr, iot, true, true).failed()) {
        postPackEvent("DPM::hotplug: Error during DIS update");
    }
    return true;
}

// --- Usability of a new disk ---

bool DiskPackManager::isDiskUsable(unsigned short slot)
{
    LockObject::ExclusiveLockInstance hotPlugHold(&mHotPlugLock);
    DisReadHold hold(mDis.globalDISLock);
    if (mDiskPackLoaded || mDiskPackLoading) {
        if (const DIS::LogicalDiskContainer* member = mDis.containerInSlot(slot); member != nullptr) {
            postPackEvent(
                slotText("DPM::isDiskUsable: physical disk #", slot, " is already in the disk pack with ld #") +
                std::to_string(member->ldNum));
            return false;
        }
    }
    packStartSystem().clearDiskLbaSet(slot);
    DIS::LogicalDiskContainer* container = nullptr;
    DIS* found = discoverDis(slot, container, false);
    bool usable = false;
    if (allRangesBad(*container)) {
        postPackEvent(slotText("DPM::isDiskUsable: all DIS ranges on disk in slot ", slot, " are bad, refusing!"));
        postSlotUserEvent(kUserEventBadBlocks, slot);
    } else if (qualifyDiskDestructive(slot, container->disLbaEnd[0]).ok() &&
               qualifyDiskDestructive(slot, container->disLbaEnd[1]).ok()) {
        usable = true;
    } else {
        postPackEvent(slotText("DPM::isDiskUsable: disk in slot #", slot, " fails qualification, refusing"));
        postSlotUserEvent(kUserEventFailedQualification, slot);
    }
    discard(found, container);
    if (!usable) {
        diskSystem().DiskFail(slot);
    }
    return usable;
}

// --- The resync record ---

StatusCode DiskPackManager::getResyncDisk(UINT16& removedLd, UINT16& newLd, UINT32& flushTime, IOTracker& iot) const
{
    DisReadHold hold(mDis.globalDISLock, iot);
    if (!mResyncAvailable) {
        return StatusCode::NoMoreLogicalDisks;
    }
    removedLd = mLastRemovedLd;
    newLd = mResyncNewLd;
    flushTime = mLastFlushTime;
    return StatusCode::Success;
}

void DiskPackManager::resyncDone()
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    mResyncAvailable = false;
}
