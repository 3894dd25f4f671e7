// Expunge and deletion of disks. An expunged logical disk is marked
// DIS_EXPUNGED with its reason on its own disk, so that the disk is refused
// if it comes back, and leaves the pack as a removed disk does; it stays a
// member, missing, until the zone manager has moved its data off and
// deletes it. The requests only post; the workers run on the event thread,
// where nothing may wait for another event: a delayed expunge waits by a
// deferred event, not by sleeping.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DisReadHold.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/diskpack/PackZones.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BoundedCopy.h"
#include "ixo/foundation/EventManager.h"

namespace {

using ExtendingHold = ExtendingLockObject::ExtendingExclusiveLockInstance;
using Params = DiskPackManager::ExpungeParams;

constexpr UINT32 kDeleteLogicalDiskPoint = 5;
constexpr UINT32 kExpungeErrorPoint = 1;
constexpr int kUserEventDriveFailed = 229;
// The reason of the console's disk wipe, which leaves no mark in the
// error policy.
constexpr const char* kWipeReason = "ixo wipeDisk";

// Takes the 32-byte array by reference, so sizeof gives the array's size and not a pointer's. The
// copy is given 31 bytes and the last byte is set to zero, so a reason of any length ends inside
// the array.
void copyReason(char (&to)[32], const char* reason)
{
    boundedCopy(to, reason, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

// The heap record travels with its event as a bare pointer. postExpunge frees it when the queue
// refuses the event; otherwise runExpungeEvent does once the worker is finished with it.
Params* newParams(UINT16 slot, UINT16 ld, const char* reason)
{
    auto* params = new Params;
    params->slot = slot;
    params->ldNum = ld;
    copyReason(params->reason, reason);
    return params;
}

// A slot without an identity gives an empty string, so the user event still carries its
// SERIAL_NUMBER argument.
std::string trimmedSerial(const DiskIdentifier* identity)
{
    std::string serial = identity != nullptr ? identity->GetSerialNumString() : "";
    // The parameter is unsigned char because isspace is undefined for negative values, which a
    // plain char can hold.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    // base() of the reverse search points just past the last character that is not a space: "AB12
    // " is cut from index 4. An all-blank serial is emptied here, and the next line then finds
    // nothing to erase.
    serial.erase(std::find_if_not(serial.rbegin(), serial.rend(), space).base(), serial.end());
    serial.erase(serial.begin(), std::find_if_not(serial.begin(), serial.end(), space));
    return serial;
}

// The ready slot that holds the disk, or kSlotCount.
UINT16 readySlotOf(const DiskIdentifier& identity)
{
    // Searches by the disk's identity and not by a slot number, since the disk may have been moved
    // while a delayed expunge waited.
    DiskManager* disks = DiskManager::GetInstance();
    for (const auto& [slot, found] : disks->GetDiskWWNMap()) {
        if (found != nullptr && disks->DriveIsReady(slot) && *found == identity) {
            return slot;
        }
    }
    return DiskPackManager::kSlotCount;
}

} // namespace

// --- Requests ---

StatusCode DiskPackManager::expungePhysicalDisk(UINT16 slot, const char* reason)
{
    IXO_ASSERT_CMP("dn", slot, <, "(6)", kSlotCount);
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::expungePhysicalDisk (dn, const char *): dn = " << slot
                            << ", reason=[" << reason << "]" << std::endl;
    // The logical disk number 0 is only a filler: the worker finds the real one from the slot, and
    // expungeRequested compares only the slot of a physical request, so logical disk 0 is not
    // matched by mistake.
    postExpunge(PHYS_DISK_EXPUNGE_EVENT, newParams(slot, 0, reason));
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::expungePhysicalDisk (dn, iot): " << std::endl;
    return StatusCode::Success;
}

StatusCode DiskPackManager::expungeLogicalDisk(UINT16 ld, const char* reason)
{
    IXO_ASSERT_CMP("ldNo", ld, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::expungeLogicalDisk (ld, const char *): LD #" << ld << ", reason=["
                            << reason << "]" << std::endl;
    // Here the slot is the filler, and the request is matched by its logical disk number. No DIS
    // lock is taken on this path, so repairDis can call it while holding that lock.
    postExpunge(LOG_DISK_EXPUNGE_EVENT, newParams(0, ld, reason));
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::expungeLogicalDisk (ld, iot): " << std::endl;
    return StatusCode::Success;
}

// Posts the same event as the plain request. The delay lies in the container's delayedExpunge
// mark: the worker's first pass sees it, clears it and starts the timer, and the second pass
// expunges. An empty slot is refused here, before anything is posted.
StatusCode DiskPackManager::expungePhysicalDiskWithDelay(UINT16 slot, const char* reason)
{
    IXO_ASSERT_CMP("dn", slot, <, "(6)", kSlotCount);
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        DIS::LogicalDiskContainer* container = mDis.containerInSlot(slot);
        if (container == nullptr) {
            return StatusCode::DiskNotPresent;
        }
        container->delayedExpunge = 1;
    }
    postExpunge(PHYS_DISK_EXPUNGE_EVENT, newParams(slot, 0, reason));
    return StatusCode::Success;
}

void DiskPackManager::postExpunge(EVENT_TYPE event, ExpungeParams* params)
{
    {
        std::lock_guard<std::mutex> hold(mExpungesLock);
        // Listed before the event is posted, because the worker may run at once. Listed
        // afterwards, the entry could miss its forgetExpunge and stay behind, pointing to a freed
        // record.
        mPostedExpunges.push_back({event == PHYS_DISK_EXPUNGE_EVENT, params});
    }
    // Once the queue has accepted the event the record belongs to the worker, which may already
    // have freed it, so this path must not touch params again.
    if (EventManager::GetInstance()->NewEvent(event, true, static_cast<void*>(params))) {
        return;
    }
    std::ostringstream text;
    text << "DPM: expunge event " << event << " for slot " << params->slot << " / LD #" << params->ldNum << " ["
         << params->reason << "] DROPPED: event queue full";
    postPackEvent(text.str());
    // The entry goes before the record does: expungeRequested reads through the listed pointers
    // under mExpungesLock and must not find a deleted one.
    forgetExpunge(params);
    delete params;
}

void DiskPackManager::forgetExpunge(const ExpungeParams* params)
{
    std::lock_guard<std::mutex> hold(mExpungesLock);
    // Compares the record's address, not its slot or disk, so a second request for the same disk
    // keeps its own entry.
    std::erase_if(mPostedExpunges, [params](const PostedExpunge& posted) { return posted.params == params; });
}

bool DiskPackManager::expungeRequested(UINT16 ld, const char** reason) const
{
    // Stays kSlotCount when the disk is missing from the pack. Physical requests are asserted to
    // name a lower slot, so none of them matches a missing disk; a logical request still can.
    UINT16 slot = kSlotCount;
    {
        DisReadHold hold(mDis.globalDISLock);
        if (const DIS::LogicalDiskContainer* container = mDis.container(ld); container != nullptr) {
            slot = container->slot;
        }
    }
    // Taken only after the DIS hold has ended. Other paths, such as deferExpunge, take
    // mExpungesLock while holding the DIS lock, so taking the two in the opposite order here could
    // deadlock.
    std::lock_guard<std::mutex> hold(mExpungesLock);
    for (const auto& [physical, params] : mPostedExpunges) {
        // A physical request names its slot; its logical disk is found later.
        if (physical ? params->slot == slot : params->ldNum == ld) {
            if (reason != nullptr) {
                *reason = params->reason;
            }
            return true;
        }
    }
    return false;
}

// --- Workers ---

void DiskPackManager::runExpungeEvent(EVENT_TYPE event, ExpungeParams* params)
{
    // Must come before the worker runs: a deferred expunge lists this same record again, and
    // forgetting it afterwards would remove the new entry.
    forgetExpunge(params);
    if (event == LOG_DISK_EXPUNGE_EVENT) {
        (void)expungeLogicalDisk(*params); // the outcome is in the event log and the pack
        delete params;
        return;
    }
    (void)expungePhysicalDisk(*params); // likewise
    // afterDelay still set means that deferExpunge has handed the record to the timer's event,
    // which brings it back here. On the other ways out it is false and the record ends here.
    if (!params->afterDelay) {
        delete params;
    }
}

StatusCode DiskPackManager::expungePhysicalDisk(ExpungeParams& params)
{
    if (params.afterDelay) {
        // Cleared first, so that runExpungeEvent frees the record however this second pass ends,
        // unless the expunge is deferred once more.
        params.afterDelay = false;
        const UINT16 slot = readySlotOf(params.awaited);
        if (slot == kSlotCount) {
            TRACE(dpmTraceAllError) << "DiskPackManager::expungePhysicalDisk: Can't find " << params.awaited
                                    << " after delay, aborting expunge" << std::endl;
            return StatusCode::DiskNotPresent;
        }
        TRACE(dpmTraceAllInfo) << "DiskPackManager::expungePhysicalDisk: found in slot " << slot
                               << " after delay, looking for LD again" << std::endl;
        // The expunge follows the disk: one that was in slot 2 when the delay began and is now
        // ready in slot 4 is expunged in slot 4.
        params.slot = slot;
    }
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::expungePhysicalDisk: dn #" << params.slot << std::endl;
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        DIS::LogicalDiskContainer* container = mDis.containerInSlot(params.slot);
        if (container == nullptr) {
            TRACE(dpmTraceVrbmFlow) << "DiskPackManager::expungePhysicalDisk: slot " << params.slot
                                    << " contains no valid logical disk" << std::endl;
            return StatusCode::DiskNotPresent;
        }
        TRACE(dpmTraceVrbmFlow) << "DiskPackManager::expungePhysicalDisk: found LD #" << container->ldNum << " in slot "
                                << params.slot << std::endl;
        // The number, not the container pointer, is carried out of this hold. The lock is released
        // before expungeLogicalDisk takes it again, and markExpunged then looks the container up
        // afresh.
        params.ldNum = container->ldNum;
        if (container->delayedExpunge != 0) {
            // Cleared for the look after the delay, which then expunges.
            container->delayedExpunge = 0;
            return deferExpunge(params);
        }
    }
    const StatusCode status = expungeLogicalDisk(params);
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::expungePhysicalDisk: dn #" << params.slot
                            << ", status = " << status << std::endl;
    return status;
}

// Runs under the caller's exclusive DIS hold and only arms a timer, so neither the lock nor the
// event thread is kept for the length of the delay. Success means that the second pass is
// scheduled, not that the disk is expunged.
StatusCode DiskPackManager::deferExpunge(ExpungeParams& params)
{
    const DiskIdentifier* identity = DiskManager::GetInstance()->GetDiskWWN(params.slot);
    if (identity == nullptr) {
        TRACE(dpmTraceAllError) << "DiskPackManager::expungePhysicalDisk: Can't find slot " << params.slot
                                << "'s disk, aborting expunge" << std::endl;
        return StatusCode::DiskNotPresent;
    }
    params.awaited = *identity;
    params.afterDelay = true;
    {
        std::lock_guard<std::mutex> hold(mExpungesLock);
        // Listed again, so that expungeRequested goes on reporting the disk during the wait, and
        // before the timer is armed, as in postExpunge.
        mPostedExpunges.push_back({true, &params});
    }
    if (!EventManager::GetInstance()->NewDeferredEvent(PHYS_DISK_EXPUNGE_EVENT, &params, kExpungeDelaySeconds)) {
        postPackEvent("DPM: delayed expunge of slot " + std::to_string(params.slot) + " DROPPED: no timer");
        forgetExpunge(&params);
        params.afterDelay = false; // the record is freed with its event
        return StatusCode::NotExecuted;
    }
    return StatusCode::Success;
}

// Both kinds of request end here. The order matters: the criticality check comes before any
// change, the mark is written while the disk is still in the pack, and only then is the disk
// flushed and taken out.
StatusCode DiskPackManager::expungeLogicalDisk(ExpungeParams& params)
{
    const UINT16 ld = params.ldNum;
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::expungeLogicalDisk: LD #" << ld << std::endl;
    // One tracker serves the criticality check and the write of the mark; each return below is
    // preceded by its commit.
    IOTracker iot(IOTracker::WRITE);
    // A disk without which data would be lost is never expunged.
    if (packZones().AreDisksCritical(1U << ld, true, true, false, iot, nullptr) != 0) {
        TRACE(dpmTraceAllInfo) << "DiskPackManager::expungeLogicalDisk: expunge DECLINED because ZM indicates LD# "
                               << ld << " is CRITICAL" << std::endl;
        (void)iot.commit(); // nothing was written
        return StatusCode::ExpungeDeclined;
    }
    UINT16 slot = kSlotCount;
    {
        // updateSingleDis asserts that the lock is owned exclusively, so the lookup, the mark and
        // its write share this one hold.
        ExtendingHold hold(&mDis.globalDISLock, iot);
        slot = markExpunged(ld, params.reason, iot);
    }
    (void)iot.commit(); // a copy not written is repaired later
    if (slot == kSlotCount) {
        return StatusCode::DiskNotPresent;
    }
    // The error policy keeps a mark that outlives the disk's records.
    if (strcmp(params.reason, kWipeReason) != 0) {
        ErrorPolicy::GetInstance()->blockError(ErrorPolicy::SLOT_EXPUNGE, StatusCode::Success, slot, 0, 0, 0, false);
    }
    (void)DiskManager::GetInstance()->Flush(slot); // a disk that does not flush is taken out all the same
    // Comes last, because writing the mark and flushing both need the disk still in its slot.
    hotPlug(slot, EXPUNGE);
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::expungeLogicalDisk: LD #" << ld
                            << ", status = " << StatusCode(StatusCode::Success) << std::endl;
    return StatusCode::Success;
}

// The caller holds the DIS lock exclusively. Returns the slot the disk was marked in, or
// kSlotCount when the pack has no container for it, which the caller turns into DiskNotPresent.
UINT16 DiskPackManager::markExpunged(UINT16 ld, const char* reason, IOTracker& iot)
{
    DIS::LogicalDiskContainer* container = ldContainer(ld);
    if (container == nullptr) {
        TRACE(dpmTraceVrblFlow) << "DiskPackManager::expungeLogicalDisk: LD #" << ld << " is no longer in the disk pack"
                                << std::endl;
        return kSlotCount;
    }
    // Flag and reason are set before updateSingleDis, which builds the block from the container as
    // it stands at that moment.
    container->flags |= DIS::DIS_EXPUNGED;
    copyReason(container->expungeReason, reason);
    std::ostringstream text;
    text << "DPM: Expunging LD #" << ld << " in slot " << container->slot << " [" << reason << "]";
    postPackEvent(text.str());
    const uel::EventArgs args{
        {"SLOT_NUMBER", std::to_string(container->slot)},
        {"SERIAL_NUMBER", trimmedSerial(DiskManager::GetInstance()->GetDiskWWN(container->slot))}};
    postPackUserEvent(kUserEventDriveFailed, &args);
    mErrorInjection.ioErrorInject(kExpungeErrorPoint, iot);
    (void)mDis.updateSingleDis(container, iot, true); // the disk leaves the pack either way
    return container->slot;
}

// --- Deletion ---

StatusCode DiskPackManager::deleteLogicalDisk(UINT16 ld, IOTracker& iot, BgSched::BackgroundProcess*)
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DiskPackManager::deleteLogicalDisk: LD #" << ld << std::endl;
    // Tested before anything is changed, so an injected failure leaves the pack's records as they
    // were.
    if (const StatusCode injected = injectedError(kDeleteLogicalDiskPoint, StatusCode::DiskNotPresent);
        injected.failed()) {
        return injected;
    }
    {
        ExtendingHold hold(&mDis.globalDISLock, iot);
        if (!dropLogicalDisk(ld)) {
            return StatusCode::DiskNotPresent;
        }
    }
    // The null container selects a write to the whole pack with a raised generation. updateDis
    // takes the lock itself, hence the block around the drop. If the deleted disk was the last
    // member, it finds no logical disks, writes nothing and returns DiskNotPresent.
    const StatusCode status = mDis.updateDis(nullptr, iot, true, false);
    TRACE(dpmTraceVrbmFlow) << "<<<< DiskPackManager::deleteLogicalDisk:" << std::endl;
    return status;
}

