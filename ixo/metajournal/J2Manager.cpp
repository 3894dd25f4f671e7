#include "ixo/metajournal/J2Manager.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskBatch.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2IdentBlock.h"
#include "ixo/metajournal/J2Traces.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/metajournal/J2subTran.h"
#include "ixo/metajournal/NvramPartitions.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// A commit's writes in staging order.
using StagedWrites = std::vector<J2subTran*>;

bool Overlap(const J2subTran& a, const J2subTran& b) { return a.lba < b.endLba() && b.lba < a.endLba(); }

// Whether every sector `inner` writes, `outer` writes too, on the same disk.
bool Covers(const J2subTran& outer, const J2subTran& inner)
{
    return outer.drive == inner.drive && outer.lba <= inner.lba && inner.endLba() <= outer.endLba();
}

// How far back a write looks for earlier writes it makes pointless: a
// cached window written back again and again in one transaction is found
// among the last few, and the look stays short for long sets.
constexpr size_t kCoveredLookBack = 8;

// Adds `write` after dropping each of the last few writes whose sectors it
// writes all again: only its bytes would land there, and no write in
// between can tell (none reads), so the disk is spared the rest.
void AddCovering(StagedWrites& writes, J2subTran* write)
{
    const size_t from = writes.size() > kCoveredLookBack ? writes.size() - kCoveredLookBack : 0;
    const auto first = writes.begin() + static_cast<std::ptrdiff_t>(from);
    writes.erase(std::remove_if(first, writes.end(), [&](const J2subTran* staged) { return Covers(*write, *staged); }),
                 writes.end());
    writes.push_back(write);
}

// One disk's writes, by index in staged order, and how many are sent.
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
        const J2subTran& write = *writes[disk.staged[disk.sent]];
        for (size_t k = first; k < disk.sent; ++k) {
            if (Overlap(*writes[disk.staged[k]], write)) {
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
        (void)batch.Write(writes[i]->drive, writes[i]->window, writes[i]->lba); // the index follows the round's
    }
    const std::vector<StatusCode>& done = batch.Wait();
    for (size_t k = 0; k < round.size(); ++k) {
        outcome[round[k]] = done[k];
    }
}

StatusCode WriteStaged(StagedWrites& writes)
{
    std::vector<StatusCode> outcome(writes.size(), StatusCode::Success);
    DiskWrites bySlot[DiskManager::kSlotCount];
    for (size_t i = 0; i < writes.size(); ++i) {
        bySlot[writes[i]->drive].staged.push_back(i);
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

// A set that outgrows one journalette could never be committed: callers
// keep their transactions within the limits, and a set past them is a
// broken invariant, reported with the writes that filled the slot.
void CheckSetSize(const J2set& set, const J2need& need, UINT16 slot)
{
    if (need.payload > J2set::j2PayloadSize) {
        j2TraceAllError << "J2Manager::writeData: "
                        << "ATOMIC SET " << std::hex << set.transID << std::dec
                        << " TOO LARGE FOR JOURNAL, needs = " << need.payload << " journal = " << J2set::j2PayloadSize
                        << " slot = " << slot << std::endl;
        unsigned ordinal = 0;
        for (const J2subTran* write = set.first; write != nullptr; write = write->next) {
            if (write->drive == slot) {
                j2TraceAllError << ++ordinal << " LBA = " << write->lba << " length = " << write->window.GetLength()
                                << std::endl;
            }
        }
    }
    IXO_ASSERT_CMP("iot.set->need [dn].payload", need.payload, <=, "j2PayloadSize", J2set::j2PayloadSize);
    IXO_ASSERT_CMP("iot.set->need [dn].ctrl", need.ctrl, <=, "j2CtrlSize", J2set::j2CtrlSize);
}

} // namespace

J2Manager* J2Manager::GetInstance()
{
    // Never destroyed: transactions may still end while the process exits.
    static J2Manager* instance = new J2Manager;
    return instance;
}

J2Manager::J2Manager() : mFlusherWakeSem(vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY)) {}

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
    if (iot.set == nullptr) {
        return;
    }
    // A family that goes without its commit, or after a skipped one, still
    // ends its open set.
    if (iot.set->isOpen()) {
        mOpenSets.close(*iot.set);
    }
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
    // TODO(metajournal): lay the set into the journalettes of its slots
    // atomically, pin and clean the written cache ranges and the set's
    // clids; until then its writes go straight to the disks.
    J2set& set = *iot.set;
    const bool open = set.isOpen();
    J2subTran* const first = set.takeWrites();
    StagedWrites writes;
    for (J2subTran* write = first; write != nullptr; write = write->next) {
        mUnflushedSlots.fetch_or(1U << write->drive);
        AddCovering(writes, write);
    }
    const StatusCode result = WriteStaged(writes);
    deleteWrites(first);
    if (open) {
        mOpenSets.close(set);
    }
    iot.lockRelease();
    qvAtomicInc32(&iot.cop->commitCount);
    return result;
}

