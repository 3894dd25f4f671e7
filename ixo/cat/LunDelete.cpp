/*
 * Deletes a LUN in two stages. The caller's thread moves the LUN's zone list and bitmap out of the
 * system table into a delete slot kept in zone 0, and a background thread later reclaims the
 * clusters and gives back the zones. deleteLun runs the first stage and wakes the thread, which
 * takes the pending slots through cleanupLun one by one. A slot stays pending until freeSlot
 * clears it, so interrupted work is found again by a later scan or load. The control header is
 * shared by both threads under eLunDelCtrlLock, while mCommand and the semaphore carry requests to
 * the background thread.
 */
#include "ixo/cat/LunDelete.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "ixo/cat/CATMScanner.h"
#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/CRC32.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/layout/Defragmenter.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0Links.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr size_t kAlignment = 32;
// Window and run lengths are held in 32 bits, so one search covers at most this many sectors and a
// larger LUN is walked in several windows.
constexpr UINT32 kSearchWindow = 0xFFFFFFF0u;
constexpr UINT32 kStepClusters = CATLookupTable::kMaxReclaimClusters;
constexpr UINT32 kStepsPerYield = 10;
constexpr int kThreadPriority = 251;
constexpr int kThreadStack = 204800;
constexpr int kUserEventDeleted = 500;
constexpr int kUserEventReclaimed = 501;

// Returns null when the allocation fails, and callers check for that. The size is rounded up
// because aligned_alloc wants a multiple of the alignment: 100 bytes become 128.
UINT8* alignedZeroed(UINT32 bytes)
{
    auto* buffer =
        static_cast<UINT8*>(std::aligned_alloc(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment));
    if (buffer != nullptr) {
        std::memset(buffer, 0, bytes);
    }
    return buffer;
}

// Memory from aligned_alloc has to go back through free; the default deleter of unique_ptr would
// use delete[] on it.
struct FreeBuffer {
    void operator()(UINT8* buffer) const { std::free(buffer); }
};
using Buffer = std::unique_ptr<UINT8[], FreeBuffer>;

// A byte count in its human form.
struct Size {
    UINT64 bytes;
};
std::ostream& operator<<(std::ostream& os, const Size& size) { return SizeDumper(size.bytes).dump(os, 2); }

std::ostream& errorLine(const char* file, unsigned line) { return cltErrorLine(CLTTraceErrorFlow, file, line); }

// Without a user event log the event is skipped silently, so a delete never depends on the log
// being there.
void postUserEvent(int id, UINT32 lun)
{
    if (UserEventLogManager* log = systemEventLogs().userEventLog) {
        const uel::EventArgs args{{"LUN_NUMBER", std::to_string(lun)}};
        (void)log->PostEvent(id, &args); // the event log reports its own failures
    }
}

CATLookupTable& systemTable() { return CATManager::GetInstance()->GetCATLookupTable(); }

int lunDelThreadEntry(void*)
{
    LunDelete::GetInstance()->lunDelThreadEntry();
    return 0;
}

// The pauses of a delete, lifted in the reverse order when it ends.
class DeletePauses {
public:
    DeletePauses()
    {
        // The three background activities are stopped before the table is touched. The last two
        // calls hand back the process to resume later; a null result means there is nothing to
        // resume.
        catNeighbours().StopScavenger();
        mDefragmenter = Defragmenter::GetInstance()->AbortAndPauseDefragmenter();
        mScanner = CATMScanner::GetInstance()->AbortAndPauseCATMScanner();
    }
    ~DeletePauses()
    {
        if (mScanner != nullptr) {
            BgSched::GetInstance()->resume(mScanner);
        }
        if (mDefragmenter != nullptr) {
            BgSched::GetInstance()->resume(mDefragmenter);
        }
        catNeighbours().ResumeScavenger();
    }
    // A copy would resume the same processes a second time when it is destroyed.
    DeletePauses(const DeletePauses&) = delete;
    DeletePauses& operator=(const DeletePauses&) = delete;

private:
    BgSched::BackgroundProcess* mDefragmenter = nullptr;
    BgSched::BackgroundProcess* mScanner = nullptr;
};

// Holds the control lock exclusively for a scope, so early returns release it too. The lock object
// is kept by reference and has to outlive the guard.
class CtrlLock {
public:
    explicit CtrlLock(ExtendingLockObject& lock) : mLock(lock) { (void)mLock.LockExclusive(); }
    ~CtrlLock() { mLock.LockRelease(); }
    CtrlLock(const CtrlLock&) = delete;
    CtrlLock& operator=(const CtrlLock&) = delete;

private:
    ExtendingLockObject& mLock;
};

} // namespace

// ---- the private table ----

LunDelete::CLT::CLT()
{
    TRACE(CLTTraceAllInfo) << "[" << selfThreadName() << "] "
                           << "LunDelete::CLT:ChunksPerZone upon entry: " << CATLookupTable::chunksPerZone << std::endl;
    // The geometry of the private table is taken from this shared value, so it must be set before
    // a table can be made.
    QV_ASSERT(CATLookupTable::chunksPerZone != 0);
    (void)Initialize(kZone0Index, kZone0Name);
    pClusterManager = ClusterManager::GetInstance();
    pMetaDataTracker = zone0Links().MetaDataCache();
    // The table holds a single LUN, at index 0. The count and the geometry are set before the
    // allocation below, which is given no sizes of its own.
    maxLuns = 1;
    SetGeometry(CATLookupTable::chunksPerZone);
    // The header is written to only when the allocation succeeded. A failure is not reported from
    // here; readCltData asserts that the buffer is large enough before it reads into it.
    if (AllocateCATZoneInfoData().ok()) {
        Header().maxLuns = 1;
    }
    TRACE(CLTTraceAllInfo) << "[" << selfThreadName() << "] "
                           << "CLT"
                           << " allocated " << HexPrint{catZoneInfoDataSize, 2} << " bytes for CAT zone info header at "
                           << HexPrint{reinterpret_cast<uintptr_t>(catZoneInfoData), 2} << std::endl;
}

