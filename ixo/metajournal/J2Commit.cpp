// Staging into a set and the commit that lays the set into the journal
// partition, with the cached ranges handed over to the journal.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/clidTracker.h"
#include "ixo/metajournal/J2Handles.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Neighbours.h"
#include "ixo/metajournal/J2Traces.h"
#include "ixo/metajournal/J2set.h"
#include "ixo/metajournal/J2subTran.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// A set payload above this share of a journalette is worth a warning: the
// commit holds the soft lock while it copies it.
constexpr UINT32 kLargeSetPayload = 5232306;
constexpr UINT32 kSector = 512;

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

// Copies the window's bytes to `to`, chunk by chunk, straight from its stores.
void CopyWindow(DataWindow& window, UINT8* to)
{
    UINT8* chunk = nullptr;
    unsigned long length = 0;
    // A metadata write is mostly one pane within one block of its store:
    // then its first chunk is the whole window, and walking on to the
    // window's end costs as much again as finding it.
    if (window.NumPanes() == 1) {
        window.Panes().front()->begin(chunk, length);
        if (length == window.GetLength()) {
            memcpy(to, chunk, length);
            return;
        }
    }
    const DataWindow::iterator end = window.end();
    for (DataWindow::iterator it = window.begin(chunk, length); it != end;
         it.GetNext(chunk, length, __FILE__, __LINE__)) {
        memcpy(to, chunk, length);
        to += length;
    }
}

// The journal holds the range from now on: clean in the cache, and pinned
// until the spill has written it, unless its journalette was cleansed. A
// pin is held across the hand-over either way: a handle its owner has let
// go of goes with the journal's last unpin, here when no pin is kept.
void HandOver(void* clid, bool pin)
{
    if (clid == nullptr) {
        return;
    }
    j2Neighbours().PreventEviction(clid);
    j2Neighbours().MarkRangeClean(clid);
    if (!pin) {
        j2Neighbours().AllowEviction(clid);
    }
}

// Holds every handle the set names, once per mention, while its writes
// are handed over. A write that keeps no pin lets go of the hand-over's
// pin at once, and a handle its owner has let go of goes with that
// unpin: without the hold it would go while other writes of the set, or
// its list of extra handles, still name it. Where every write keeps its
// pin (`anyLetGo` false) no handle can go meanwhile, and none is held.
class SetHold {
public:
    SetHold(const J2set& set, bool anyLetGo)
    {
        if (!anyLetGo) {
            return;
        }
        for (const J2subTran* write = set.first; write != nullptr; write = write->next) {
            hold(write->clid);
        }
        clidTracker extra(set.clids);
        while (!extra.empty()) {
            hold(extra.remove());
        }
    }
    ~SetHold()
    {
        for (void* clid : mHeld) {
            j2Neighbours().AllowEviction(clid);
        }
    }
    SetHold(const SetHold&) = delete;
    SetHold& operator=(const SetHold&) = delete;

private:
    void hold(void* clid)
    {
        if (clid != nullptr) {
            j2Neighbours().PreventEviction(clid);
            mHeld.push_back(clid);
        }
    }

    std::vector<void*> mHeld;
};

void StoreMagic(AtomicSet* header, UINT16 value) { __atomic_store_n(&header->magic, value, __ATOMIC_SEQ_CST); }

// Clears the magic and set ID of the header position at `at`: a repair
// reads them after a slot's last entry, and what an older chain left
// there must not pass for a cut set.
void StoreEndMarker(UINT8* at) { memset(at, 0, offsetof(AtomicSet, numTran)); }

} // namespace

void J2Manager::dropStaged(J2set& set)
{
    const SetHold hold(set, true);
    for (J2subTran* write = set.first; write != nullptr; write = write->next) {
        HandOver(write->clid, false);
    }
    while (!set.clids.empty()) {
        HandOver(set.clids.remove(), false);
    }
}

