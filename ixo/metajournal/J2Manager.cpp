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

// The journal's partition and ident blocks.

namespace {

// A journal of another version of this format: left as found, and the
// pack load refuses it.
// TODO(metajournal): LoadDiskPack stops the pack load with an assertion.
bool failLoadInvalidJ2 = false;

void postJ2Event(const std::string& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text.c_str());
    }
}

void* j2Partition(const char* caller)
{
    void* base = Registered<NvramPartitions>::Get().GetBuffer(NvramPartitions::J2PARTITIONID);
    if (base == nullptr) {
        j2TraceAllError << caller << "no nvram partition ... can't continue" << std::endl;
    }
    return base;
}

bool journalSignature(UINT32 magic) { return magic == J2signature || magic == J2upgradeSignature; }

bool versionOfThisFormat(UINT32 magic) { return (magic & J2versionMask) == J2versionBits; }

std::string hexText(UINT64 value)
{
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

// The console notes and events of a partition without a journal's
// signature, which is then built afresh.
void reportMissingSignature(UINT32 magic, const void* base)
{
    if (magic == 0) {
        coutTrace << "J2 Signature == 0, array probably started with "
                  << "ClearDisk option" << std::endl;
    }
    std::string missing = "J2::initialize: J2 signature missing initialising NVRAM for " +
                          std::to_string(MAX_NUMBER_OF_DRIVES) + " disks.";
    if (magic == 0 || magic == J2wipedSignature || versionOfThisFormat(magic)) {
        TRACE(j2TraceVrblFlow) << missing << std::endl;
    } else {
        missing += " *** UNKNOWN SIGNATURE ***. j2soft at 0x" + hexText(uintptr_t(base));
        postJ2Event(missing);
        coutTrace << "Unexpected J2 signature - dumping first 512 bytes of "
                  << "J2 NVRAM:" << std::endl;
        hexDump(base, 512, coutTrace);
    }
}

// The memory did not keep what was just written under the journal.
[[noreturn]] void numDisksDidNotHold(j2soft* soft, const J2Manager& j2)
{
    j2TraceAllError << "j2soft->numDisks != MAX_NUMBER_OF_DRIVES!" << std::endl;
    j2TraceAllError << "maxDisks = " << maxDisks << ", MAX_NUMBER_OF_DRIVES = " << MAX_NUMBER_OF_DRIVES
                    << ", j2soft->numDisks = " << soft->numDisks << std::endl;
    constexpr UINT32 kProbe = 0xDEADF00D;
    __atomic_store_n(&soft->magic, kProbe, __ATOMIC_SEQ_CST);
    const UINT32 back = __atomic_load_n(&soft->magic, __ATOMIC_SEQ_CST);
    if (back != kProbe) {
        j2TraceAllError << "DEADFOOD test failed, read back 0x" << hexText(back) << std::endl;
    }
    j2TraceAllError << "64 bytes of NVRAM from j2soft:" << std::endl;
    hexDump(soft, 64, j2TraceAllError);
    j2.nvramCorruptMessage();
    j2TraceAllError << "J2Manager::initialize: "
                    << "PLEASE TAKE THIS UNIT TO THE HARDWARE GROUP AND SEND THE ABOVE "
                    << "OUTPUT TO SUPPORT ASAP" << std::endl;
    IXO_ASSERT("j2soft->numDisks == MAX_NUMBER_OF_DRIVES", false);
    abort(); // an assertion that lets the caller go on still stops here
}

} // namespace

void* J2Manager::allocateIdentBuffer()
{
    void* buffer = aligned_alloc(32, sizeof(J2IdentBlock));
    IXO_ASSERT("identBuffer", buffer != nullptr);
    return buffer;
}

StatusCode J2Manager::corrupt(const std::string& text) const
{
    postJ2Event("J2Manager::initialize: " + text);
    nvramCorruptMessage();
    return StatusCode::J2Corrupt;
}

