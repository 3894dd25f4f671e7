#include "ixo/metajournal/J2Manager.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "ixo/diskmanager/DiskBatch.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2set.h"

namespace {

// The journal's own switches: the per-call flow lines stay off unless a
// developer turns them on, so a busy pack does not drown the console.
Trace j2TraceVrbmFlow("J2Manager", "vrbm", "flow", false);
Trace j2TraceAllError("J2Manager", "error", "flow", true);

using StagedWrites = std::vector<J2set::StagedWrite>;

UINT64 EndOf(const J2set::StagedWrite& write) { return write.lba + write.window.GetLength() / kSectorSize; }

bool Overlap(const J2set::StagedWrite& a, const J2set::StagedWrite& b) { return a.lba < EndOf(b) && b.lba < EndOf(a); }

// Whether every sector `inner` writes, `outer` writes too, on the same disk.
bool Covers(const J2set::StagedWrite& outer, const J2set::StagedWrite& inner)
{
    return outer.slot == inner.slot && outer.lba <= inner.lba && EndOf(inner) <= EndOf(outer);
}

// How far back a new write looks for staged writes it makes pointless: a
// cached window written back again and again in one transaction is found
// among the last few, and the look stays short for long sets.
constexpr size_t kCoveredLookBack = 8;

// Stages `write` after dropping each of the last few staged writes whose
// sectors it writes all again: only its bytes would land there, and no
// write in between can tell (none reads), so the disk is spared the rest.
void StageCovering(StagedWrites& writes, J2set::StagedWrite write)
{
    const size_t from = writes.size() > kCoveredLookBack ? writes.size() - kCoveredLookBack : 0;
    const auto first = writes.begin() + static_cast<std::ptrdiff_t>(from);
    writes.erase(
        std::remove_if(first, writes.end(), [&](const J2set::StagedWrite& staged) { return Covers(write, staged); }),
        writes.end());
    writes.push_back(std::move(write));
}

// One disk's staged writes, by index in staged order, and how many are sent.
struct DiskWrites {
    std::vector<size_t> staged;
    size_t sent = 0;
};

// The disk's next writes that may be in flight together: in staged order,
// up to the first over sectors that one of them writes too, which waits
// for the next round so that the later write lands last.
void TakeRound(const StagedWrites& writes, DiskWrites& disk, std::vector<size_t>& round)
{
    const size_t first = disk.sent;
    while (disk.sent < disk.staged.size()) {
        const J2set::StagedWrite& write = writes[disk.staged[disk.sent]];
        for (size_t k = first; k < disk.sent; ++k) {
            if (Overlap(writes[disk.staged[k]], write)) {
                return;
            }
        }
        round.push_back(disk.staged[disk.sent++]);
    }
}

// Sends the round's writes together and waits once.
void SendRound(StagedWrites& writes, const std::vector<size_t>& round, std::vector<StatusCode>& outcome)
{
    DiskBatch batch;
    for (size_t i : round) {
        (void)batch.Write(writes[i].slot, writes[i].window, writes[i].lba); // the index follows the round's
    }
    const std::vector<StatusCode>& done = batch.Wait();
    for (size_t k = 0; k < round.size(); ++k) {
        outcome[round[k]] = done[k];
    }
}

// The staged writes, the disks side by side and several writes of a disk
// in flight at once: a disk's queue, not this thread, paces its writes.
// The first failure in staged order is the answer; the rest are still
// written.
StatusCode WriteStaged(StagedWrites& writes)
{
    std::vector<StatusCode> outcome(writes.size(), StatusCode::Success);
    DiskWrites bySlot[DiskManager::kSlotCount];
    for (size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].slot < DiskManager::kSlotCount) {
            bySlot[writes[i].slot].staged.push_back(i);
        } else {
            outcome[i] = StatusCode::InternalError;
        }
    }
    for (std::vector<size_t> round;; round.clear()) {
        for (DiskWrites& disk : bySlot) {
            TakeRound(writes, disk, round);
        }
        if (round.empty()) {
            break;
        }
        SendRound(writes, round, outcome);
    }
    for (const StatusCode& status : outcome) {
        if (status.failed()) {
            return status;
        }
    }
    return StatusCode::Success;
}

} // namespace

J2Manager* J2Manager::GetInstance()
{
    // Never destroyed: transactions may still end while the process exits.
    static J2Manager* instance = new J2Manager;
    return instance;
}

J2Manager::J2Manager() : mFlusherWakeSem(vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY)) {}

StatusCode J2Manager::Initialize()
{
    Registered<DiskJournal>::Set(this);
    return StatusCode::Success;
}

void J2Manager::WakeFlusher() { vx::semGive(mFlusherWakeSem); }