bool J2Manager::slotUnbound(unsigned short slot) const
{
    return mSoftJournal.soft() != nullptr && mSoftJournal.header(slot).valid == 0;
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
    if (iot.set == nullptr) {
        return StatusCode::UnknownTransaction;
    }
    // No spill would ever empty the journalettes of a slot without a disk:
    // its writes fare as unjournalled writes to an empty bay.
    if (slotUnbound(slot)) {
        rebootIfCritical(slot);
        TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::writeData: StatusCode=" << StatusCode::DiskNotPresent << std::endl;
        return StatusCode::DiskNotPresent;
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
    mLastWriteTick.store(static_cast<UINT32>(vx::tickGet()));
    auto* write = new J2subTran(iot.mClid, lba, slot, window);
    TRACE(j2TraceVrbhFlow) << "J2Manager::writeData: saving: drive = " << slot << ", "
                           << "lba = 0x" << std::hex << lba << std::dec << std::endl;
    if ((iot.mFlags & IOTracker::kInjectedError) != 0) {
        write->errorInject = 1;
        TRACE(j2TraceErrorInj) << "J2Manager::writeData: "
                               << "active error injection on tran " << hex(iot.mIdWrapper) << std::endl;
    }
    CheckSetSize(set, set.addNeed(*write), slot);
    set.append(write);
    if (iot.mClid != nullptr) {
        j2Neighbours().MarkRangeDirty(iot.mClid);
    }
    TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::writeData: StatusCode=" << StatusCode::Success << std::endl;
    return StatusCode::Success;
}

StatusCode J2Manager::addClid(IOTracker& iot, void* clid)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::addClid: iot& = " << hex(&iot) << std::endl;
    if (iot.set == nullptr) {
        j2TraceAllError << "J2Manager::addClid: NOT FOUND!" << std::endl;
        return StatusCode::UnknownTransaction;
    }
    void* const handle = clid == nullptr ? iot.mClid : clid;
    if (handle != nullptr) {
        j2Neighbours().MarkRangeDirty(handle);
    }
    iot.set->clids.add(handle);
    return StatusCode::Success;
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
    qvAtomicInc32(&iot.cop->commitCount);
    if (systemReadOnlyMode()) {
        // The staged writes go with the set.
        iot.lockRelease();
        return StatusCode::Success;
    }
    mLastCommitTick.store(static_cast<UINT32>(vx::tickGet()));
    IXO_ASSERT("iot.set != __null", iot.set != nullptr);
    StatusCode result = StatusCode::Success;
    if (iot.set->isOpen()) {
        result = commit(iot.set);
    } else {
        j2TraceAllWarn << "J2Manager::commit (IOTracker &): commit on READ_ONLY tracker " << hex(&iot) << ", "
                       << "trans ID = " << HexPrint{iot.getID(), 4} << std::endl;
    }
    // Only now are the set's entries valid in the journal.
    iot.lockRelease();
    if ((iot.set->flags & J2set::kFlushFlag) != 0) {
        (void)forceFlush(false); // its disk flush is reported by the flush's own traces
    }
    TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::commit (IOTracker&)" << std::endl;
    return result;
}

bool J2Manager::spillIfShort(const J2set& set, unsigned slot)
{
    const J2need& need = set.need[slot];
    const J2SoftJournal::Space& free = mSoftJournal.space[slot];
    const bool ctrlShort = free.ctrl < need.ctrl;
    if (!ctrlShort && free.payload >= need.payload) {
        return false;
    }
    const char* const what = ctrlShort ? "control" : "payload";
    TRACE(j2TraceVrbmFlow) << "J2Manager::commit (J2set *)" << (ctrlShort ? "" : ": ") << "spilling soft J2 because of "
                           << (ctrlShort ? need.ctrl : need.payload) << " bytes of " << what << " space in journalette "
                           << slot << ", payload space = " << free.payload << ", ctrl space = " << free.ctrl
                           << std::endl;
    stats.maxControlUsage = std::max(stats.maxControlUsage, j2CtrlSize - free.ctrl);
    stats.maxPayloadUsage = std::max(stats.maxPayloadUsage, j2PayloadSize - free.payload);
    ++stats.spillsOnDemand;
    if (ctrlShort) {
        ++stats.spillsOnDemandCtrl;
        IXO_ASSERT_CMP("set->need [i].ctrl", need.ctrl, <=, "j2CtrlSize", j2CtrlSize);
    } else {
        ++stats.spillsOnDemandPayload;
        IXO_ASSERT_CMP("set->need [i].payload", need.payload, <=, "j2PayloadSize", j2PayloadSize);
    }
    softSpill(false);
    if (mSoftJournal.header(slot).valid == 0) {
        // The swap resets only bound slots: this one will never have room.
        const std::string reason = std::string("J2: no ") + (ctrlShort ? "ctrl" : "payload") +
                                   " space and disk missing from slot " + std::to_string(slot);
        baseHooks().reboot(reason.c_str());
        IXO_ASSERT(ctrlShort ? "RETURNED FROM REBOOT [1] IN J2!" : "RETURNED FROM REBOOT [2] IN J2!", false);
    }
    return true;
}

