// Writing the pack's DIS copies: one logical disk, the whole pack with its
// rollback, the repair of copies whose write failed, and the changes of the
// global part that are written at once (zone-table locations, name).
#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskpack/DisBlocks.h"
#include "ixo/diskpack/DiskPackEvents.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/diskpack/DiskPackTrace.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/metajournal/J2Manager.h"

namespace {

const char* trueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// "0x<pack id>/0x<generation>", as the write messages name the pack.
std::string packText(const DIS& dis)
{
    std::ostringstream text;
    text << dis.packId << "/0x" << std::hex << dis.generation;
    return text.str();
}

using ExtendingHold = ExtendingLockObject::ExtendingExclusiveLockInstance;

// The spill's verdict on the 8-sector block at `lba` of the slot: the
// status of the latest of the reports that is a failed write of the block.
StatusCode spillOutcome(const std::vector<ErrorPolicy::BlockErrorReport>& reports, UINT16 slot, UINT64 lba)
{
    for (auto report = reports.rbegin(); report != reports.rend(); ++report) {
        const bool block =
            report->slot == slot && report->lba < lba + DIS::kDisBlockSectors && lba < report->lba + report->sectors;
        if (report->kind == DiskErrorReporter::HARD_WRITE && block) {
            return report->status;
        }
    }
    return StatusCode::Success;
}

} // namespace

// Copies staged in one journal transaction: they reach the disks together,
// and after a cut the journal's replay writes all of them or none, so a cut
// cannot leave the pack's disks split between two generations. A copy's
// write fails at the spill, where its error is reported, or at its disk's
// cache flush: each copy is judged by the errors reported on its block
// while the batch went out and by its own disk's flush, so that one disk's
// failure fails that disk's copies only.
class DisCopyBatch {
public:
    DisCopyBatch() : mReports(ErrorPolicy::GetInstance()->blockErrorCount()) {}

    // An error injected into the caller's transaction follows the copy's
    // write. The staging's own status.
    StatusCode stage(const void* block, UINT16 slot, UINT32 lba, IOTracker& caller)
    {
        mTracker.mFlags |= caller.mFlags & IOTracker::kInjectedError;
        caller.mFlags &= ~IOTracker::kInjectedError;
        const StatusCode staged =
            packRegions().WriteThroughCache(block, DIS::kDisBlockSectors, slot, lba, true, mTracker);
        mTracker.mFlags &= ~IOTracker::kInjectedError;
        mCopies.push_back({slot, lba, staged});
        return staged;
    }

    // Commits the copies and spills them at once; each copy's outcome then.
    // A disk that vanished under the spill is reported by no block error:
    // the spill drops its slot, and its copies are not on it.
    void write()
    {
        J2Manager& journal = *J2Manager::GetInstance();
        const StatusCode committed = mTracker.commit();
        if (committed.ok()) {
            (void)journal.forceFlush(false); // its failure is judged slot by slot below
        }
        const std::vector<ErrorPolicy::BlockErrorReport> reports =
            ErrorPolicy::GetInstance()->blockErrorsSince(mReports);
        for (Copy& copy : mCopies) {
            if (copy.status.failed()) {
                continue;
            }
            if (committed.failed()) {
                copy.status = committed;
            } else if (journal.slotUnbound(copy.slot)) {
                copy.status = StatusCode::DiskNotPresent;
            } else if (const StatusCode flushed = journal.slotFlushFailure(copy.slot); flushed.failed()) {
                copy.status = flushed;
            } else {
                copy.status = spillOutcome(reports, copy.slot, copy.lba);
            }
        }
    }

    size_t size() const { return mCopies.size(); }
    StatusCode outcome(size_t copy) const { return mCopies[copy].status; }

private:
    struct Copy {
        UINT16 slot;
        UINT32 lba;
        StatusCode status;
    };

    IOTracker mTracker{IOTracker::WRITE};
    const UINT32 mReports;
    std::vector<Copy> mCopies;
};