StatusCode J2Manager::writeData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::writeData: iot& = " << hex(&iot) << ", "
                           << "trans ID = " << HexPrint{iot.getID(), 4} << std::endl;
    IXO_ASSERT_CMP("iot.getThreadID ()", iot.getThreadID(), ==, "MYTHREADID ()", vx::taskIdSelf());
    if (InLabMode() != 0) {
        IXO_ASSERT_CMP("dw.GetLength()", window.GetLength(), !=, "0", 0ul);
        IXO_ASSERT_CMP("(dw.GetLength() >> (9)) << (9)", (window.GetLength() >> 9) << 9, ==, "dw.GetLength()",
                       window.GetLength());
    }
    IXO_ASSERT_CMP("drive", slot, <, "MAX_NUMBER_OF_DRIVES", J2set::kSlots);
    // TODO(metajournal): assert the journal signature in j2soft->magic, and
    // call rebootIfCritical for a slot whose disk header is not valid.
    if (iot.set == nullptr) {
        return StatusCode::UnknownTransaction;
    }
    // An armed injection point fails the write as the disk would.
    // TODO(metajournal): stage it marked errorInject, for the spill to fail.
    if ((iot.mFlags & IOTracker::kInjectedError) != 0) {
        TRACE(j2TraceErrorInj) << "J2Manager::writeData: "
                               << "active error injection on tran " << hex(iot.mIdWrapper) << std::endl;
        return StatusCode::MediaError;
    }
    qvAtomicInc32(&iot.cop->writeCount);
    J2set& set = *iot.set;
    UINT64 syncPoint = 0;
    if (!set.isOpen() && mOpenSets.open(set, iot.getID(), syncPoint)) {
        TRACE(j2TraceVrblFlow) << "[" << selfThreadName() << "] "
                               << "writeData"
                               << ": set J2_AS_NO_SYNC for id " << iot.getID() << ", syncPoint = " << syncPoint
                               << std::endl;
    }
    // TODO(metajournal): the state dump shows it.
    mLastWriteTick.store(static_cast<UINT32>(vx::tickGet()));
    auto* write = new J2subTran(iot.mClid, lba, slot, window);
    TRACE(j2TraceVrbhFlow) << "J2Manager::writeData: saving: drive = " << slot << ", "
                           << "lba = 0x" << std::hex << lba << std::dec << std::endl;
    CheckSetSize(set, set.addNeed(*write), slot);
    set.append(write);
    // TODO(metajournal): mark the tracker's cached range dirty, once the
    // commit cleans and pins it and the spill lets it go.
    const StatusCode status = StatusCode::Success;
    TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::writeData: StatusCode=" << status.value << std::endl;
    return status;
}

void J2Manager::hotPlug(unsigned short, int) {}

StatusCode J2Manager::flush(IOTracker& iot)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::flush " << std::endl;
    if (iot.set == nullptr) {
        TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::flush " << std::endl;
        return StatusCode::UnknownTransaction;
    }
    iot.set->flags |= J2set::kFlushFlag;
    return StatusCode::Success;
}

StatusCode J2Manager::addClid(IOTracker& iot, void* clid)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::addClid: iot& = " << hex(&iot) << std::endl;
    if (iot.set == nullptr) {
        j2TraceAllError << "J2Manager::addClid: NOT FOUND!" << std::endl;
        return StatusCode::UnknownTransaction;
    }
    // TODO(metajournal): mark the handle's range dirty, once the commit
    // cleans and pins the set's clids.
    iot.set->clids.add(clid == nullptr ? iot.mClid : clid);
    return StatusCode::Success;
}

StatusCode J2Manager::getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const
{
    payload = 0;
    if (iot.set == nullptr) {
        TRACE(j2TraceVrbmFlow) << "J2::getMaxPayloadNeeded: transaction " << std::hex << iot.getID() << std::dec
                               << " not found" << std::endl;
        return StatusCode::NotFound;
    }
    payload = iot.set->maxPayload();
    return StatusCode::Success;
}