J2subTran* J2Manager::layRecords(J2set& set, UINT16 (&records)[maxDisks])
{
    J2subTran* const laid = set.takeWrites();
    for (J2subTran* write = laid; write != nullptr; write = write->next) {
        const UINT16 d = write->drive;
        IXO_ASSERT_CMP("drive", d, <, "MAX_NUMBER_OF_DRIVES", maxDisks);
        TRACE(j2TraceVrbhFlow) << "J2Manager::commit (J2set *): writing: drive = " << d << ", "
                               << "lba = 0x" << std::hex << write->lba << ", clid = 0x"
                               << reinterpret_cast<uintptr_t>(write->clid) << std::dec << std::endl;
        J2SoftJournal::Load& load = mSoftJournal.load[d];
        auto* record = reinterpret_cast<J2Transaction*>(load.ctrl + sizeof(AtomicSet)) + records[d];
        IXO_ASSERT("tmpTran inside the control area",
                   reinterpret_cast<UINT8*>(record + 1) <= mSoftJournal.location[d].journalette + j2CtrlSize);
        const unsigned long length = write->window.GetLength();
        record->lba.set(write->lba);
        record->numSecs = static_cast<UINT16>(length / kSector);
        if (InLabMode() != 0 && record->numSecs == 0) {
            coutTrace << "commit"
                      << ": 0-sector transaction " << hex(write) << "; clid " << hex(write->clid) << "; drive " << d
                      << "; lba " << write->lba << "; next " << hex(write->next) << "; window length " << length
                      << "; window " << hex(&write->window) << std::endl;
            IXO_ASSERT_CMP("tmpTran->numSecs", record->numSecs, !=, "0", 0);
        }
        IXO_ASSERT("!(tmpTran->numSecs & 0x8000)", length / kSector <= J2Transaction::kSectorsMask &&
                                                       (record->numSecs & J2Transaction::kErrorInject) == 0);
        if (write->errorInject == 1) {
            TRACE(j2TraceErrorInj) << "J2Manager::commit: "
                                   << "active error inject at LBA = 0x" << std::hex << write->lba << std::dec
                                   << std::endl;
            record->numSecs |= J2Transaction::kErrorInject;
        }
        record->payload = static_cast<UINT16>((load.payload - mSoftJournal.location[d].journalette) / kSector);
        CopyWindow(write->window, load.payload);
        load.payload += length;
        // The spill lets go of the pin through the record's handle.
        record->clid.set(handOverWrite(*write, d) ? j2handles::put(write->clid) : 0);
        ++records[d];
    }
    return laid;
}

bool J2Manager::activeCleansed()
{
    for (unsigned slot = 0; slot < maxDisks; ++slot) {
        const UINT32 buffer = qvAtomicGet32(&mSoftJournal.header(slot).active);
        if (buffer < maxBufs && qvAtomicGet32(&mSoftJournal.journaletteCleansed[buffer][slot]) != 0) {
            return true;
        }
    }
    return false;
}

bool J2Manager::handOverWrite(const J2subTran& write, UINT16 slot)
{
    const UINT32 buffer = qvAtomicGet32(&mSoftJournal.header(slot).active);
    IXO_ASSERT_CMP("buffer", buffer, <, "2", maxBufs);
    if (qvAtomicGet32(&mSoftJournal.journaletteCleansed[buffer][slot]) != 0) {
        TRACE(j2TraceVrbmFlow) << "J2Manager::commit: did not prevent eviction of CTO " << hex(write.clid)
                               << " for drive " << slot << " buffer " << buffer << " with cleansed journalette"
                               << std::endl;
        HandOver(write.clid, false);
        return false;
    }
    if (mSoftJournal.header(slot).valid == 0) {
        TRACE(j2TraceVrbmFlow) << "J2Manager::commit: preventing eviction on CTO " << hex(write.clid) << " for drive "
                               << slot << " buffer " << buffer << " with invalid journal disk header"
                               << ":" << std::endl;
    }
    HandOver(write.clid, true);
    return write.clid != nullptr;
}