LunDelete::CLT::~CLT() { FreeCATZoneInfoData(); }

// ---- the diagnostic context ----

LunDelete::LUNCleanupContext::LUNCleanupContext(UINT32 lun, UINT64 maxLba, UINT64 at, UINT32 inSlot, UINT32 sectors,
                                                UINT64 reclaimed)
    : oldLun(lun), maxLBA(maxLba), lba(at), slot(inSlot), length(sectors), totalReclaimed(reclaimed)
{
    // From here on the diagnostics handler can reach this object and print, through
    // DisplayContext, how far the cleanup had come. The instances live on the stack around a
    // single search or reclaim step.
    CATLookupTable::CLTDiagnosticsHandler.RegisterContext(this);
}

void LunDelete::LUNCleanupContext::DisplayContext(std::ostream& os)
{
    os << "LunDelete::cleanupLun () context" << std::endl;
    os << "current delete slot = " << slot << ", oldLun = " << oldLun << ", totalReclaimed = " << totalReclaimed << " ("
       << Size{totalReclaimed * SystemDrivePackInfo.mClusterSize} << ")" << std::endl;
    // The last LBA counts from zero, so one is added before the conversion to bytes: a maximum LBA
    // of 2047 stands for 2048 sectors.
    os << "maxLBA = " << HexPrint{maxLBA, 2} << " (" << Size{(maxLBA + 1) * SECTOR_SIZE} << ")"
       << ", LBA = " << HexPrint{lba, 2} << " (" << Size{(lba + 1) * SECTOR_SIZE} << ")"
       << ", length = " << length << std::endl;
    os << std::endl;
}

// ---- life cycle ----

LunDelete::LunDelete() : eLunDelCtrlLock("eLunDelCtrlLock", 2) {}

LunDelete* LunDelete::GetInstance()
{
    // Never destroyed: the background scheduler may still ask while the process exits.
    static LunDelete* instance = new LunDelete;
    return instance;
}

void LunDelete::LoadDiskPack()
{
    UnloadDiskPack(); // a second load starts afresh
    mCtrl = reinterpret_cast<ControlHeader*>(alignedZeroed(SECTOR_SIZE));
    QV_ASSERT(mCtrl != nullptr);
    // The semaphore starts full, so the first take returns at once. That does no harm, because the
    // thread acts on mCommand and treats the semaphore just as a reason to look at it again.
    mSemaphore = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    // An earlier unload leaves CommandExit behind. It is replaced before the thread is created,
    // since the new thread would otherwise end straight away.
    mCommand = CommandWait;
    if (vxworks_thread_create_custom(&mThread, "LUNDelete", reinterpret_cast<FUNCPTR>(::lunDelThreadEntry), 0,
                                     kThreadPriority, kThreadStack) != 0) {
        errorLine(__FILE__, __LINE__) << "LunDel::init: CAN'T CREATE CLUSTER RECOVERY THREAD (errno "
                                      << HexPrint{static_cast<UINT64>(errno), 2} << ")" << std::endl;
        // Zero marks that there is no thread. The pack still counts as loaded: deletes can be
        // queued and stay pending, and UnloadDiskPack skips the wait for the thread.
        mThread = 0;
    }
    // Set before the header is read, because readHeaderData and the functions it calls assert it.
    mLoaded = true;
    readHeaderData();
    // Deletes left pending by an earlier run are in the header just read, so the thread is asked
    // for a scan without waiting for a new delete.
    wake(CommandScan);
}

void LunDelete::UnloadDiskPack()
{
    // The control header exists exactly between load and unload, so a null pointer means there is
    // nothing to take down.
    if (mCtrl == nullptr) {
        return;
    }
    {
        // A delete under way wakes the thread before it is told to exit, never after.
        CtrlLock hold(eLunDelCtrlLock);
        mCommand = CommandExit;
        mLoaded = false;
    }
    (void)vx::semGive(mSemaphore);
    if (mThread != 0) {
        const int quarter = std::max(1, cached_sysclk_rate_get() / 4);
        // The thread suspends itself as its last act, and only then is it deleted, so it is not
        // torn down while holding a lock or using the semaphore or mCtrl. The control lock is not
        // held during this wait, as the thread may need it on its way out. The poll runs about
        // four times a second, with a delay of at least one tick.
        while (!vx::taskIsSuspended(mThread)) {
            (void)vx::taskDelay(quarter);
        }
        (void)vx::taskDelete(mThread);
        mThread = 0;
    }
    (void)vx::semDelete(mSemaphore);
    // The semaphore and the header go last, after the thread that uses them is gone.
    mSemaphore = nullptr;
    std::free(mCtrl);
    mCtrl = nullptr;
}

void LunDelete::wake(Command command)
{
    // The command is stored before the semaphore is given, so the woken thread finds it. The
    // semaphore is binary: several wakes may merge into one, which suffices because a single scan
    // visits all pending slots.
    mCommand = command;
    (void)vx::semGive(mSemaphore);
}

// ---- the header and the slot payloads ----

StatusCode LunDelete::writeSectors(const void* data, UINT32 sectors, UINT32 offset, IOTracker& iot) const
{
    ZoneMetaDataTracker* cache = zone0Links().MetaDataCache();
    // Offsets are counted in bytes from the start of the zone 0 entry, while lengths are given in
    // sectors.
    return cache->WriteThroughCache(data, sectors, mEntry.zone, mEntry.startOffset + offset, iot);
}

StatusCode LunDelete::readSectors(void* data, UINT32 sectors, UINT32 offset) const
{
    IOTracker iot(IOTracker::READ);
    ZoneMetaDataTracker* cache = zone0Links().MetaDataCache();
    return cache->ReadThroughCache(data, sectors, mEntry.zone, mEntry.startOffset + offset, iot);
}