StatusCode DIS::updateSingleDis(LogicalDiskContainer* container, IOTracker& iot, bool expunge)
{
    IXO_ASSERT("globalDISLock.OwnsLock()", globalDISLock.OwnsLock());
    IXO_ASSERT("globalDISLock.isExclusive()", globalDISLock.isExclusive());
    QV_ASSERT(container != nullptr);
    DisCopyBatch batch;
    const size_t first = stageCopies(*container, iot, batch);
    batch.write();
    return judgeCopies(*container, batch, first, expunge);
}

size_t DIS::stageCopies(LogicalDiskContainer& container, IOTracker& iot, DisCopyBatch& batch)
{
    const size_t first = batch.size();
    ++container.iteration;
    disblock::writeBlock(*this, container, mScratch);
    for (UINT32 range = 0; range < kDisRangeCount; ++range) {
        if ((container.flags & rangeBadBit(range)) != 0) {
            continue;
        }
        GetErrorInjection().ioErrorInject(container.ldNum, iot);
        if (batch.stage(mScratch, container.slot, container.disLba[range], iot).value == StatusCode::DiskNotPresent) {
            break;
        }
    }
    return first;
}

StatusCode DIS::judgeCopies(LogicalDiskContainer& container, const DisCopyBatch& batch, size_t copy, bool expunge)
{
    const UINT16 ld = container.ldNum;
    UINT32 failed = 0;
    // Every range unusable writes nothing: that is a failed write.
    StatusCode last = StatusCode::WriteError;
    for (UINT32 range = 0; range < kDisRangeCount; ++range) {
        if ((container.flags & rangeBadBit(range)) != 0) {
            postPackEvent("DPM::updateSingleDis: DIS range " + std::to_string(range) + " on LD #" + std::to_string(ld) +
                          " in slot " + std::to_string(container.slot) + " BAD ");
            ++failed;
            continue;
        }
        const StatusCode status = batch.outcome(copy++);
        if (status.ok()) {
            continue;
        }
        last = status;
        std::ostringstream text;
        if (status.value == StatusCode::DiskNotPresent) {
            text << "DPM::updateSingleDis: LD #" << std::hex << ld << "(" << packText(*this)
                 << ") DISAPPEARED from slot " << std::dec << container.slot << " with expunge " << trueFalse(expunge);
            postPackEvent(text.str());
            failed += kDisRangeCount - range;
            break;
        }
        text << "DPM::updateSingleDis: Failed to write DIS " << range << " to LD #" << ld << " in slot "
             << container.slot << " because " << status << " expunge is " << trueFalse(expunge);
        postPackEvent(text.str());
        container.flags |= DIS_NEEDS_REPAIR | badCopyBit(range);
        flags |= DIS_NEEDS_REPAIR;
        ++failed;
    }
    return failed < kDisRangeCount ? StatusCode(StatusCode::Success) : last;
}

StatusCode DIS::updateDis(LogicalDiskContainer* container, IOTracker& iot, bool bumpGen, bool lockHeld)
{
    std::optional<ExtendingHold> hold;
    if (lockHeld) {
        IXO_ASSERT("globalDISLock.OwnsLock()", globalDISLock.OwnsLock());
        IXO_ASSERT("globalDISLock.isExclusive()", globalDISLock.isExclusive());
    } else {
        hold.emplace(&globalDISLock, iot);
    }
    if (mLogicalDiskBm == 0) {
        postPackEvent("DIS::updateDis: NO LOGICAL DISKS");
        return StatusCode::DiskNotPresent;
    }
    if (container != nullptr && (flags & DIS_UPDATE_GLOBAL) == 0) {
        return updateOneLogicalDisk(container, iot);
    }
    return updateAllLogicalDisks(iot, bumpGen);
}