// Changes the records in memory only, under the caller's exclusive hold; the caller writes them
// out afterwards.
bool DiskPackManager::dropLogicalDisk(UINT16 ld)
{
    IXO_ASSERT_CMP("ldNo", ld, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    const UINT32 bit = 1U << ld;
    // Membership is read from the bitmap and not from the container, since a missing disk is still
    // a member without having one. For ld 3 the bit is 0x8, and a map of 0x3F becomes 0x37.
    if ((mDis.logicalDiskBm() & bit) == 0) {
        postPackEvent("DiskPackManager::deleteLogicalDisk: UNKNOWN LOGICAL DISK");
        return false;
    }
    mDis.criticalDiskBm &= ~bit;
    mDis.setLogicalDiskBm(mDis.logicalDiskBm() & ~bit);
    if (const DIS::LogicalDiskContainer* container = mDis.container(ld); container != nullptr) {
        (void)mDis.removeDiskInSlot(container->slot); // the container was just found there
    }
    // Makes the next updateDis write all disks, even if another caller comes first after the lock
    // is released and asks for a single disk.
    mDis.flags |= DIS::DIS_UPDATE_GLOBAL;
    mDeletedDisks.push_back(ld);
    postPackEvent("DPM::deleteLogicalDisk: LD #" + std::to_string(ld) + " DELETED from disk pack");
    return true;
}

std::vector<UINT16> DiskPackManager::deletedLogicalDisks() const
{
    DisReadHold hold(mDis.globalDISLock);
    // The returned vector is copied while the hold is still in place, so the caller can walk it
    // without the lock.
    return mDeletedDisks;
}

// --- Errors in the pack manager's blocks ---

void DiskPackManager::outOfBandError(UINT16 ld, UINT64 lba, DiskErrorReporter::errorType type, StatusCode status)
{
    TRACE(dpmTraceVrbmFlow) << ">>>> DPM::outOfBandError: ldNum = " << ld << " LBA = 0x" << std::hex << lba << std::dec
                            << " type = " << type << " error = " << status << std::endl;
    IXO_ASSERT_CMP("ldNum", ld, <, "maxLogicalDisks", DIS::maxLogicalDisks);
    if (type == DiskErrorReporter::SOFT_READ || type == DiskErrorReporter::SOFT_WRITE) {
        TRACE(dpmTraceVrbmFlow) << "DPM::outOfBandError: ignoring soft error" << std::endl;
        return;
    }
    // Carries the container out of the hold, because the updateDis called below takes the lock
    // itself. Should the disk leave the pack in between, updateOneLogicalDisk no longer finds the
    // pointer in its table and returns DiskNotPresent without using it.
    DIS::LogicalDiskContainer* rewrite = nullptr;
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        DIS::LogicalDiskContainer* container = mDis.container(ld);
        if (container == nullptr) {
            TRACE(dpmTraceAllError) << "DPM::outOfBandError: Logical disk not present" << std::endl;
            return;
        }
        if (status.value == StatusCode::DM_DeviceTimeoutFlush) {
            // The drive may have lost cached writes: its copies again, now.
            TRACE(dpmTraceAllError) << "DPM::outOfBandError: error is flush, writing DIS with no repair, LD# " << ld
                                    << std::endl;
            rewrite = container;
        } else {
            markBadCopy(*container, lba);
        }
    }
    if (rewrite != nullptr) {
        (void)updateDis(rewrite, false); // a copy not written is marked for repair
        return;
    }
    // Called after the hold has ended, as it takes the lock itself. It posts nothing when no
    // repair is due, so an error that matched no copy needs no special case.
    checkDisRepair();
    TRACE(dpmTraceVrbmFlow) << "<<<< DPM::outOfBandError: " << std::endl;
}

void DiskPackManager::markBadCopy(DIS::LogicalDiskContainer& container, UINT64 lba)
{
    for (UINT32 range = 0; range < DIS::kDisRangeCount; ++range) {
        // disLba holds 32-bit addresses, so an LBA of 1 << 32 or more cannot be the start of a
        // copy.
        if (lba < (1ULL << 32) && container.disLba[range] == lba) {
            std::ostringstream text;
            text << "DPM::outOfBandError: bad block LBA 0x" << std::hex << lba << std::dec << " matches DIS in range "
                 << range;
            postPackEvent(text.str());
            // The copy's bit tells repairDis which range to relocate on this disk; the pack-wide
            // flag set next is what makes checkDisRepair post the repair event.
            container.flags |= DIS::DIS_NEEDS_REPAIR | DIS::badCopyBit(range);
            mDis.flags |= DIS::DIS_NEEDS_REPAIR;
            return;
        }
    }
    TRACE(dpmTraceAllWarn) << "DPM::outOfBandError: ignoring error on LBA 0x" << std::hex << lba << std::dec
                           << " because it's not a DIS" << std::endl;
}