// Writes on the caller's tracker and does not commit, which lets detach put the header into the
// same transaction as the system table. Callers hold the control lock.
StatusCode LunDelete::writeHeaderData(IOTracker& iot)
{
    QV_ASSERT(mLoaded);
    InitCRC();
    // The checksum is computed with its own field at zero. readHeaderData does the same, and the
    // two values could not match otherwise.
    ctrl().CRC = 0;
    ctrl().CRC = GetCRC(mCtrl, kDefinedBytes);
    const StatusCode status = writeSectors(mCtrl, 1, 0, iot);
    if (status.failed()) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:writeHeaderData: can't write metadata header, " << status
                                      << std::endl;
    }
    return status;
}

StatusCode LunDelete::writeHeaderInTransaction(const char* failure)
{
    IOTracker iot(IOTracker::WRITE);
    StatusCode status = writeHeaderData(iot);
    if (status.failed()) {
        errorLine(__FILE__, __LINE__) << failure << status << std::endl;
    }
    const StatusCode committed = iot.commit();
    // An error from the write is returned in preference to one from the commit, since it came
    // first.
    return status.failed() ? status : committed;
}

StatusCode LunDelete::writeCltData(UINT32 slot, const UINT8* data, IOTracker& iot) const
{
    QV_ASSERT(slot < MAX_DEL_LUNS);
    // The header takes the first sector and the payloads follow back to back. With a payload of
    // 4096 bytes, slot 2 starts 8192 bytes behind the header sector. The caller's buffer must hold
    // the full mCltDataLength bytes, not just the part in use.
    const StatusCode status =
        writeSectors(data, mCltDataLength / SECTOR_SIZE, SECTOR_SIZE + slot * mCltDataLength, iot);
    if (status.failed()) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:writeCltData: can't write slot payload, " << status << std::endl;
    }
    return status;
}

StatusCode LunDelete::writeCltData(UINT32 slot, const UINT8* data) const
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = writeCltData(slot, data, iot);
    const StatusCode committed = iot.commit();
    return status.failed() ? status : committed;
}

// Makes a new zone 0 entry with room for the header and all payloads, and starts with an empty
// header, so slots recorded in an earlier header are forgotten. Callers hold the control lock.
StatusCode LunDelete::createZone0()
{
    QV_ASSERT(mLoaded);
    mEntryLength = SECTOR_SIZE + MAX_DEL_LUNS * mCltDataLength;
    IOTracker iot(IOTracker::WRITE);
    mEntry = *Zone0InfoTable::GetInstance().CreateEntry(kZone0Index, kZone0Version, mEntryLength, kZone0Name, iot);
    // The header in memory is filled in even when no entry could be made. This is what lets
    // readHeaderData's closing assertion on cltDataLength hold after a failed creation.
    std::memset(mCtrl, 0, SECTOR_SIZE);
    ctrl().version = kZone0Version;
    ctrl().numPending = 0;
    ctrl().cltDataLength = mCltDataLength;
    const StatusCode status = mEntry.length != 0 ? writeHeaderData(iot) : StatusCode(StatusCode::OutOfSpace);
    (void)iot.commit(); // the entry stands with or without its header; a later load re-creates it
    return status;
}

void LunDelete::readHeaderData()
{
    QV_ASSERT(mLoaded);
    // The slot payload: one LUN's share of the system table's zone-info data.
    mCltDataLength = systemTable().catZoneInfoLunSize;
    CtrlLock hold(eLunDelCtrlLock);
    mEntry = *Zone0InfoTable::GetInstance().GetEntry(kZone0Index);
    // A length of zero means that there is no entry yet, and a different signature means that the
    // entry holds something else. In both cases nothing is read and a new area is made.
    if (mEntry.length == 0 || std::memcmp(mEntry.userSignature, kZone0Name, CATLookupTable::kSignatureBytes) != 0) {
        if (createZone0().failed()) {
            errorLine(__FILE__, __LINE__) << "Lun-Del:readHeaderData: can't create zone0 user area!" << std::endl;
        }
    } else if (readSectors(mCtrl, 1, 0).failed()) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:readHeaderData: can't read zone0 user area!" << std::endl;
        if (createZone0().failed()) {
            errorLine(__FILE__, __LINE__) << "Lun-Del:readHeaderData: can't re-create zone0 user area!" << std::endl;
        }
    }
    // The stored checksum is put aside before its field is zeroed and computed anew. A header that
    // createZone0 has just written passes through the same check as one read from disk.
    const UINT32 stored = ctrl().CRC;
    InitCRC();
    ctrl().CRC = 0;
    ctrl().CRC = GetCRC(mCtrl, kDefinedBytes);
    // The payload length is part of the test because slot offsets are derived from it: with a
    // different length, slot 1 and the slots after it would be looked for in the wrong place.
    const bool accepted = ctrl().version == kZone0Version && stored == ctrl().CRC && mEntry.version == kZone0Version &&
                          ctrl().cltDataLength == mCltDataLength;
    if (!accepted) {
        errorLine(__FILE__, __LINE__) << (ctrl().cltDataLength != mCltDataLength
                                              ? "Lun-Del:readHeaderData: metadata migration, re-creating. "
                                              : "Lun-Del:readHeaderData: metadata problem, re-creating. ")
                                      << "version read = " << ctrl().version << " version supported = " << kZone0Version
                                      << std::endl;
        IOTracker iot(IOTracker::WRITE);
        if (Zone0InfoTable::GetInstance().EraseEntry(kZone0Index, iot).failed()) {
            errorLine(__FILE__, __LINE__) << "Lun-Del:readHeaderData: can't erase broken zone0 user area!" << std::endl;
        }
        (void)iot.commit(); // a failed erase is reported; the creation below tries again
        if (createZone0().failed()) {
            errorLine(__FILE__, __LINE__) << "Lun-Del:readHeaderData: can't re-create zone0 user area!" << std::endl;
        }
    }
    errorLine(__FILE__, __LINE__) << "Lun-Del:readHeaderData: Done creating the new zone0" << std::endl;
    QV_ASSERT(ctrl().cltDataLength == mCltDataLength);
}