StatusCode DIS::updateOneLogicalDisk(LogicalDiskContainer* container, IOTracker& iot)
{
    const auto entered = std::find_if(mLogicalDisk.begin(), mLogicalDisk.end(),
                                      [container](const auto& entry) { return entry.get() == container; });
    std::ostringstream text;
    if (entered == mLogicalDisk.end()) {
        text << "DIS::updateDis: LD container 0x" << std::hex << reinterpret_cast<uintptr_t>(container)
             << " no longer valid";
        postPackEvent(text.str());
        return StatusCode::DiskNotPresent;
    }
    text << "DPM::updateDis: writing " << packText(*this) << " to single LD #" << container->ldNum;
    postPackEvent(text.str());
    return updateSingleDis(container, iot, false);
}

StatusCode DIS::updateAllLogicalDisks(IOTracker& iot, bool bumpGen)
{
    if (bumpGen) {
        ++generation;
    }
    flags &= ~DIS_UPDATE_GLOBAL;
    std::string message = "DPM::updateDis: writing " + packText(*this) + " to LDs #";
    // Every disk's copies in one batch: a generation that reached only
    // some disks before a cut would leave the others out of the pack.
    DisCopyBatch batch;
    std::array<size_t, maxLogicalDisks> first{};
    for (UINT16 ld = 0; ld < maxLogicalDisks; ++ld) {
        if (LogicalDiskContainer* entry = mLogicalDisk[ld].get()) {
            message += std::to_string(ld) + " ";
            first[ld] = stageCopies(*entry, iot, batch);
        }
    }
    batch.write();
    StatusCode status = StatusCode::Success;
    for (UINT16 ld = 0; ld < maxLogicalDisks; ++ld) {
        LogicalDiskContainer* entry = mLogicalDisk[ld].get();
        if (entry == nullptr) {
            continue;
        }
        status = judgeCopies(*entry, batch, first[ld], false);
        if (status.failed() && bumpGen) {
            rollBack(ld, iot, message);
            break;
        }
    }
    postPackEvent(message);
    return status;
}

// A pack-wide write that raised the generation failed on `failedLd`: the
// other disks go back to the old generation, together again, or the unit
// reboots with the pack split.
void DIS::rollBack(UINT16 failedLd, IOTracker& iot, std::string& message)
{
    --generation;
    DisCopyBatch batch;
    std::array<size_t, maxLogicalDisks> first{};
    for (UINT16 ld = 0; ld < maxLogicalDisks; ++ld) {
        LogicalDiskContainer* entry = mLogicalDisk[ld].get();
        if (entry == nullptr || ld == failedLd) {
            continue;
        }
        message += " *** DIS ROLLBACK ***";
        postPackEvent(message);
        postPackEvent("DIS::updateDis: PERFORMING DIS ROLLBACK ON LD #" + std::to_string(ld));
        first[ld] = stageCopies(*entry, iot, batch);
    }
    batch.write();
    for (UINT16 ld = 0; ld < maxLogicalDisks; ++ld) {
        LogicalDiskContainer* entry = mLogicalDisk[ld].get();
        if (entry == nullptr || ld == failedLd) {
            continue;
        }
        if (judgeCopies(*entry, batch, first[ld], false).failed()) {
            postPackEvent("DIS::updateDis: DIS ROLLBACK FAILURE, REBOOTING");
            Registered<DiskSystem>::Get().Reboot("DIS ROLLBACK FAILURE");
        }
    }
    flags |= DIS_REWRITE_ALL;
}

// Rewrites in a transaction of its own and puts the journal on disk, as
// repair does after each change; the caller does not hold the lock.
void DIS::rewriteCommitted(LogicalDiskContainer* container)
{
    IOTracker iot(IOTracker::WRITE);
    (void)updateDis(container, iot, false, false); // a failed copy is marked for the next repair
    (void)iot.commit();
    (void)J2Manager::GetInstance()->forceFlush(false);
}

