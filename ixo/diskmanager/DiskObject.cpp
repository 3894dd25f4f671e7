/*
 * Brings up the drive in one slot and turns reads, writes, flushes, resets and spin-ups into
 * request records for that slot's DiskQueue. Initialize comes first: it starts the queue, then
 * runs the bring-up steps, which stop at the first failure. A request is filled in by FillCommon
 * or FillData, then handed over by PushSync, which reports the outcome, or by PushNoWait, which
 * reports only whether it was queued. The write and flush ticks link the two paths, letting a
 * queued flush be skipped when no write has followed the last one. A few calls, such as
 * FlushWriteCacheAsync and ResetPhysicalDrive, go to the drive directly, past the queue.
 */
#include "ixo/diskmanager/DiskObject.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BufferAllocator.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// memalign needs a power of two here.
constexpr size_t kScratchAlignment = 32;
constexpr const char* kModule = "DiskObject";
constexpr UINT16 kAamEnabledBit = 0x200;

// The identity answer's three texts, one byte longer than their fields.
struct IdentityText {
    // The extra zeroed byte ends a text that fills its whole field.
    char model[DiskIdentifier::kModelSize + 1] = {};
    char revision[DiskIdentifier::kRevisionSize + 1] = {};
    char serial[DiskIdentifier::kSerialNumSize + 1] = {};
};

// Asks for the power state of the system, not of this drive. Both callers take true as "nothing
// wrong", so a sleeping system does not fail a disk.
bool SmartNotReachable()
{
    const DiskPowerManager::DiskPMStateType state = DiskPowerManager::GetInstance()->GetSystemState();
    return state == DiskPowerManager::kStandby || state == DiskPowerManager::kPoweredOff;
}

UINT64 NowTicks() { return vx::tick64Get(); }

} // namespace

DiskObject::DiskObject(unsigned short slot)
    : mHotPlugLock("HotPlugSerialLck", kHotPlugLockLevel),
      mScratchBuffer(memalign(kScratchAlignment, kScratchBufferBytes)), mEventManager(nullptr),
      mQueue(new DiskQueue(slot)), mObjectLock(GetLockName(slot), kObjectLockLevel), mInitialized(false), mDiskState(0),
      mSlot(slot), mCapacity(0), mNativeSectorSize(0), mLastTemperature(0), mLastIOTicks(0), mLastWriteTicks(0),
      mLastFlushTicks(0), mLastFlushTime(0), mLifeRemaining(0), mInsertionNumber(0),
      mBlockPool(new BufferAllocator(kTestBlockCount, kTestBlockBytes))
{
    // The reset and spin-up records point at this buffer, so the object cannot work without it.
    QV_ASSERT(mScratchBuffer != nullptr);
    mIdentity.Reset();
}

DiskObject::~DiskObject()
{
    free(mScratchBuffer);
    if (mInitialized) {
        (void)CloseDrive(mSlot); // at the end nothing is left to do about a failed close
    }
    delete mBlockPool;
    delete mQueue;
}

// One static buffer serves every call, so a result holds only until the next call. Slot 3 gives
// "rDOLock3".
const char* DiskObject::GetLockName(unsigned short slot)
{
    static char name[32];
    snprintf(name, sizeof name, "rDOLock%d", int(slot));
    return name;
}

// Answers 1 for a usable disk and 0 otherwise, holding the object lock through the whole bring-up.
// When SetGeometry is the step that fails, mInitialized is already set, so the assertion requires
// a Shutdown before the next call.
int DiskObject::Initialize(int task)
{
    ReentrantLockObject::LockInstance hold(&mObjectLock);
    IXO_ASSERT("!mInitialized", !mInitialized);
    printf("DO::Initialize %d\n", int(mSlot));
    mEventManager = EventManager::GetInstance();
    mDiskState = 0;
    printf("DO::SetupDiskQueue\n");
    mQueue->Initialize(task);
    // A failed open is only logged; the bring-up steps that follow decide the result.
    if (OpenDrive(mSlot) <= 0) {
        TRACE(DMTraceErrorFlow) << fileAt() << "OpenDrive Failed for disk in slot " << mSlot << std::endl;
    }
    return BringUp();
}

int DiskObject::BringUp()
{
    if (!AcknowledgeInsertion()) {
        return 0;
    }
    if (ResetDrive(mSlot) != 0) {
        TRACE(DMTraceErrorFlow) << fileAt() << "ResetDrive Failed for disk in slot " << mSlot << std::endl;
        return 0;
    }
    // Evaluated left to right, so a drive that fails one step is not asked for the next.
    if (!ReadFeatures() || !ReadIdentity() || !CheckSMART()) {
        return 0;
    }
    (void)SetSMARTOps(mSlot, 0); // SMART left on does no harm
    // Set before the geometry is known, so that Shutdown and the destructor also act on a disk
    // whose geometry is then refused. Such a disk has mInitialized true although the bring-up
    // answered 0.
    mInitialized = true;
    return SetGeometry();
}