// Fills the private table from a pending slot, so that the table's own search and reclaim
// functions work on the deleted LUN as index 0. On failure the slot is left as it was.
StatusCode LunDelete::readCltData(UINT32 slot, CLT& clt)
{
    QV_ASSERT(slot < MAX_DEL_LUNS);
    CtrlLock hold(eLunDelCtrlLock);
    if (ctrl().numPending == 0) {
        QV_ASSERT(!InLabMode());
        errorLine(__FILE__, __LINE__) << "Lun-del: readCltData: ALL slots empty!" << std::endl;
        return StatusCode::InternalError;
    }
    if (ctrl().pending[slot] == 0) {
        QV_ASSERT(!InLabMode());
        errorLine(__FILE__, __LINE__) << "Lun-del: readCltData: slot " << slot << " EMPTY!" << std::endl;
        return StatusCode::InternalError;
    }
    const UINT32 slotOffset = SECTOR_SIZE + slot * mCltDataLength;
    IXO_ASSERT("slotOffset % SECTOR_SIZE == 0", slotOffset % SECTOR_SIZE == 0);
    // The payload goes in one sector behind the start of the buffer, so the buffer must hold that
    // sector as well as the payload.
    QV_ASSERT(SECTOR_SIZE + mCltDataLength <= clt.catZoneInfoDataSize);
    UINT8* destination = clt.catZoneInfoData + SECTOR_SIZE;
    TRACE(CLTTraceAllInfo) << "[" << selfThreadName() << "] "
                           << "readCltData"
                           << " reading into buffer at offset " << HexPrint{reinterpret_cast<uintptr_t>(destination), 2}
                           << " for " << HexPrint{mCltDataLength, 2} << " bytes" << std::endl;
    if (const StatusCode status = readSectors(destination, mCltDataLength / SECTOR_SIZE, slotOffset); status.failed()) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:readCltData: can't read slot payload, " << status << std::endl;
        return status;
    }
    clt.Header().lunInfo[0] = ctrl().lunInfo[slot];
    clt.Header().maxLbaHigh[0] = ctrl().maxLbaHigh[slot];
    // The address limit lies 128 sectors beyond the LUN's last LBA. With a last LBA of 999,
    // reclaimClusters walks up to and including LBA 1127.
    clt.MaxAddressableLba[0] = ctrl().MaxLba(slot) + 128;
    clt.diskPackLoaded = true;
    return StatusCode::Success;
}

// ---- queries ----

bool LunDelete::deletesPending() const
{
    CtrlLock hold(eLunDelCtrlLock);
    return mLoaded && mCtrl != nullptr && ctrl().numPending != 0;
}

// Finds the first pending slot at or after the given one. When it returns false after searching,
// slot has been moved to MAX_DEL_LUNS and must not be used as an index.
bool LunDelete::nextPendingSlot(UINT32 from, UINT32& slot) const
{
    CtrlLock hold(eLunDelCtrlLock);
    if (mCtrl == nullptr || ctrl().numPending == 0) {
        return false;
    }
    for (slot = from; slot < MAX_DEL_LUNS; ++slot) {
        if (ctrl().pending[slot] != 0) {
            return true;
        }
    }
    QV_ASSERT(from != 0); // numPending counts slots in use
    return false;
}

bool LunDelete::getSlotToCleanup(UINT32& slot) const { return nextPendingSlot(0, slot); }

LunDelete::ControlHeader LunDelete::Header() const
{
    CtrlLock hold(eLunDelCtrlLock);
    // The caller gets a copy made under the lock, or a zeroed header when no pack is loaded, and
    // so never holds a pointer into memory that an unload frees.
    ControlHeader copy{};
    if (mCtrl != nullptr) {
        copy = ctrl();
    }
    return copy;
}

void LunDelete::Dump(std::ostream& os, bool) const
{
    CtrlLock hold(eLunDelCtrlLock);
    if (!mLoaded) {
        os << "NOT INITIALISED, NO STATE" << std::endl;
        return;
    }
    os << "version = " << ctrl().version << ", numPending = " << ctrl().numPending
       << ", cltDataLength = " << ctrl().cltDataLength << std::endl;
    if (ctrl().numPending == 0) {
        return;
    }
    os << std::endl;
    for (UINT32 i = 0; i < MAX_DEL_LUNS; ++i) {
        if (ctrl().pending[i] == 0) {
            os << "delete slot " << i << " not in use" << std::endl;
            continue;
        }
        const UINT64 maxLba = ctrl().MaxLba(i);
        os << "delete slot " << i << " is in use recovering from LUN #" << ctrl().lunInfo[i].lunNumber << " [ "
           << Size{(maxLba + 1) * SECTOR_SIZE} << " (0x" << std::hex << maxLba << std::dec << " / " << maxLba
           << " sectors) ]" << std::endl;
    }
}

void LunDelete::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    // A reset clears the timings and prints nothing.
    if (reset) {
        mScavengeTimes.Reset();
        return;
    }
    os << "LunDelete scavenge loop timings: " << std::endl;
    mScavengeTimes.Dump(os, !summary, 2);
}

// ---- deleteLun ----

StatusCode LunDelete::deleteLun(UINT32 lun, UINT16 uniqueId)
{
    // Both limits are checked before the LUN number is used as an index into the table's arrays.
    if (lun >= catNeighbours().MaxLuns() || lun >= CATLookupTable::MAX_LUNS) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:deleteLun: attempt to delete LUN > max, LUN = " << lun << std::endl;
        return StatusCode::InvalidLun;
    }
    // The pauses are declared before the lock. Destructors run in reverse order, so the lock is
    // released first and the background work resumes afterwards.
    DeletePauses pauses;
    CtrlLock hold(eLunDelCtrlLock);
    return queueLun(lun, uniqueId);
}

