// The disk manager: the process's one owner of the six drive slots. It holds
// a disk object (with its I/O queue and request thread) per slot, which
// slots hold a disk and which disks are ready, and every read, write, flush
// and unmap that reaches a disk; each disk error passes through one
// classifier, DiskErrorHandler, on its way back. The pack life cycle, hot
// plug and qualification, parallel and fastest-copy I/O, and the disks'
// health history are other files of the same class.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <unordered_map>

#include "ixo/debug/ManagerBase.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/foundation/EventType.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/semLib.h"

class DataWindow;
class DiskIdentifier;
class DiskObject;
class EventManager;
class IOTracker;
class LightweightSemaphore;
class DiskSGL;
struct _IORequest;

// The condensed SMART summary of one slot.
struct diskSmartInfo {
    UINT8 temperature;        // degrees Celsius
    UINT8 rawReadErrorRate;   // wear figures from the attributes'
    UINT8 reallocatedSectors; // normalised current values
    UINT8 uncorrectableSectors;
};
static_assert(sizeof(diskSmartInfo) == 4);

class DiskManager : public ManagerBase {
public:
    static constexpr UINT32 kSlotCount = 6;
    // The most elements the manager puts into one scatter-gather list.
    static constexpr UINT32 kMaxSGLElements = 510;
    static constexpr UINT32 kTimingCount = 15;
    static constexpr UINT32 kHistoryLength = 120;
    // A remaining life not known (not read, or no reading).
    static constexpr unsigned long kLifeUnknown = 0xFFFFFFFF;

    // Disk states of a slot's disk object as this class reads and sets them.
    static constexpr UINT16 kDiskStateReset = 0;
    static constexpr UINT16 kDiskStateTesting = 17;
    static constexpr UINT16 kDiskStateQualified = 255;
    static constexpr UINT16 kDiskStateBad = 8;

    // Operation codes of DiskErrorHandler.
    static constexpr int kOpWrite = 1;
    static constexpr int kOpRead = 2;
    static constexpr int kOpWriteOther = 3;
    static constexpr int kOpReadOther = 4;
    static constexpr int kOpFlush = 6;

    // Hot-plug event ids in the upper half of the event word.
    static constexpr UINT16 kHotPlugAdd = 1;

    // The timing accumulators, in their fixed order.
    enum Timing : UINT32 {
        kTimingRead = 0,
        kTimingWrite = 1,
        kTimingMetaParallelRead = 2,
        kTimingMetaParallelWrite = 3,
        kTimingUserParallelRead = 4,
        kTimingUserParallelWrite = 5,
        kTimingFlush = 6,
        kTimingOnProcFirst = 7,
    };

    // One asynchronous single-disk request: the slot and the queue record,
    // whose buffer holds the request's DiskSGL.
    struct AIOReq {
        unsigned short dm_aior_dn = 0;
        __DiskQReqStruct dm_aior_pdqrs;
    };

    // Which slots the drive layer sees a disk in; changed only under the
    // disk manager's lock.
    class PhysicalDiskTracker {
    public:
        explicit PhysicalDiskTracker(ReentrantLockObject* lock) : mLock(lock) {}
        // Re-reads the whole present map from the drive layer.
        void UpdateMap();
        // Re-reads one slot's present bit.
        void UpdateMap(unsigned short slot);
        void Clear();
        UINT32 Map() const { return mMap.load(std::memory_order_acquire); }
        UINT32 Count() const { return mCount.load(std::memory_order_acquire); }

    private:
        void Store(UINT32 map);

        std::atomic<UINT32> mMap{0};
        std::atomic<UINT32> mCount{0};
        ReentrantLockObject* mLock;
    };

    static DiskManager* GetInstance();
    // The manager if it has been made, else null: a failure report on an
    // exhausted heap must not make it.
    static DiskManager* Created();
    ~DiskManager() override;

    // --- Life cycle (DiskManager.cpp, DiskManagerPack.cpp) ---
    StatusCode Initialize() override;
    // The managers' hook does nothing: the pack is loaded by LoadDiskPack(bool).
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override;
    // Brings up every present slot; the flag is not used.
    StatusCode LoadDiskPack(bool clearDisk);

