// The disk in one drive slot: its I/O queue, identity, capacity and native
// sector size, and the times of its last I/O, write and flush. One lives per
// slot for the life of the disk manager; a disk is brought up into it
// (Initialize) when one is found in the slot and taken down (Shutdown) when
// it goes.
#pragma once

#include <atomic>
#include <iosfwd>

#include "ixo/diskmanager/DiskIdentifier.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class BufferAllocator;
class DiskQueue;
class DiskSGL;
class EventManager;
class LightweightSemaphore;
struct __DiskQReqStruct;

class DiskObject {
public:
    static constexpr UINT32 kScratchBufferBytes = 4096;
    static constexpr int kTestBlockCount = 8;
    static constexpr UINT16 kTestBlockBytes = 4096;
    // Sectors of one read of the sector test: one block of the block pool.
    static constexpr UINT32 kTestSectorsPerRead = kTestBlockBytes / kSectorSize;
    static constexpr UINT32 kDefaultTimeOutSeconds = 20;
    static constexpr UINT16 kUnknownNativeSectorSize = 65535;
    // The disk state that outlives a shutdown (a disk that failed to start).
    static constexpr UINT16 kStateStartFailed = 8;
    static constexpr unsigned long kHotPlugLockLevel = 56;
    static constexpr unsigned long kObjectLockLevel = 61;

    explicit DiskObject(unsigned short slot);
    ~DiskObject();
    DiskObject(const DiskObject&) = delete;
    DiskObject& operator=(const DiskObject&) = delete;

    // Brings up the disk now in the slot; `task` becomes the queue's request
    // thread. 1 on success, 0 on failure.
    int Initialize(int task);
    // Takes the disk down; stops the queue first when asked.
    void Shutdown(bool stopQueue);

    void SetDiskState(unsigned short state) { mDiskState = state; }
    unsigned short GetDiskState() const { return mDiskState; }
    static const char* GetLockName(unsigned short slot);
    void PerfInfo(std::ostream& os, bool brief, bool reset);

    // Synchronous I/O: queued and waited for; the record's status, or
    // DiskNotPresent when the queue refused it.
    StatusCode ReadData(void* buffer, UINT64 lba, UINT32 sectors);
    StatusCode ReadSGLData(DiskSGL* sgl, UINT64 lba, UINT32 sectors);
    StatusCode WriteSGLData(DiskSGL* sgl, UINT64 lba, UINT32 sectors);

    // No-wait I/O on the caller's record: Success once queued, the record's
    // callback then running once with the outcome in `flags`; DiskNotPresent
    // when the queue refused it, and the flushes' DM_DiskAlreadyFlushed when
    // no write was submitted since the last flush, queue nothing and run no
    // callback.
    StatusCode ReadDataNoWait(DiskSGL* sgl, UINT64 lba, UINT32 sectors, __DiskQReqStruct* record);
    StatusCode WriteDataNoWait(DiskSGL* sgl, UINT64 lba, UINT32 sectors, __DiskQReqStruct* record);
    StatusCode FlushCacheNoWait(void* record);
    StatusCode FlushWriteCacheSync(void* record, LightweightSemaphore* semaphore);
    StatusCode ResetDriveNoWait(void* record, LightweightSemaphore* semaphore);
    StatusCode SpinupDrive(void* record, LightweightSemaphore* semaphore);

    // Direct commands past the queue.
    // Flushes and waits, without a callback: DiskNotPresent for a disk not
    // brought up, else the driver's answer as the queue classifies it.
    StatusCode FlushWriteCacheAsync(bool wake);
    [[nodiscard]] int ResetPhysicalDrive();
    [[nodiscard]] int GetSMARTStatus();
    int RunSMARTTest() { return 0; }
    int RunSMARTTestWithResults() { return 0; }
    int GetSMARTTestResults() { return 0; }
    [[nodiscard]] bool ReadWriteSectorTest(UINT64 lba, UINT32 sectors);
    [[nodiscard]] bool verifyDiskIdentifier() const;