StatusCode LunDelete::checkLunToDelete(CATLookupTable& table, UINT32 lun, UINT16 uniqueId)
{
    const CATZoneInfoHeader& header = table.Header();
    // A zone count of zero marks an unused LUN. detach sets it to zero, so a second delete of the
    // same LUN is refused here.
    if (header.lunInfo[lun].numberOfZones == 0) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:deleteLun: LUN " << lun << " is not in use!" << std::endl;
        return StatusCode::InvalidLun;
    }
    // The identifier ties the request to one particular use of the LUN number: a request carrying
    // the identifier of an earlier LUN does not delete the one that has the number now.
    if (header.identifier[lun] != uniqueId) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:deleteLun: LUN " << lun
                                      << " ident mismatch, CLT = " << header.identifier[lun] << " del = " << uniqueId
                                      << std::endl;
        return StatusCode::LunIdMismatch;
    }
    return StatusCode::Success;
}

void LunDelete::dropHostCache(UINT32 lun)
{
    CacheRangeTracker* cache = catNeighbours().HostLbaCache();
    if (cache == nullptr) {
        return;
    }
    const UINT64 clusterSectors = UINT64{1} << SystemDrivePackInfo.mClusterSectorBits;
    // The range starts at LBA 0 and its length wraps around to 2^64 minus one cluster, the largest
    // whole number of clusters that fits. With 7 sector bits a cluster has 128 sectors and the
    // length is 0xFFFFFFFFFFFFFF80.
    RangeInterlockRange range{lun, 0, 0 - clusterSectors};
    cache->LockWriteWorkerInterlock(range);
    cache->ClearSet(lun);
    cache->UnlockWriteWorkerInterlock(range);
}

// Runs with the control lock held, which keeps the chosen slot free and the pack loaded until
// detach is done.
StatusCode LunDelete::queueLun(UINT32 lun, UINT16 uniqueId)
{
    if (!mLoaded) {
        return StatusCode::InternalError;
    }
    if (ctrl().numPending == MAX_DEL_LUNS) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:deleteLun: max deletes already in progress, " << ctrl().numPending
                                      << ", LUN " << lun << " refused" << std::endl;
        return StatusCode::NoMoreLuns;
    }
    UINT32 slot = 0;
    // The loop needs no bound, because the test above shows that at least one slot is free. With
    // the pending marks 1, 0, 1 it stops at slot 1.
    while (ctrl().pending[slot] != 0) {
        ++slot;
    }
    CATLookupTable& table = systemTable();
    // A refused delete keeps the LUN's cached host data: the checks come first.
    {
        ReentrantLockObject::LockInstance clt(&table.rCLTLock);
        if (const StatusCode refused = checkLunToDelete(table, lun, uniqueId); refused.failed()) {
            return refused;
        }
    }
    dropHostCache(lun);
    ReentrantLockObject::LockInstance clt(&table.rCLTLock);
    // The table lock was released while the cache was dropped, so the LUN may have changed in
    // between. The checks are repeated under the lock that is then held through detach.
    if (const StatusCode refused = checkLunToDelete(table, lun, uniqueId); refused.failed()) {
        return refused;
    }
    // The buffer has the full payload size and starts zeroed, so whatever lies behind the list and
    // the bitmap is written as zeros.
    Buffer saved(alignedZeroed(mCltDataLength));
    if (saved == nullptr) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:deleteLun: can't allocate buffer for delete" << std::endl;
        return StatusCode::OutOfSpace;
    }
    return detach(table, lun, uniqueId, slot, saved.get());
}

// Moves the LUN from the system table to the delete slot. It needs both the control lock and the
// table lock, as it changes both headers.
StatusCode LunDelete::detach(CATLookupTable& table, UINT32 lun, UINT16 uniqueId, UINT32 slot, UINT8* saved)
{
    const UINT32 listBytes = table.maxCATZones * 4;
    // The list has four bytes per zone and the bitmap one bit per chunk. With 512 zones of 64
    // chunks that makes 2048 + 4096 = 6144 bytes, copied in one piece because the bitmap follows
    // the list in memory.
    const UINT32 bitmapBytes = table.chunksPerZone * table.maxCATZones / 8;
    std::memcpy(saved, table.zoneLists[lun], listBytes + bitmapBytes);
    // The payload is written and committed before anything else changes. If this fails the LUN is
    // untouched, and the slot is not yet marked pending, so nobody reads what was written.
    if (const StatusCode status = writeCltData(slot, saved); status.failed()) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:deleteLun: failed to save CLT data, aborting!" << std::endl;
        return status;
    }
    CATZoneInfoHeader& header = table.Header();
    const CATLunInfo record = header.lunInfo[lun];
    const UINT32 maxLbaHigh = header.maxLbaHigh[lun];
    ctrl().lunInfo[slot] = record;
    ctrl().maxLbaHigh[slot] = maxLbaHigh;
    // The flags must start clear: a kClustersReclaimed bit carried over here would make cleanupLun
    // skip the reclaim.
    ctrl().lunInfo[slot].flags = 0;
    header.lunInfo[lun].numberOfZones = 0;
    std::memset(table.zoneLists[lun], 0, listBytes + bitmapBytes);
    header.SetMaxLba(lun, 0);
    ctrl().pending[slot] = 1;
    ++ctrl().numPending;

    // The system table's header, the emptied zone list and the delete header share one tracker and
    // are committed together, so that the LUN's zones are recorded either in the table or in a
    // pending slot.
    IOTracker iot(IOTracker::WRITE);
    // Rounded up to whole sectors: with 512-byte sectors, a list of 2100 bytes takes 5.
    const UINT32 listSectors = (listBytes + SECTOR_SIZE - 1) / SECTOR_SIZE;
    const char* failure = nullptr;
    StatusCode status = table.WriteCATZoneHeaderData(iot);
    if (status.failed()) {
        failure = "Lun-Del:deleteLun: failed to write CLT header, aborting!";
    } else if (status =
                   table.WriteCATZoneInfoData(reinterpret_cast<const UINT8*>(table.zoneLists[lun]), listSectors, iot);
               status.failed()) {
        failure = "Lun-Del:deleteLun: failed to write CLT zone list, aborting!";
    } else if (status = writeHeaderData(iot); status.failed()) {
        failure = "Lun-Del:deleteLun: failed to write LUN del header, aborting!";
    }
    if (failure != nullptr) {
        errorLine(__FILE__, __LINE__) << failure << std::endl;
        repair(table, lun, slot, saved, record, maxLbaHigh);
        return status; // the transaction is dropped uncommitted
    }
    catNeighbours().MonitorDeleteLun(lun, iot);
    if (BFCInterface* cache = BFCPackProduction::GetInstance()->GetBFC(BFCInterface::hlbat)) {
        (void)cache->DeleteSet(lun, iot); // a page cache without the set has nothing to drop
    }
    (void)iot.commit();
    catNeighbours().MonitorCompleteLunDelete(iot);

    std::ostringstream text;
    text << "LUN-DEL: LUN " << lun << " with ID " << uniqueId << " DELETED";
    CATLookupTable::PostCltEvent(text);
    postUserEvent(kUserEventDeleted, lun);
    // The control lock is still held by deleteLun here, and UnloadDiskPack sets its exit command
    // under that lock, so this scan request cannot overwrite it.
    wake(CommandScan);
    return StatusCode::Success;
}