StatusCode J2Manager::validatePartition() const
{
    const j2soft* soft = mSoftJournal.soft();
    const std::string six = std::to_string(MAX_NUMBER_OF_DRIVES);
    if (soft->numDisks != MAX_NUMBER_OF_DRIVES) {
        return corrupt("j2soft->numDisks != MAX_NUMBER_OF_DRIVES! maxDisks = " + six + ", MAX_DRIVES = " + six +
                       ", j2soft->numDisks = " + std::to_string(soft->numDisks));
    }
    const unsigned long bufferInUse = qvAtomicGet32(const_cast<QV_ATOMIC32*>(&soft->bufferInUse));
    if (bufferInUse >= maxBufs) {
        return corrupt("j2soft->bufferInUse > maxBufs! maxBufs = " + std::to_string(maxBufs) +
                       ", bufferInUse = " + std::to_string(bufferInUse));
    }
    if (!journalSignature(soft->magic)) {
        return corrupt("j2soft->magic = 0x" + hexText(soft->magic) + " is unexpected " +
                       " after journal setup/validation");
    }
    for (unsigned k = 0; k < maxDisks; ++k) {
        const J2diskHeader& dh = mSoftJournal.header(k);
        if (dh.diskNum >= maxDisks || dh.active >= maxBufs) {
            return corrupt("j2soft->diskHeader [" + std::to_string(k) + "].diskNum = " + std::to_string(dh.diskNum) +
                           " should be < " + six);
        }
    }
    // Stored offsets become addresses: only a built partition's are followed.
    if (!mSoftJournal.locationsSound()) {
        return corrupt("journalette locations outside the journal's layout");
    }
    return StatusCode::Success;
}

void J2Manager::buildPartition()
{
    mSoftJournal.buildFresh([&](unsigned d) {
        // TODO(metajournal): nvramQuickTest over journalette 0's payload
        // and control capacity, "J2::Init: NVRAM quick test PASSED on
        // journal " or psramSuspect with its event.
        TRACE(j2TraceVrblFlow) << "J2Manager::initialize: initialised disk " << d << " with journalette at "
                               << hex(mSoftJournal.buffers[0][d].journalette) << ", next at "
                               << hex(mSoftJournal.buffers[0][d].journalette + j2PerDiskSize) << std::endl;
    });
}