// The kernel refuses a number that a later insertion has superseded (the
// disk was swapped meanwhile): the bring-up fails, and the next insertion's
// own number brings the new disk up.
bool DiskObject::AcknowledgeInsertion()
{
    // Loaded once, so the number logged is the number acknowledged even if a new insertion changes
    // it meanwhile.
    const UINT32 number = mInsertionNumber.load();
    TRACE(DMTraceErrorFlow) << fileAt() << "Acknowledging slot " << mSlot << "'s insertion sequence number of "
                            << number << std::endl;
    const int result = AcknowledgeDriveInsertSeqno(mSlot, number);
    if (result != 0) {
        TRACE(DMTraceErrorFlow) << fileAt() << "AcknowledgeDriveInsertSeqno Failed for disk in slot " << mSlot
                                << " with insertion number " << number << ", result " << result << std::endl;
        return false;
    }
    return true;
}

// The words are only printed and none is kept, yet a drive that cannot supply them fails the
// bring-up.
bool DiskObject::ReadFeatures()
{
    UINT16 w82 = 0, w83 = 0, w84 = 0, w85 = 0, w86 = 0, w87 = 0, w94 = 0;
    if (GetDriveFeatures(mSlot, &w82, &w83, &w84, &w85, &w86, &w87, &w94, kDefaultTimeOutSeconds) != 0) {
        TRACE(DMTraceErrorFlow) << fileAt() << "GetDriveFeatures Failed for disk in slot " << mSlot << std::endl;
        return false;
    }
    printf("Drive %u features: setSupported=0x%04X, setsSupported=0x%04X, featureExtension=0x%04X\n", unsigned(mSlot),
           unsigned(w82), unsigned(w83), unsigned(w84));
    printf("  featureEnabled85=0x%04X, featureEnabled86=0x%04X, featureDefault=0x%04X\n", unsigned(w85), unsigned(w86),
           unsigned(w87));
    if ((w86 & kAamEnabledBit) != 0) {
        // The low byte is the current level and the high byte the recommended one: 0x80FE prints
        // 0xFE, then 0x80.
        printf("  Current AAM=0x%02X, Vendor recommended AAM = 0x%02X\n", unsigned(w94 & 0xFF), unsigned(w94 >> 8));
    } else {
        printf("  AAM is disabled\n");
    }
    return true;
}

// Fills local texts first, so a failed query leaves the caller's identity as it was.
bool DiskObject::QueryIdentity(DiskIdentifier& identity) const
{
    IdentityText text;
    if (GetIdentityOfDrive(mSlot, text.model, text.revision, text.serial, kDefaultTimeOutSeconds) != 0) {
        return false;
    }
    identity.Initialise(text.model, text.revision, text.serial);
    return true;
}

bool DiskObject::ReadIdentity()
{
    if (!QueryIdentity(mIdentity)) {
        TRACE(DMTraceErrorFlow) << fileAt() << "GetIdentityOfDrive Failed for disk in slot " << mSlot << std::endl;
        return false;
    }
    dbgStream << kModule << ": "
              << "Drive '" << mSlot << "'"
              << " Model '" << mIdentity.GetModelString() << "'"
              << " Rev '" << mIdentity.GetRevisionString() << "'"
              << " Serial '" << mIdentity.GetSerialNumString() << "'" << std::endl;
    return true;
}

bool DiskObject::CheckSMART()
{
    (void)SetSMARTOps(mSlot, 1); // the health check below finds a drive that refused
    // The state is tested first, so no status is read while the system is in standby or powered
    // off, and the drive then passes unchecked.
    if (!SmartNotReachable() && ReadSMARTStatus(mSlot) != 0) {
        TRACE(DMTraceErrorFlow) << fileAt() << "SMART Health Check Failed for disk in slot " << mSlot << std::endl;
        return false;
    }
    return true;
}