// Undoes in memory what detach changed: the list and bitmap, the zone count, both parts of the
// maximum LBA, and the slot. Nothing is written, as the changes on disk were not committed. It
// needs the same two locks as detach.
void LunDelete::repair(CATLookupTable& table, UINT32 lun, UINT32 slot, const UINT8* saved, const CATLunInfo& record,
                       UINT32 maxLbaHigh)
{
    TRACE(CLTTraceAllInfo) << "Lun-Del:deleteLun: repairing in-core CLT data for LUN " << lun << std::endl;
    const UINT32 bytes = table.maxCATZones * 4 + table.chunksPerZone * table.maxCATZones / 8;
    std::memcpy(table.zoneLists[lun], saved, bytes);
    CATZoneInfoHeader& header = table.Header();
    header.lunInfo[lun].numberOfZones = record.numberOfZones;
    header.lunInfo[lun].maxLbaSupportedLow = record.maxLbaSupportedLow;
    header.maxLbaHigh[lun] = maxLbaHigh;
    ctrl().pending[slot] = 0;
    --ctrl().numPending;
    ctrl().lunInfo[slot] = CATLunInfo{};
    ctrl().maxLbaHigh[slot] = 0;
}

// ---- cleanupLun ----

bool LunDelete::yieldStops(BgSched::BackgroundProcess* bgp)
{
    bgp->scheduler->scheduleMaybeChunkComplete(bgp);
    // The command is read after the call to the scheduler, so an exit request that arrives during
    // that call is noticed at once.
    return mCommand.load() == CommandExit;
}

// Works through one slot: load the payload, reclaim the clusters, give back the zones, free the
// slot. Stopped and LeftPending both keep the slot pending; they differ in that LeftPending makes
// the thread try again after a pause.
LunDelete::Cleanup LunDelete::cleanupLun(UINT32 slot, BgSched::BackgroundProcess* bgp)
{
    CLT clt;
    if (const StatusCode status = readCltData(slot, clt); status.failed()) {
        errorLine(__FILE__, __LINE__) << "Lun-del:cleanupLun: can't load LUN data, aborting cleanup " << status
                                      << std::endl;
        return Cleanup::LeftPending;
    }
    const UINT32 oldLun = clt.Header().lunInfo[0].lunNumber;
    const UINT64 maxLBA = clt.Header().MaxLba(0);
    TRACE(CLTTraceAllInfo) << "Lun-del:cleanupLun: recovering clusters from LUN #" << oldLun << " in slot " << slot
                           << ", MAX LBA = " << maxLBA << " (" << Size{(maxLBA + 1) * SECTOR_SIZE} << ")" << std::endl;
    const UINT64 start = getTimeSecond();
    bgp->scheduler->start(bgp, false, nullptr);
    // Counts this pass alone and is not saved. When the reclaim was finished before a restart, the
    // final report shows 0 clusters.
    UINT64 totalReclaimed = 0;
    bool failed = false;
    bool stopped = false;
    // The flag comes from the stored header, so it survives a restart between the end of the
    // reclaim and the freeing of the slot.
    if ((clt.Header().lunInfo[0].flags & kClustersReclaimed) != 0) {
        TRACE(CLTTraceAllInfo) << "Lun-Del:cleanupLun: skip cluster reclamation as it's completed before reboot"
                               << std::endl;
    } else {
        stopped = !reclaimClusters(clt, slot, oldLun, bgp, totalReclaimed, failed);
    }
    UINT32 zonesDeleted = 0;
    bool refused = false;
    // Zones are given back only after all clusters were reclaimed without error, because the
    // reclaim still works on clusters that lie in them.
    if (!stopped && !failed) {
        deleteZones(clt, slot, bgp, zonesDeleted, refused, stopped);
    }
    bgp->scheduler->stop(bgp, true, true, nullptr);
    if (stopped) {
        return Cleanup::Stopped;
    }
    if (failed || refused) {
        // What was not given back stays tracked: the slot is tried again later.
        return Cleanup::LeftPending;
    }
    freeSlot(slot, totalReclaimed, zonesDeleted, start);
    return Cleanup::Done;
}