StatusCode J2Manager::Initialize()
{
    Registered<DiskJournal>::Set(this);
    TRACE(j2TraceVrblFlow) << ">>>> J2Manager::initialize: " << std::endl;
    if (mInitialized) {
        j2TraceAllError << "J2Manager::initialize: ERROR, called > 1 times!" << std::endl;
        return StatusCode::InitFailed;
    }
    TRACE(j2TraceVrbhFlow) << "J2Manager::initialize: ctrl size = 0x" << hexText(j2CtrlSize) << ", payload size = 0x"
                           << hexText(j2PayloadSize) << ", J2PARTITIONSZ = 0x" << hexText(J2PARTITIONSZ) << std::endl;
    TRACE(j2TraceVrblFlow) << "J2 is in ASYNCHRONOUS I/O MODE" << std::endl;
    void* base = j2Partition("J2Manager::initialize: ");
    if (base == nullptr) {
        return StatusCode::InitFailed;
    }
    mSoftJournal.attach(base);
    j2soft* soft = mSoftJournal.soft();
    soft->numDisks = MAX_NUMBER_OF_DRIVES;
    const UINT32 magic = __atomic_load_n(&soft->magic, __ATOMIC_ACQUIRE);
    if (journalSignature(magic)) {
        TRACE(j2TraceVrblFlow) << "J2Manager::initialize: J2 soft journal signature GOOD! 0x" << hexText(magic)
                               << ", number of disks = " << soft->numDisks << std::endl;
        TRACE(j2TraceVrblFlow) << (magic == J2upgradeSignature
                                       ? "******* J2 IS UPGRADING, CAUSES A REBOOT *******"
                                       : "J2Manager::initialize: CURRENT journal location pointers in use")
                               << std::endl;
        for (unsigned d = 0; d < maxDisks; ++d) {
            if (!journalSignature(mSoftJournal.header(d).magic)) {
                j2TraceAllError << "Invalid dh->magic: " << HexPrint{mSoftJournal.header(d).magic, 2} << std::endl;
            }
        }
    } else {
        reportMissingSignature(magic, base);
        std::string read = "J2::initialize: signature Read from NVRAM: 0x" + hexText(magic) +
                           " signature expected: 0x" + hexText(J2signature);
        if (magic == J2wipedSignature) {
            read += " [CONTROLLED PSRAM WIPE]";
        }
        if (versionOfThisFormat(magic)) {
            postJ2Event("J2::initialize: Invalid J2signature, top bytes match, failing pack load 0x" + hexText(magic));
            failLoadInvalidJ2 = true;
            return StatusCode::Success;
        }
        postJ2Event(read);
        TRACE(j2TraceVrbhFlow) << "J2Manager::initialize: Building NVRAM with ctrl size = 0x" << hexText(j2CtrlSize)
                               << " and payload size = 0x" << hexText(j2PayloadSize) << " and J2PARTITIONSZ size = 0x"
                               << hexText(J2PARTITIONSZ) << std::endl;
        if (soft->numDisks != MAX_NUMBER_OF_DRIVES) {
            mPsramSuspect = true;
            numDisksDidNotHold(soft, *this);
        }
        buildPartition();
    }
    TRACE(j2TraceVrblFlow) << "J2Manager::initialize: j2soft = 0x" << hexText(uintptr_t(base))
                           << " first journalette = 0x" << hexText(mSoftJournal.header(0).location[0].journalette)
                           << std::endl;
    const StatusCode valid = validatePartition();
    if (valid.failed()) {
        return valid;
    }
    mSoftJournal.deriveAddresses();
    // TODO(metajournal): repair the atomic sets a power loss cut between
    // slots, then start the spill monitor, the flusher and the spill threads.
    mInitialized = true;
    TRACE(j2TraceVrblFlow) << "<<<< J2Manager::initialize: " << StatusCode(StatusCode::Success) << std::endl;
    return StatusCode::Success;
}

void J2Manager::wipeJ2()
{
    void* base = j2Partition("J2Manager::wipeJ2: ");
    if (base == nullptr) {
        return;
    }
    mSoftJournal.attach(base);
    mSoftJournal.soft()->numDisks = MAX_NUMBER_OF_DRIVES;
    __atomic_store_n(&mSoftJournal.soft()->magic, J2wipedSignature, __ATOMIC_RELEASE);
}

void J2Manager::nvramCorruptMessage() const
{
    static const char* const kBanner[] = {
        "",
        " _   ___      _______            __  __",
        "| \\ | \\ \\    / /  __ \\     /\\   |  \\/  |",
        "|  \\| |\\ \\  / /| |__) |   /  \\  | \\  / |",
        "| . ` | \\ \\/ / |  _  /   / /\\ \\ | |\\/| |",
        "| |\\  |  \\  /  | | \\ \\  / ____ \\| |  | |",
        "|_| \\_|   \\/   |_|  \\_\\/_/    \\_\\_|  |_|",
        "",
        "",
        "  _____ ____  _____  _____  _    _ _____ _______",
        " / ____/ __ \\|  __ \\|  __ \\| |  | |  __ \\__   __|",
        "| |   | |  | | |__) | |__) | |  | | |__) | | |",
        "| |   | |  | |  _  /|  _  /| |  | |  ___/  | |",
        "| |___| |__| | | \\ \\| | \\ \\| |__| | |      | |",
        " \\_____\\____/|_|  \\_\\_|  \\_\\\\____/|_|      |_|",
        "",
    };
    for (const char* line : kBanner) {
        std::cout << line << '\n';
    }
    std::cout << std::flush;
}