void J2Manager::layHeaders(J2set& set, const UINT16 (&records)[maxDisks], AtomicSet* (&headers)[maxDisks])
{
    for (unsigned i = 0; i < maxDisks; ++i) {
        if (records[i] == 0) {
            continue;
        }
        J2SoftJournal::Load& load = mSoftJournal.load[i];
        auto* header = reinterpret_cast<AtomicSet*>(load.ctrl);
        headers[i] = header;
        header->numTran = records[i];
        header->setID.set(set.transID);
        load.ctrl += sizeof(AtomicSet) + sizeof(J2Transaction) * records[i];
        StoreEndMarker(load.ctrl);
        UINT32 extra = 0;
        if (!set.clids.empty()) {
            auto* tracker = new clidTracker;
            while (!set.clids.empty()) {
                void* const handle = set.clids.remove();
                HandOver(handle, true);
                tracker->add(handle);
            }
            extra = j2handles::put(tracker);
        }
        header->extraClids.set(extra);
        qvAtomicSet32(&mSoftJournal.header(i).clean[qvAtomicGet32(&mSoftJournal.header(i).active)], 0);
        mSoftJournal.space[i].ctrl -= set.need[i].ctrl;
        mSoftJournal.space[i].payload -= set.need[i].payload;
    }
}

StatusCode J2Manager::commit(J2set* set)
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::commit (J2set *): set = " << hex(set) << ", " << std::endl;
    {
        // A thread the system did not create (a host's, in a test) has no
        // priority of its own to raise.
        std::optional<CodePathPriority> priority;
        if (ThreadPriority::GetInstance()->HasRecord(vx::taskIdSelf())) {
            priority.emplace(118);
        }
        J2subTran* const laid = publish(*set);
        // Freeing the writes and their windows needs no lock: others may
        // commit meanwhile.
        deleteWrites(laid);
        closeCommitted(*set);
    }
    TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::commit (J2set *): " << std::endl;
    return StatusCode::Success;
}

J2subTran* J2Manager::publish(J2set& set)
{
    lJ2Soft.LockExclusive();
    mActivity.store(true);
    for (unsigned slot = 0; slot < maxDisks;) {
        stats.maxSetControl = std::max(stats.maxSetControl, set.need[slot].ctrl);
        stats.maxSetPayload = std::max(stats.maxSetPayload, set.need[slot].payload);
        if (set.need[slot].payload > kLargeSetPayload) {
            j2TraceAllInfo << "[" << selfThreadName() << "] "
                           << "!!! ATOMIC SET > 60% OF JOURNAL "
                           << "set payload = " << set.need[slot].payload << ", max space = " << j2PayloadSize << "!!!"
                           << std::endl;
        }
        slot = spillIfShort(set, slot) ? 0 : slot + 1;
    }
    UINT16 records[maxDisks] = {};
    AtomicSet* headers[maxDisks] = {};
    // Let go of after the soft lock, when there is anything to let go of.
    const SetHold hold(set, activeCleansed());
    J2subTran* const laid = layRecords(set, records);
    layHeaders(set, records, headers);
    // Everything above reaches the memory before the first magic, and
    // each magic before the next: a cut leaves a set whole on the lower
    // slots, for the start-up repair to complete.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    for (AtomicSet* header : headers) {
        if (header != nullptr) {
            StoreMagic(header, J2recordMagic);
            __atomic_thread_fence(__ATOMIC_SEQ_CST);
        }
    }
    lJ2Soft.LockRelease();
    return laid;
}

void J2Manager::closeCommitted(const J2set& set)
{
    if (mOpenSets.syncCount() != 0 && (set.flags & J2set::J2_AS_NO_SYNC) == 0) {
        if (set.transID <= mOpenSets.syncPoint()) {
            TRACE(j2TraceVrbmFlow) << "[" << selfThreadName() << "] "
                                   << "J2Manager::commit (J2set *):found a sync I/O, id = 0x" << std::hex << set.transID
                                   << std::dec << std::endl;
        } else {
            TRACE(j2TraceVrbmFlow) << "[" << selfThreadName() << "] "
                                   << "J2Manager::commit (J2set *):found a non-sync I/O, id = " << set.transID
                                   << "; syncPoint=" << mOpenSets.syncPoint() << "; flags = " << unsigned(set.flags)
                                   << std::endl;
        }
    }
    if (mOpenSets.close(set)) {
        syncDone();
    }
}