// Searches the private table window by window and reclaims each run it finds. False means that an
// exit was requested; errors are reported through failed, with the walk carried on to the end.
bool LunDelete::reclaimClusters(CLT& clt, UINT32 slot, UINT32 oldLun, BgSched::BackgroundProcess* bgp,
                                UINT64& totalReclaimed, bool& failed)
{
    const UINT64 maxLBA = clt.Header().MaxLba(0);
    // Adjusted host writes map clusters up to the margin past the LUN's last
    // LBA: the walk covers every LBA the table addresses.
    const UINT64 last = clt.MaxAddressableLba[0];
    UINT64 cursor = 0;
    while (cursor <= last) {
        // The search bound is exclusive, hence the plus one. With last = 1127 and cursor = 0 the
        // window is 1128 sectors, and an empty search moves the cursor to 1128 and ends the loop.
        // The cast loses nothing, as this branch is taken only when at most kSearchWindow sectors
        // remain.
        const UINT32 window = cursor + kSearchWindow <= last ? kSearchWindow : static_cast<UINT32>(last - cursor + 1);
        ActiveCATEntries run{0, cursor, 0};
        bool found = false;
        {
            LUNCleanupContext context(oldLun, maxLBA, cursor, slot, window, totalReclaimed);
            IOTracker search(IOTracker::READ);
            found = clt.FindCATEntryRuns(run, cursor + window, search);
        }
        // The private table holds just index 0, so a run with another index means that the search
        // has gone past the LUN.
        if (run.lun != 0) {
            break;
        }
        if (!found) {
            cursor += window;
        } else {
            TRACE(CLTTraceVRBMFlow) << "Lun-Del:cleanupLun: reclaim: lba = " << std::hex << cursor
                                    << " startLba = " << run.startLba << " contig = " << run.length << std::dec
                                    << std::endl;
            if (!reclaimRun(clt, slot, oldLun, maxLBA, run, bgp, totalReclaimed, failed)) {
                return false;
            }
            // reclaimRun has moved startLba to the end of the run: one of 1024 sectors found at
            // 4096 leaves 5120. The search goes on from there, and the gap before the run is not
            // searched again.
            cursor = run.startLba;
        }
        if (yieldStops(bgp)) {
            return false;
        }
    }
    // After an error the flag below stays unset, so the next attempt walks the whole LUN again.
    if (failed) {
        return true;
    }
    TRACE(CLTTraceAllInfo) << "Lun-Del:cleanupLun: cluster reclamation complete" << std::endl;
    CtrlLock hold(eLunDelCtrlLock);
    // From here a restart goes straight to the zones. If the header write fails, the cost is
    // another walk over the clusters after a reload.
    ctrl().lunInfo[slot].flags |= kClustersReclaimed;
    (void)writeHeaderInTransaction("Lun-Del:cleanupLun: header write failed, ");
    (void)J2Manager::GetInstance()->forceFlush(false); // the flag's write is only hastened
    return true;
}

bool LunDelete::reclaimRun(CLT& clt, UINT32 slot, UINT32 oldLun, UINT64 maxLBA, ActiveCATEntries& run,
                           BgSched::BackgroundProcess* bgp, UINT64& totalReclaimed, bool& failed)
{
    const UINT32 bits = SystemDrivePackInfo.mClusterSectorBits;
    CacheRangeTracker* cache = catNeighbours().HostLbaCache();
    UINT32 steps = 0;
    while (run.length != 0) {
        // A step is limited to kStepClusters clusters, converted to sectors by the shift. If that
        // limit were 8192 sectors, a run of 20000 would be done as 8192, 8192 and 3616.
        const UINT32 n = std::min(kStepClusters << bits, run.length);
        LUNCleanupContext context(oldLun, maxLBA, run.startLba, slot, n, totalReclaimed);
        // Ten steps are done between yields: the first yield within a run comes before its
        // eleventh step. It happens while no range is locked, so host writes are not held up by a
        // paused cleanup.
        if (steps > kStepsPerYield - 1) {
            if (yieldStops(bgp)) {
                return false;
            }
            steps = 0;
        }
        RangeInterlockRange range{0, run.startLba, n};
        if (cache != nullptr) {
            cache->LockWriteWorkerInterlock(range);
        }
        // The call works on a copy, so run.startLba still names the start of the step when the
        // clusters are counted below.
        UINT64 lba = run.startLba;
        UINT32 emptyCount = 0;
        UINT32 youngCount = 0;
        const StatusCode status =
            clt.ClusterRangeReclaim(0, lba, n, emptyCount, false, 0, youngCount, CATLookupTable::ReclaimedAsFree);
        if (cache != nullptr) {
            cache->UnlockWriteWorkerInterlock(range);
        }
        if (status.failed()) {
            errorLine(__FILE__, __LINE__)
                << "Lun-del:cleanupLun: error from ClusterRangeReclaim " << status << std::endl;
            // An error does not end the run. The remaining steps still reclaim what they can, and
            // the flag keeps the slot pending.
            failed = true;
        }
        // Every entry looked at was empty, young or reclaimed; a step that
        // ends inside a cluster still looked at that cluster's entry.
        const INT64 reclaimed =
            static_cast<INT64>(CATLookupTable::HostClustersOf(run.startLba, n)) - youngCount - emptyCount;
        // With 8 clusters looked at, 2 empty and 1 young, 5 are added. The difference is signed,
        // so counts larger than the number looked at add nothing instead of wrapping to a huge
        // total.
        if (reclaimed > 0) {
            totalReclaimed += static_cast<UINT64>(reclaimed);
        }
        run.startLba += n;
        run.length -= n;
        ++steps;
    }
    return true;
}

// Gives back the zones one at a time, each in its own transaction. The control lock is not taken:
// a pending slot's payload is left alone by queueLun, which picks only free slots.
void LunDelete::deleteZones(CLT& clt, UINT32 slot, BgSched::BackgroundProcess* bgp, UINT32& zonesDeleted, bool& refused,
                            bool& stopped)
{
    UINT32* zoneList = clt.zoneLists[0];
    const UINT32 zones = clt.Header().lunInfo[0].numberOfZones;
    for (UINT32 p = 0; p < zones && p < clt.maxCATZones; ++p) {
        const UINT32 zone = zoneList[p];
        // Zero marks a position without a zone, which includes the zones given back before a
        // restart. The zone count is not lowered along the way, so a new attempt covers the same
        // positions: a list of 17, 23 continues as 0, 23.
        if (zone == 0) {
            continue;
        }
        TRACE(CLTTraceAllInfo) << "Lun-Del:cleanupLun: deleting zone " << zone << std::endl;
        clt.pMetaDataTracker->ClearSet(zone);
        IOTracker iot(IOTracker::WRITE);
        // The entry is cleared in the same transaction that gives the zone back. If the list were
        // saved separately, a restart in between could lose the zone or give it back twice.
        zoneList[p] = 0;
        (void)writeCltData(slot, reinterpret_cast<const UINT8*>(zoneList), iot);
        ++zonesDeleted;
        if (const StatusCode status = ZoneManager::GetInstance()->DeallocateZone(zone, iot); status.failed()) {
            errorLine(__FILE__, __LINE__)
                << "Lun-Del:cleanupLun: ZM refused to delete zone " << zone << ", " << status << std::endl;
            --zonesDeleted;
            // A refused zone goes back into the list, and the list is written again on the same
            // tracker, so the next attempt finds it. The loop carries on with the other zones.
            zoneList[p] = zone;
            (void)writeCltData(slot, reinterpret_cast<const UINT8*>(zoneList), iot);
            refused = true;
        }
        (void)iot.commit();
        // The yield comes after the commit, so an exit takes effect between two zones and leaves
        // no open transaction.
        if (yieldStops(bgp)) {
            stopped = true;
            return;
        }
    }
}