// Moves each bad copy to the next 4 KiB boundary of its range, or gives
// the range up when it has no room left.
void DIS::relocateBadCopies(LogicalDiskContainer& container)
{
    for (UINT32 range = 0; range < kDisRangeCount; ++range) {
        if ((container.flags & badCopyBit(range)) == 0) {
            continue;
        }
        const UINT32 next = (container.disLba[range] + kDisBlockSectors) & ~(kDisBlockSectors - 1);
        std::ostringstream text;
        if (next + kDisBlockSectors <= container.disLbaEnd[range]) {
            container.disLba[range] = next;
            text << "<<<< DIS::repairDis: relocated DIS " << range << " on LD #" << container.ldNum << " to LBA 0x"
                 << std::hex << next;
        } else {
            container.flags |= rangeBadBit(range);
            text << "DIS::repairDis: MARKING DIS RANGE " << range << " on LD #" << container.ldNum << " BAD!";
        }
        postPackEvent(text.str());
    }
    container.flags &= ~(DIS_NEEDS_REPAIR | DIS_BAD_COPY_MASK);
}

void DIS::repairDis()
{
    DiskPackManager* manager = DiskPackManager::GetInstance();
    (void)globalDISLock.LockExclusive();
    flags &= ~DIS_NEEDS_REPAIR;
    for (UINT16 ld = 0; ld < maxLogicalDisks; ++ld) {
        LogicalDiskContainer* container = mLogicalDisk[ld].get();
        if (container == nullptr || (container->flags & DIS_BAD_COPY_MASK) == 0) {
            continue;
        }
        relocateBadCopies(*container);
        if ((container->flags & DIS_RANGE_BAD_MASK) == DIS_RANGE_BAD_MASK) {
            (void)manager->expungeLogicalDisk(ld, "ALL DIS RANGES BAD"); // only queued
            continue;
        }
        globalDISLock.LockRelease();
        rewriteCommitted(container);
        (void)globalDISLock.LockExclusive();
    }
    const UINT32 noted = flags;
    flags &= ~(DIS_UNDER_REPAIR | DIS_REWRITE_ALL);
    globalDISLock.LockRelease();
    if ((noted & DIS_REWRITE_ALL) != 0) {
        rewriteCommitted(nullptr);
    }
    manager->checkDisRepair();
}

StatusCode DiskPackManager::updateDis(DIS::LogicalDiskContainer* container, bool bumpGen)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = mDis.updateDis(container, iot, bumpGen, false);
    (void)iot.commit();
    return status;
}

void DiskPackManager::checkDisRepair()
{
    ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
    const bool due = (mDis.flags & (DIS::DIS_NEEDS_REPAIR | DIS::DIS_REWRITE_ALL)) != 0;
    if ((mDis.flags & DIS::DIS_UNDER_REPAIR) != 0 || !due) {
        return;
    }
    mDis.flags |= DIS::DIS_UNDER_REPAIR;
    if (!EventManager::GetInstance()->NewEvent(DIS_REPAIR_NEEDED_EVENT, false, 0UL)) {
        // Dropped: the next check posts it again.
        mDis.flags &= ~DIS::DIS_UNDER_REPAIR;
    }
}

StatusCode DiskPackManager::setDiskPackName(const char* name)
{
    std::string previous;
    std::string stored;
    LockObject::ExclusiveLockInstance hotPlugHold(&mHotPlugLock);
    {
        ExtendingLockObject::ExclusiveLockInstance hold(&mDis.globalDISLock);
        if (!mDiskPackLoaded) {
            return StatusCode::DiskPackNotLoaded;
        }
        previous.assign(mDis.name, strnlen(mDis.name, sizeof mDis.name));
        strncpy(mDis.name, name, sizeof mDis.name);
        mDis.name[sizeof mDis.name - 1] = '\0';
        for (char& c : mDis.name) {
            if (c != '\0' && (c < 0x20 || c > 0x7E)) {
                c = '*';
            }
        }
        stored = mDis.name;
        mDis.flags |= DIS::DIS_UPDATE_GLOBAL;
    }
    (void)updateDis(nullptr, true); // a failed copy is marked for repair
    postPackEvent("DPM: Changing diskpack name from [" + previous + "] to [" + stored + "]");
    const uel::EventArgs args{{"PREVIOUS_NAME", previous}, {"NEW_NAME", stored}};
    postPackUserEvent(651, &args);
    return StatusCode::Success;
}