    // --- The single-disk data path (DiskManager.cpp) ---
    StatusCode ReadData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot);
    StatusCode ReadData(unsigned short slot, void* buffer, UINT64 lba, UINT32 sectors);
    StatusCode WriteData(unsigned short slot, DataWindow& window, UINT64 lba, UINT32 flags);
    StatusCode WriteData(unsigned short slot, DataWindow& window, UINT64 lba, IOTracker& iot, UINT32 flags);
    StatusCode WriteData(unsigned short slot, void* buffer, UINT64 lba, UINT32 sectors);
    // The window goes into the list in rp->buffer (a DiskSGL). Success once
    // rp is queued, its callback then running once with the outcome in
    // rp->flags; any other answer (InternalError for a slot above 5 or no
    // list, an injected error, DM_SGLTooLong past 510 elements, DiskNotPresent
    // from a stopped queue) queues nothing and runs no callback.
    StatusCode ReadDataNoWait(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp);
    // As ReadDataNoWait, except that a metadata write of a tracker is staged
    // in the journal instead: the journal's answer, rp unused, no callback.
    StatusCode WriteDataNoWaitInternal(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp,
                                       UINT32 flags, IOTracker* iot);
    StatusCode WriteDataNoWait(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp, UINT32 flags);
    StatusCode WriteDataNoWait(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp, UINT32 flags,
                               IOTracker* iot);
    // ReadDataNoWait (WriteDataNoWait) on req's record with a new DiskSGL
    // attached, the same answers and callback; a failure leaves the list
    // attached for the caller to give back.
    StatusCode ReadDataAsync(DataWindow& window, UINT64 lba, AIOReq* req);
    StatusCode WriteDataAsync(DataWindow& window, UINT64 lba, AIOReq* req);
    // Classifies a disk error for the error policy and the caller.
    StatusCode DiskErrorHandler(unsigned short slot, int op, UINT64 lba, UINT32 sectors, StatusCode status);
    void Dump(std::ostream& os, bool all);
    friend std::ostream& operator<<(std::ostream& os, DiskManager& dm);

    // Arms a one-shot disk error: the next read (write) issued to the slot
    // fails as a media error through DiskErrorHandler. Read and write share
    // the slot.
    void InjectReadError(unsigned short slot);
    void InjectWriteError(unsigned short slot);

    // --- Pack life cycle, hot plug, qualification, slot queries (DiskManagerPack.cpp) ---
    StatusCode AddDisk(unsigned short slot);
    StatusCode RemoveDisk(unsigned short slot);
    // The event bus's handler of disk hot-plug events: the event id in the
    // upper 16 bits of the word, the slot in the lower 16.
    static void DoHotPlugDisk(EVENT_TYPE kind, void* context, unsigned long data, void* unused);
    bool isDiskInsertedOK(unsigned short slot);
    bool isDiskProhibited(unsigned short slot);
    // The model test of isDiskProhibited, on a model string.
    static bool IsProhibitedModel(const char* model);
    // 1 when the first sector test passed, else 0.
    int QualifyDisk(unsigned short slot);
    // 0 when the disk qualified, -1 otherwise.
    int RunDiskTest(unsigned short slot);
    bool RepairDisk(unsigned short slot);
    StatusCode ResetAllDrives();
    void SetLastInsertSeqno(unsigned short slot, int seqno);
    // Callers hold rDMLock.
    void setDriveReadyFlag(unsigned short slot, bool ready);
    std::unordered_map<unsigned short, const DiskIdentifier*> GetDiskWWNMap() const;
    const DiskIdentifier* GetDiskWWN(unsigned short slot) const;
    bool DriveIsPresent(unsigned short slot) const;
    // Lock-free: one atomic load of the ready map.
    bool DriveIsReady(unsigned short slot) const
    {
        return slot < kSlotCount && (qvAtomicGet32(&mReadyMap) & (1U << slot)) != 0;
    }
    UINT64 GetDriveCapacity(unsigned short slot);
    UINT32 GetNumberOfPhysicalDrives() const { return mPhysicalDisks.Count(); }
    UINT32 GetDrivesPresentMap() const { return mPhysicalDisks.Map(); }
    UINT32 GetDrivesReadyMap() const { return static_cast<UINT32>(qvAtomicGet32(&mReadyMap)); }
    INT32 GetNumberOfReadyDrives() const { return mReadyDriveCount; }
    INT32 GetNumberOfDrives() const { return mDriveCount; }
    bool DiskPackLoaded() const { return mPackLoaded; }
    // Always Success and no callback: the power manager switches the slot off
    // now and on again later.
    StatusCode SlotPowerCycleAsync(UINT32 slot);
    UINT32 GetNumberOfBadDrives();
    UINT16 GetDriveNativeSectorSize(unsigned short slot);
    void SetDriveState(unsigned short slot, UINT16 state);
    DiskObject* GetDiskObject(unsigned short slot) const { return slot < kSlotCount ? mDisks[slot] : nullptr; }
    ReentrantLockObject& GetLock() { return mLock; }

    // --- Parallel and fastest-copy I/O, flush and unmap (DiskManagerParallel.cpp) ---
    // Operation 1 write, 2 read. `meanwhile`, when given, runs on the
    // caller's thread once the batch is started, before it is waited for.
    StatusCode ParallelDiskIO(int op, _IORequest* requests, unsigned long count, IOTracker& iot,
                              const std::function<void()>& meanwhile = nullptr);
    StatusCode ParallelDiskRead(_IORequest* requests, unsigned long count,
                                const std::function<void()>& meanwhile = nullptr);
    StatusCode ParallelDiskWrite(_IORequest* requests, unsigned long count, IOTracker& iot);
    StatusCode FastestDiskRead(_IORequest* requests, unsigned long count, IOTracker& iot);
    StatusCode FastestParallelDiskRead(_IORequest* requests, unsigned long total, unsigned long copies, IOTracker& iot);
    StatusCode Flush(unsigned short slot);
    // statuses: six entries, indexed by slot.
    StatusCode FlushSpecificDrives(UINT32 slotMap, StatusCode* statuses);
    StatusCode FlushOneDrive(unsigned short slot);
    StatusCode FlushAllDrives();
    void FlushAllDisksBypassQueue();
    // Success once rp is queued, its callback then running once with the
    // outcome in rp->flags; InternalError (a slot above 5),
    // DM_DiskAlreadyFlushed (nothing written since the last flush) and
    // DiskNotPresent (a stopped queue) queue nothing and run no callback.
    StatusCode FlushCacheNoWait(unsigned short slot, __DiskQReqStruct* rp);
    // FlushCacheNoWait on req's record, which carries no list; the same
    // answers and callback.
    StatusCode FlushCacheAsync(AIOReq* req);
    bool isDiskCacheFlushable(unsigned short slot);
    StatusCode unmapBlocks(unsigned short slot, UINT64 lba, UINT32 sectors) const;
    void unmapBlocksBypassQueue(unsigned short slot, UINT64 lba, UINT32 sectors, UINT32 flags) const;
    // The "unmap" console command's handler: slot, start LBA, length and
    // optional flags, all unsigned decimal.
    static int UnmapCommand(int argc, char** argv, std::ostream& out);

    // --- Health history: SMART, temperature, utilisation (DiskHealthHistory.cpp) ---
    // Six entries, in percent; 0xFFFFFFFF when unknown. Returns 6.
    int GetDrivesLifeRemaining(unsigned long* life, bool cached);
    // Six entries; returns 6, or 0 (array untouched) unless the disks are
    // at full power or in power idle.
    int GetDrivesInfo(diskSmartInfo* info, bool cached);
    unsigned char GetCachedTemperature(unsigned short slot);
    void RecordTemperatureHistory();
    void RecordDiskUtilization();
    StatusCode GetRotationalSpeed(unsigned short slot, unsigned short& rate);
    void PrintSMARTAttributes(int slot, unsigned char* page, int verbosity);
    void DumpSMARTStatus(int verbosity);
    void DumpUtilizationHistory(std::ostream& os);
    void DumpTemperatureHistory(std::ostream& os);
    void PerfInfo(std::ostream& os, bool brief, bool reset);
    // Zeroes both histories and their indexes.
    void ClearHistories();

    // The request thread of a slot: runs the slot's queue loop while its
    // disk is brought up, suspended otherwise.
    static int RequestHandlerThread(unsigned long slot);