int DiskObject::SetGeometry()
{
    mNativeSectorSize = ::GetNativeSectorSize(mSlot);
    const UINT64 sectors = GetNativeSectors(mSlot);
    dbgStream << kModule << ": "
              << "Number bytes per native sector = " << mNativeSectorSize << "; number of native sectors = " << sectors
              << std::endl;
    // Capacity is counted in 512-byte sectors: 1000 native sectors of 4096 bytes give 1000 * 8 =
    // 8000. The division drops remainders, so a native size below 512 gives 0 and is refused
    // below, just like a drive that reports no sectors.
    mCapacity = sectors * (mNativeSectorSize / 512u);
    mLifeRemaining.store(100);
    if (mCapacity == 0) {
        return 0;
    }
    // The queue is told how many 512-byte sectors make a native one, 8 for 4096 bytes, and its
    // refusal makes the disk unsupported.
    if (!mQueue->InitialiseAlignment(static_cast<UINT16>(mNativeSectorSize / 512u))) {
        std::ostringstream text;
        text << "Rejected unsupported " << mNativeSectorSize << "-byte native sector disk in slot " << mSlot;
        // Without an event log the disk is still rejected, only without an event.
        if (EventLogManager* log = systemEventLogs().eventLog) {
            log->PostEvent(text);
        }
        return 0;
    }
    // A delay of zero ticks yields the processor to ready tasks of the same priority.
    vx::taskDelay(0);
    return 1;
}

// Does nothing unless mInitialized is set, so a repeated call does not stop the queue twice. With
// stopQueue false the queue is left running.
void DiskObject::Shutdown(bool stopQueue)
{
    ReentrantLockObject::LockInstance hold(&mObjectLock);
    if (!mInitialized) {
        return;
    }
    if (stopQueue) {
        mQueue->Shutdown();
    }
    // A failed start stays visible after the shutdown; Initialize clears it.
    if (mDiskState != kStateStartFailed) {
        mDiskState = 0;
    }
    mInitialized = false;
}

void DiskObject::PerfInfo(std::ostream& os, bool brief, bool reset)
{
    (void)mQueue->PerfInfo(os, brief, reset); // it always answers 0
}

UINT32 DiskObject::GetDiskBusyPercentage()
{
    QV_ASSERT(mQueue != nullptr);
    return mQueue->GetDiskBusyPercentage();
}

// Sets what all commands share. The semaphore, callback and thread fields are left alone, because
// a no-wait caller may have set them already; FlushCacheNoWait relies on this for myCountSem.
void DiskObject::FillCommon(__DiskQReqStruct& record, int command) const
{
    record.command = static_cast<UINT8>(command);
    // Clears the outcome of an earlier use, as callers may pass the same record again.
    record.flags = StatusCode::Success;
    record.next = nullptr;
    record.pieceIndex = 0;
    record.pieceCount = 1;
    record.retries = 0;
    record.maxTimeOut = kDefaultTimeOutSeconds;
    record.submitTicks = NowTicks();
}

// For the SGL commands the buffer is the DiskSGL itself, not the data.
void DiskObject::FillData(__DiskQReqStruct& record, int command, void* buffer, UINT64 lba, UINT32 sectors) const
{
    FillCommon(record, command);
    record.DLBA = lba;
    record.size = sectors;
    record.buffer = buffer;
    // Must follow FillCommon, which writes the default time-out that this line replaces. Waking
    // the drive and learning how long to allow for it are one call.
    record.maxTimeOut = static_cast<UINT32>(DiskPowerManager::GetInstance()->WakeupSystem(mSlot));
}

// The callers keep their records on the stack, so PushToQ must not return before the queue has
// finished with the record. The flags read afterwards are the request's outcome.
StatusCode DiskObject::PushSync(__DiskQReqStruct& record, bool write)
{
    record.prev = nullptr;
    record.myCountSem = nullptr;
    record.timeoutNotify = nullptr;
    record.seqno = 0;
    record.ioNum = 0;
    record.queueId = zelko::abi::DISK_QUEUE_ID_UNSPECIFIED;
    record.dqrs_callback = dqrs_default_callback;
    record.myThreadID = vx::taskIdSelf();
    IXO_ASSERT("rp.myThreadID", record.myThreadID != 0);
    // The first argument is 0 for writes and 1 for reads.
    if (!mQueue->PushToQ(write ? 0 : 1, &record)) {
        return StatusCode::DiskNotPresent;
    }
    return record.flags;
}

// Success means only that the record was queued; how the request ended is not known yet. The
// record belongs to the caller and must stay valid until the queue is done with it.
StatusCode DiskObject::PushNoWait(__DiskQReqStruct& record, bool write)
{
    // Zero says that no task waits, where PushSync stores the caller's task id.
    record.myThreadID = 0;
    return mQueue->PushToQNoWait(write ? 0 : 1, &record) ? StatusCode::Success : StatusCode::DiskNotPresent;
}