    UINT32 GetLastFlushTime() const { return mLastFlushTime.load(); }
    UINT32 GetLastDriveLifeRemaining() const { return mLifeRemaining.load(); }
    UINT32 GetDiskBusyPercentage();

    // Plain accessors for the disk manager and the power manager.
    unsigned short GetSlot() const { return mSlot; }
    bool IsInitialized() const { return mInitialized; }
    DiskQueue* GetQueue() const { return mQueue; }
    LockObject* GetHotPlugLock() { return &mHotPlugLock; }
    ReentrantLockObject* GetObjectLock() { return &mObjectLock; }
    const DiskIdentifier* GetDiskIdentifier() const { return &mIdentity; }
    UINT64 GetCapacity() const { return mCapacity; }
    UINT16 GetNativeSectorSize() const { return mNativeSectorSize; }
    UINT8 GetLastTemperature() const { return mLastTemperature; }
    void SetLastTemperature(UINT8 celsius) { mLastTemperature = celsius; }
    UINT64 GetLastIOTicks() const { return mLastIOTicks; }
    UINT64 GetLastWriteTicks() const { return mLastWriteTicks.load(); }
    // Records a write submitted at `ticks`: writers on other threads may
    // record theirs in any order, and the latest must stay.
    void NoteWriteTicks(UINT64 ticks);
    UINT64 GetLastFlushTicks() const { return mLastFlushTicks.load(); }
    // Under the object lock, by the disk manager after a queued flush
    // completed without error.
    void SetLastFlushTicks(UINT64 ticks) { mLastFlushTicks.store(ticks); }
    void SetLastFlushTime(UINT32 seconds) { mLastFlushTime.store(seconds); }
    void SetLastDriveLifeRemaining(UINT32 percent) { mLifeRemaining.store(percent); }
    UINT32 GetInsertionNumber() const { return mInsertionNumber.load(); }
    void SetInsertionNumber(UINT32 number) { mInsertionNumber.store(number); }

private:
    // The steps of Initialize after the queue is set up; 1 or 0.
    int BringUp();
    [[nodiscard]] bool AcknowledgeInsertion();
    [[nodiscard]] bool ReadFeatures();
    [[nodiscard]] bool ReadIdentity();
    [[nodiscard]] bool CheckSMART();
    int SetGeometry();
    // Identity as the disk reports it now; false when it cannot be read.
    [[nodiscard]] bool QueryIdentity(DiskIdentifier& identity) const;
    // The common fields of every record this object builds or fills.
    void FillCommon(__DiskQReqStruct& record, int command) const;
    void FillData(__DiskQReqStruct& record, int command, void* buffer, UINT64 lba, UINT32 sectors) const;
    StatusCode PushSync(__DiskQReqStruct& record, bool write);
    StatusCode PushNoWait(__DiskQReqStruct& record, bool write);
    [[nodiscard]] bool FlushNotNeeded() const;
    StatusCode QueueFlush(__DiskQReqStruct& record, LightweightSemaphore* semaphore);

    LockObject mHotPlugLock;
    void* mScratchBuffer;
    EventManager* mEventManager;
    DiskQueue* mQueue;
    ReentrantLockObject mObjectLock;
    bool mInitialized;
    unsigned short mDiskState;
    unsigned short mSlot;
    UINT64 mCapacity;
    UINT16 mNativeSectorSize;
    UINT8 mLastTemperature;
    UINT64 mLastIOTicks;
    // Atomic: they decide whether a flush is needed, and a 64-bit word is
    // two stores on this processor.
    std::atomic<UINT64> mLastWriteTicks;
    std::atomic<UINT64> mLastFlushTicks;
    std::atomic<UINT32> mLastFlushTime;
    std::atomic<UINT32> mLifeRemaining;
    std::atomic<UINT32> mInsertionNumber;
    BufferAllocator* mBlockPool;
    DiskIdentifier mIdentity;
};