private:
    DiskManager();

    // Waits for each created request thread to check in.
    void AwaitCheckIns(UINT32 threads);
    // The slot's read or write API injection points, in their order; Success
    // when none fires.
    StatusCode CheckInjection(UINT32 firstId, UINT32 fullTimeoutId, UINT32 recoveredId, unsigned short slot);
    StatusCode FirePoint(UINT32 id, StatusCode status);
    // Takes the slot's one-shot injected error if it is armed for it.
    bool TakeInjectedError(std::atomic<bool>& flag, unsigned short slot);
    // Reads or writes a window in lists of at most kMaxSGLElements.
    StatusCode TransferWindow(unsigned short slot, DataWindow& window, UINT64 lba, bool write);
    // What a write without a tracker makes of one list's status.
    StatusCode WriteListStatus(unsigned short slot, UINT64 lba, UINT32 sectors, StatusCode status);
    StatusCode TransferBuffer(unsigned short slot, void* buffer, UINT64 lba, UINT32 sectors, bool write);
    StatusCode StartNoWait(unsigned short slot, DataWindow& window, UINT64 lba, __DiskQReqStruct* rp, bool write);
    DiskSGL* AttachSGL(AIOReq* req);
    void ClearReadyUnderLock(unsigned short slot);
    void DumpSlot(std::ostream& os, unsigned short slot, UINT64 now, unsigned long life);

    // Pack life cycle.
    // False, traced, for a slot above 5.
    static bool SlotInRange(unsigned short slot, const char* who);
    void InsertionProblem(unsigned short slot, const char* prefix);
    void FailDisk(unsigned short slot);
    // The steps of AddDisk under the slot's hot-plug lock, which it takes: a
    // refused disk has been traced (a bad insertion also reported); one that
    // failed to start is marked bad, for the caller to report once the lock
    // is let go.
    enum class AddedDisk { Started, Refused, StartFailed };
    AddedDisk StartAddedDisk(unsigned short slot);
    // The steps of RemoveDisk under the slot's hot-plug lock, which it takes:
    // true when a started disk was shut down, false when only the remains of
    // one that never became ready (or had failed) were cleared.
    bool TakeDownRemovedDisk(unsigned short slot);
    // Initialises the slot's disk object and resumes its request thread;
    // false when the object could not be initialised.
    bool StartSlot(unsigned short slot);
    void ResumeRequestThread(unsigned short slot);
    // Reads and stores the slot's insertion number; false when the kernel
    // has none (the disk was just pulled).
    bool ReadInsertionNumber(unsigned short slot);
    bool RequestThreadRunning(unsigned short slot) const;

    // Parallel I/O and flush helpers (DiskManagerParallel.cpp).
    int ChooseFastestCopy(_IORequest* requests, unsigned long count, StatusCode& result, const char* who,
                          bool markCandidates);
    void RecordFlush(unsigned short slot, UINT64 issueTicks, UINT32 seconds);

    // The check-in semaphore exists only while Initialize runs.
    SEM_ID mCheckInSem = nullptr;
    mutable ReentrantLockObject mLock;
    DiskObject* mDisks[kSlotCount] = {};
    INT32 mDriveCount = 0;
    INT32 mReadyDriveCount = 0;
    bool mPackLoaded = false;
    PhysicalDiskTracker mPhysicalDisks;
    // Read without a lock; changed only under rDMLock.
    mutable QV_ATOMIC32 mReadyMap = 0;
    int mRequestTasks[kSlotCount] = {};
    PerfAccumulator mTimings[kTimingCount];

    // Health history.
    INT32 mTemperatureIndex = 0;
    UINT8 mTemperatureHistory[kHistoryLength] = {};
    INT32 mUtilizationIndex = 0;
    UINT8 mUtilizationHistory[kSlotCount][kHistoryLength] = {};

    EventManager* mEventManager = nullptr;

    // The one-shot injected disk errors.
    std::atomic<UINT16> mInjectErrorDisk{0};
    std::atomic<bool> mInjectReadError{false};
    std::atomic<bool> mInjectWriteError{false};
};