StatusCode DiskObject::ReadData(void* buffer, UINT64 lba, UINT32 sectors)
{
    __DiskQReqStruct record{};
    FillData(record, __DiskQReqStruct::READ, buffer, lba, sectors);
    mLastIOTicks = NowTicks();
    return PushSync(record, false);
}

StatusCode DiskObject::ReadSGLData(DiskSGL* sgl, UINT64 lba, UINT32 sectors)
{
    __DiskQReqStruct record{};
    FillData(record, __DiskQReqStruct::READ_SGL, sgl, lba, sectors);
    mLastIOTicks = NowTicks();
    return PushSync(record, false);
}

StatusCode DiskObject::WriteSGLData(DiskSGL* sgl, UINT64 lba, UINT32 sectors)
{
    __DiskQReqStruct record{};
    FillData(record, __DiskQReqStruct::WRITE_SGL, sgl, lba, sectors);
    mLastIOTicks = NowTicks();
    const StatusCode status = PushSync(record, true);
    // Noted even when the write failed: a later write tick can only cause an extra flush, never
    // the loss of a needed one.
    NoteWriteTicks(NowTicks());
    return status;
}

// Semaphore and callback are not filled in here, so the caller sets them before the call.
StatusCode DiskObject::ReadDataNoWait(DiskSGL* sgl, UINT64 lba, UINT32 sectors, __DiskQReqStruct* record)
{
    QV_ASSERT(mQueue != nullptr);
    FillData(*record, __DiskQReqStruct::READ_SGL, sgl, lba, sectors);
    mLastIOTicks = NowTicks();
    return PushNoWait(*record, false);
}

StatusCode DiskObject::WriteDataNoWait(DiskSGL* sgl, UINT64 lba, UINT32 sectors, __DiskQReqStruct* record)
{
    FillData(*record, __DiskQReqStruct::WRITE_SGL, sgl, lba, sectors);
    mLastIOTicks = NowTicks();
    const StatusCode status = PushNoWait(*record, true);
    // Once queued: a flush queued after this tick is sure to follow it.
    NoteWriteTicks(NowTicks());
    return status;
}

// Moves the write tick forward only, even when several tasks finish out of order. If 105 is stored
// and a slower task brings 103, the loop ends at once and 105 stays. Were 103 to replace it, a
// flush issued at 104 would seem to cover the write at 105 and the next flush would be skipped.
void DiskObject::NoteWriteTicks(UINT64 ticks)
{
    UINT64 last = mLastWriteTicks.load();
    // A failed exchange reloads last, so each round compares with the newest value.
    while (last < ticks && !mLastWriteTicks.compare_exchange_weak(last, ticks)) {}
}

// Nothing reached the disk since a flush issued later than the last write.
// Equal ticks flush again: the write may have followed the flush's issue.
bool DiskObject::FlushNotNeeded() const { return mLastFlushTicks.load() > mLastWriteTicks.load(); }

StatusCode DiskObject::QueueFlush(__DiskQReqStruct& record, LightweightSemaphore* semaphore)
{
    // The record is neither filled nor queued in this case, so nothing will complete it and the
    // caller must not wait on its semaphore.
    if (FlushNotNeeded()) {
        return StatusCode::DM_DiskAlreadyFlushed;
    }
    FillCommon(record, __DiskQReqStruct::FLUSH);
    record.myCountSem = semaphore;
    mLastIOTicks = NowTicks();
    // Pushed as a write, so that the flush goes the same way as the writes it has to follow.
    return PushNoWait(record, true);
}

// Uses the semaphore already in the record, so myCountSem must hold a valid value or null before
// the call.
StatusCode DiskObject::FlushCacheNoWait(void* record)
{
    __DiskQReqStruct& r = *static_cast<__DiskQReqStruct*>(record);
    return QueueFlush(r, r.myCountSem);
}

StatusCode DiskObject::FlushWriteCacheSync(void* record, LightweightSemaphore* semaphore)
{
    return QueueFlush(*static_cast<__DiskQReqStruct*>(record), semaphore);
}

// Queued as a write with the default time-out and without a wake-up. The scratch buffer is shared
// by this object's resets and spin-ups, so nothing may be kept in it between requests.
StatusCode DiskObject::ResetDriveNoWait(void* record, LightweightSemaphore* semaphore)
{
    __DiskQReqStruct& r = *static_cast<__DiskQReqStruct*>(record);
    FillCommon(r, __DiskQReqStruct::RESET);
    r.buffer = mScratchBuffer;
    r.myCountSem = semaphore;
    return PushNoWait(r, true);
}