void LunDelete::freeSlot(UINT32 slot, UINT64 totalReclaimed, UINT32 zonesDeleted, UINT64 start)
{
    // Held to the end of the function, so that a new delete cannot take the slot before its old
    // payload has been overwritten.
    CtrlLock hold(eLunDelCtrlLock);
    ctrl().pending[slot] = 0;
    --ctrl().numPending;
    // Read before the record is cleared, as the report below still needs the number.
    const UINT32 oldLun = ctrl().lunInfo[slot].lunNumber;
    ctrl().lunInfo[slot] = CATLunInfo{};
    // The header is written as free before the payload is zeroed. In the other order, a restart in
    // between would find a pending slot with an empty zone list.
    ctrl().maxLbaHigh[slot] = 0;
    (void)writeHeaderInTransaction("Lun-Del:cleanupLun: header write failed, ");
    if (Buffer zero{alignedZeroed(mCltDataLength)}; zero == nullptr) {
        errorLine(__FILE__, __LINE__) << "Lun-Del:cleanupLun: can't malloc " << mCltDataLength << " for zero buf!"
                                      << std::endl;
    } else {
        (void)writeCltData(slot, zero.get()); // a stale payload of a free slot is never read
    }
    std::ostringstream text;
    // The elapsed time is in whole seconds and is scaled by a million for the dumper: 90 seconds
    // become 90000000.
    text << "Lun-Del: Reclaimed " << totalReclaimed << " clusters ("
         << Size{totalReclaimed * SystemDrivePackInfo.mClusterSize} << ") and " << zonesDeleted
         << " zones from deleted LUN #" << oldLun << " in " << TimeDumper((getTimeSecond() - start) * 1000000ull, 2);
    CATLookupTable::PostCltEvent(text);
    postUserEvent(kUserEventReclaimed, oldLun);
}

// ---- the thread ----

bool LunDelete::scanSlots(BgSched::BackgroundProcess& process)
{
    bool leftPending = false;
    UINT32 slot = 0;
    // A slot left pending does not hold up the slots after it.
    for (UINT32 from = 0; mCommand.load() != CommandExit && nextPendingSlot(from, slot); from = slot + 1) {
        TRACE(CLTTraceAllInfo) << "Lun-del: recovery thread processing deleted LUN from slot " << slot << std::endl;
        // The cleanup stands on the left of the or: the other way round, it would be skipped for
        // each slot after the first one left pending.
        leftPending = cleanupLun(slot, &process) == Cleanup::LeftPending || leftPending;
    }
    return leftPending;
}

void LunDelete::runThread()
{
    // A thread suspended here already looks finished to UnloadDiskPack, which can delete it
    // without a wake.
    if (!catNeighbours().BgThreadsAllowed()) {
        TRACE(CLTTraceAllInfo) << "suspending LUNDelete task because no BG threads allowed" << std::endl;
        (void)vx::taskSuspend(vx::taskIdSelf()); // resumed from outside, or never
    }
    // Checks for the disk pack about once a second, and gives up waiting when an exit is
    // requested.
    while (!systemDiskPackLoaded() && mCommand.load() != CommandExit) {
        (void)vx::taskDelay(cached_sysclk_rate_get());
    }
    // Made once the thread may work: a thread deleted while it waits above
    // leaves no process registered with the scheduler.
    BgSched::BackgroundProcess process(BgSched::BGP_ID_LUN_DELETE, "LUNDelete");
    int priority = (*process.Group().curPriQueue).getPriority();
    vxworks_code_path_priority_start(&priority);
    process.Group().join();
    bool retry = false;
    for (UINT32 command = mCommand.load(); command != CommandExit; command = mCommand.load()) {
        if (command == CommandScan) {
            // Reset before the scan, not after it, so a delete queued while the scan runs sets
            // CommandScan again and gets a scan of its own, even if its slot lies behind the
            // current position.
            mCommand = CommandWait;
            retry = scanSlots(process);
            continue;
        }
        // A slot left pending is tried again after a pause, not at once.
        const int timeout = retry ? static_cast<int>(kRetrySeconds) * cached_sysclk_rate_get() : WAIT_FOREVER;
        // A failed take during a retry wait counts as the end of the pause. The exchange asks for
        // a scan only if the command is still CommandWait, so an exit that arrived meanwhile is
        // kept.
        if (vx::semTake(mSemaphore, timeout) != OK && retry) {
            UINT32 expected = CommandWait;
            (void)mCommand.compare_exchange_strong(expected, CommandScan);
        }
    }
    TRACE(CLTTraceAllInfo) << "Lun-del: recovery thread exiting" << std::endl;
    // Matches the join above; the process object itself goes away when this function returns.
    process.Group().leave();
    vxworks_code_path_priority_end(&priority);
}

// The thread ends suspended instead of returning, because that is the state UnloadDiskPack waits
// for before it deletes the task.
void LunDelete::lunDelThreadEntry()
{
    runThread();
    // The process is gone from the scheduler before the unload deletes the thread.
    (void)vx::taskSuspend(vx::taskIdSelf());
}