StatusCode J2Manager::forceFlush(bool)
{
    const UINT32 slots = mUnflushedSlots.exchange(0);
    if (slots == 0) {
        return StatusCode::Success;
    }
    StatusCode statuses[DiskManager::kSlotCount];
    for (StatusCode& status : statuses) {
        status = StatusCode::Success;
    }
    (void)DiskManager::GetInstance()->FlushSpecificDrives(slots, statuses); // judged by slot below
    StatusCode result = StatusCode::Success;
    for (UINT16 slot = 0; slot < DiskManager::kSlotCount; ++slot) {
        // A disk that left took its cache with it: nothing to flush there.
        if (statuses[slot].failed() && statuses[slot].value != StatusCode::DiskNotPresent) {
            mUnflushedSlots.fetch_or(1U << slot);
            if (!result.failed()) {
                result = statuses[slot];
            }
        }
    }
    return result;
}

void J2Manager::InjectSpillError(UINT16 disk)
{
    mSpillErrorDisk = disk;
    mSpillErrorArmed = true;
}

bool J2Manager::TakeSpillError(UINT16 disk)
{
    return mSpillErrorDisk.load() == disk && mSpillErrorArmed.exchange(false);
}

void J2Manager::allocateSet(IOTracker& iot) const { iot.set = new J2set(iot.getID()); }

void J2Manager::deallocateSet(IOTracker& iot) const
{
    delete iot.set;
    iot.set = nullptr;
}

StatusCode J2Manager::commit(IOTracker& iot)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::commit (IOTracker&): iot& = " << hex(&iot) << ", "
                           << "trans ID = " << HexPrint{iot.getID(), 4} << std::endl;
    if (!isLoaded()) {
        j2TraceAllError << "J2Manager::commit (IOTracker&): "
                        << "IGNORING COMMIT ON UNLOADED PACK (THIS IS A BUG SOMEWHERE)" << std::endl;
        return StatusCode::DiskPackNotLoaded;
    }
    if (iot.set == nullptr) {
        return StatusCode::UnknownTransaction;
    }
    std::vector<J2set::StagedWrite> writes;
    {
        std::lock_guard<std::mutex> hold(iot.set->mWritesLock);
        writes.swap(iot.set->mWrites);
    }
    for (const J2set::StagedWrite& write : writes) {
        if (write.slot < DiskManager::kSlotCount) {
            mUnflushedSlots.fetch_or(1U << write.slot);
        }
    }
    const StatusCode result = WriteStaged(writes);
    iot.lockRelease();
    qvAtomicInc32(&iot.cop->commitCount);
    return result;
}

StatusCode J2Manager::writeData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot)
{
    if (iot.set == nullptr) {
        return StatusCode::UnknownTransaction;
    }
    // An armed injection point fails the write as the disk would.
    if ((iot.mFlags & IOTracker::kInjectedError) != 0) {
        return StatusCode::MediaError;
    }
    {
        std::lock_guard<std::mutex> hold(iot.set->mWritesLock);
        StageCovering(iot.set->mWrites, {slot, DataWindow(window), lba});
    }
    qvAtomicInc32(&iot.cop->writeCount);
    return StatusCode::Success;
}

StatusCode J2Manager::LoadDiskPack()
{
    mCriticalSlots.store(0);
    mLoaded.store(true);
    return StatusCode::Success;
}

StatusCode J2Manager::UnloadDiskPack()
{
    mCriticalSlots.store(0);
    mLoaded.store(false);
    return StatusCode::Success;
}

void J2Manager::hotPlug(unsigned short, int) {}

StatusCode J2Manager::flush(IOTracker& iot)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::flush " << std::endl;
    if (iot.set == nullptr) {
        TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::flush " << std::endl;
        return StatusCode::UnknownTransaction;
    }
    iot.set->mFlags |= J2set::kFlushFlag;
    return StatusCode::Success;
}

StatusCode J2Manager::addClid(IOTracker& iot, void* clid)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::addClid: iot& = " << hex(&iot) << std::endl;
    if (iot.set == nullptr) {
        j2TraceAllError << "J2Manager::addClid: NOT FOUND!" << std::endl;
        return StatusCode::UnknownTransaction;
    }
    iot.set->mClids.add(clid == nullptr ? iot.mClid : clid);
    return StatusCode::Success;
}

StatusCode J2Manager::getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const
{
    // No set records a payload need until writes are staged in it.
    payload = 0;
    if (iot.set == nullptr) {
        TRACE(j2TraceVrbmFlow) << "J2::getMaxPayloadNeeded: transaction " << iot.getID() << " not found" << std::endl;
        return StatusCode::NotFound;
    }
    return StatusCode::Success;
}