// Takes the same path as ResetDriveNoWait; only the command differs.
StatusCode DiskObject::SpinupDrive(void* record, LightweightSemaphore* semaphore)
{
    __DiskQReqStruct& r = *static_cast<__DiskQReqStruct*>(record);
    FillCommon(r, __DiskQReqStruct::SPINUP);
    r.buffer = mScratchBuffer;
    r.myCountSem = semaphore;
    return PushNoWait(r, true);
}

// Flushes in the calling task and returns the result, without using the queue or asking
// FlushNotNeeded, so it flushes even when no write came since the last flush.
StatusCode DiskObject::FlushWriteCacheAsync(bool wake)
{
    if (!mInitialized) {
        return StatusCode::DiskNotPresent;
    }
    mLastIOTicks = NowTicks();
    if (wake) {
        // The direct flush has its own time-out; only the wake-up is wanted.
        (void)DiskPowerManager::GetInstance()->WakeupSystem(mSlot);
    }
    // Started after the wake-up, so the timing leaves that out.
    const UINT64 start = getTimebase();
    // Taken before the flush, so the time recorded on success is when it began; data written while
    // it ran is not counted as older than the flush.
    const UINT32 seconds = static_cast<UINT32>(getTimeSecond());
    const int result = FlushDriveWriteCache(mSlot, kDefaultTimeOutSeconds);
    StatusCode status = StatusCode::Success;
    if (result != 0) {
        QV_ASSERT(mQueue != nullptr);
        // The error handler reports through a record, and this request never had one. A temporary
        // record carries the drive's result in and the matching status out.
        __DiskQReqStruct record{};
        record.dqrs_callback = dqrs_default_callback;
        record.queueId = zelko::abi::DISK_QUEUE_ID_UNSPECIFIED;
        record.maxTimeOut = kDefaultTimeOutSeconds;
        record.flags = StatusCode::Success;
        mQueue->DiskErrHandler(&record, result);
        status = record.flags;
    } else {
        mLastFlushTime.store(seconds);
    }
    // Failed flushes are timed too, including their error handling.
    mQueue->syncFlushTimings.Add(static_cast<UINT32>(ticksToUs(getTimebase() - start)));
    return status;
}

// Resets at once in the calling task, whereas ResetDriveNoWait takes its turn in the queue.
int DiskObject::ResetPhysicalDrive() { return ResetDrive(mSlot); }

// Zero stands both for a healthy drive and for one that could not be asked; CheckSMART treats any
// other value as a failure.
int DiskObject::GetSMARTStatus() { return SmartNotReachable() ? 0 : ReadSMARTStatus(mSlot); }

// Reads the range piece by piece and writes nothing. With a limit of 8 sectors per read, 20
// sectors are read as 8, 8 and 4. An empty range passes without a read.
bool DiskObject::ReadWriteSectorTest(UINT64 lba, UINT32 sectors)
{
    while (sectors > 0) {
        const UINT32 count = sectors < kTestSectorsPerRead ? sectors : kTestSectorsPerRead;
        void* block = mBlockPool->GetBlock();
        // An empty pool fails the test just as a bad sector does; only the trace tells them apart.
        if (block == nullptr) {
            TRACE(DMTraceErrorFlow) << fileAt() << "DO::ReadWriteSectorTest OOPS We are out of blocks" << std::endl;
            return false;
        }
        const StatusCode status = ReadData(block, lba, count);
        // Given back before the status is checked, so a failed read does not cost the pool a
        // block.
        mBlockPool->FreeBlock(block);
        if (status.failed()) {
            return false;
        }
        lba += count;
        sectors -= count;
    }
    return true;
}

// False means either that the drive did not answer or that it is another drive. The stored
// identity is not updated, so a swapped disk keeps failing until ReadIdentity runs again.
bool DiskObject::verifyDiskIdentifier() const
{
    DiskIdentifier now;
    if (!QueryIdentity(now)) {
        TRACE(DMTraceErrorFlow) << fileAt() << "DO::verifyDiskIdentifier: GetIdentityOfDrive Failed" << std::endl;
        return false;
    }
    if (now == mIdentity) {
        return true;
    }
    dbgStream << "Drive in slot " << mSlot << " has changed "
              << "\n"
              << " old =>"
              << " " << mIdentity.GetModelString() << " Rev " << mIdentity.GetRevisionString() << " Serial "
              << mIdentity.GetSerialNumString() << "\n"
              << " new =>"
              << " " << now.GetModelString() << " Rev " << now.GetRevisionString() << " Serial "
              << now.GetSerialNumString() << "\n"
              << std::flush;
    return false;
}
