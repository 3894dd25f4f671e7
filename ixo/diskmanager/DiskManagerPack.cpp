// The slot side of the disk manager: bringing the disks up at pack load and
// on hot add, taking them down at unload and on removal, qualifying them,
// and the small queries about slots.
#include <bit>
#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>

#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/diskmanager/DiskManagerTrace.h"
#include "ixo/diskmanager/DiskObject.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/targetDrives.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "platform/vx/taskLib.h"

namespace {

// User event: a drive badly inserted.
constexpr int kUserEventInsertIssue = 210;
// Length of each test transfer in QualifyDisk, which also rounds its test positions down to
// multiples of 8. Keep the two in step when changing either.
constexpr UINT32 kQualifySectors = 8;

// The cast matters: isdigit is undefined for a negative char, which a byte above 127 in a model
// string can be.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

} // namespace

// Slots come from events, commands and other managers: one above 5 is
// refused before any table is indexed with it.
bool DiskManager::SlotInRange(unsigned short slot, const char* who)
{
    if (slot < kSlotCount) {
        return true;
    }
    TRACE(DMTraceErrorFlow) << dmAt() << who << ": slot " << slot << " out of range." << std::endl;
    return false;
}

// --- The present map ---

void DiskManager::PhysicalDiskTracker::Store(UINT32 map)
{
    // The callers hold mLock, which keeps writers apart. Map and count are still two separate
    // stores, so a reader without the lock may briefly pair a new map with the previous count.
    mMap.store(map, std::memory_order_release);
    mCount.store(static_cast<UINT32>(std::popcount(map)), std::memory_order_release);
}

void DiskManager::PhysicalDiskTracker::UpdateMap()
{
    ReentrantLockObject::LockInstance hold(mLock);
    TRACE(DMTraceInfoAll) << "DM::"
                          << "UpdateMap" << std::endl;
    // With six slots the mask is 0x3F, so a drive bit reported above slot 5 reaches neither the
    // map nor the count.
    Store(getDrivesPresentBitmap() & ((1U << kSlotCount) - 1));
    TRACE(DMTraceInfoAll) << "DM::"
                          << "UpdateMap"
                          << " phys drive map now " << HexPrint{Map(), 0} << " (" << Count() << " disks)" << std::endl;
}

void DiskManager::PhysicalDiskTracker::UpdateMap(unsigned short slot)
{
    ReentrantLockObject::LockInstance hold(mLock);
    TRACE(DMTraceVrbmFlow) << "DM::"
                           << "UpdateMap" << std::endl;
    const UINT32 bit = 1U << slot;
    // Only this slot's bit is replaced; a change in another slot waits for its own event. With map
    // 0x07 and the drive of slot 1 gone, the result is 0x05 and the count 2. The slot must be in
    // range, which AddDisk and RemoveDisk check first.
    Store((Map() & ~bit) | (getDrivesPresentBitmap() & bit));
    TRACE(DMTraceVrbmFlow) << "DM::"
                           << "UpdateMap"
                           << " phys drive map now " << HexPrint{Map(), 0} << " (" << Count() << " disks)" << std::endl;
}

void DiskManager::PhysicalDiskTracker::Clear()
{
    ReentrantLockObject::LockInstance hold(mLock);
    Store(0);
}

// --- Slot queries ---

bool DiskManager::DriveIsPresent(unsigned short slot) const
{
    // Answers from the stored map, not from the hardware, so it is only as fresh as the last
    // UpdateMap. The bound keeps the shift defined.
    return slot < 32 && (mPhysicalDisks.Map() & (1U << slot)) != 0;
}

// The caller must hold mLock: the map is read and written back in two steps, and two callers
// without the lock could lose each other's bit. Lab mode asserts this.
void DiskManager::setDriveReadyFlag(unsigned short slot, bool ready)
{
    QV_ASSERT_CMP(slot, <, kSlotCount);
    if (InLabMode() != 0) {
        IXO_ASSERT("rDMLock.OwnsLock()", mLock.OwnsLock());
    }
    const unsigned long bit = 1UL << slot;
    const unsigned long map = qvAtomicGet32(&mReadyMap);
    qvAtomicSet32(&mReadyMap, ready ? (map | bit) : (map & ~bit));
}

// The map holds pointers, not copies of the identifiers, and mLock covers only the time it is
// being built. A slot must be both present and ready to appear.
std::unordered_map<unsigned short, const DiskIdentifier*> DiskManager::GetDiskWWNMap() const
{
    std::unordered_map<unsigned short, const DiskIdentifier*> map;
    ReentrantLockObject::LockInstance hold(&mLock);
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        if (DriveIsPresent(slot) && DriveIsReady(slot)) {
            map[slot] = mDisks[slot]->GetDiskIdentifier();
        }
    }
    return map;
}

// An out-of-range slot gives nullptr. For a valid one presence is not checked, so ask
// DriveIsPresent first where that matters.
const DiskIdentifier* DiskManager::GetDiskWWN(unsigned short slot) const
{
    return slot < kSlotCount ? mDisks[slot]->GetDiskIdentifier() : nullptr;
}

// An out-of-range slot answers 0. QualifyDisk places its test transfers by this value and copes
// with a capacity of 0.
UINT64 DiskManager::GetDriveCapacity(unsigned short slot)
{
    if (slot >= kSlotCount) {
        return 0;
    }
    ReentrantLockObject::LockInstance hold(&mLock);
    return mDisks[slot]->GetCapacity();
}

UINT16 DiskManager::GetDriveNativeSectorSize(unsigned short slot)
{
    if (slot >= kSlotCount) {
        return 0;
    }
    ReentrantLockObject::LockInstance hold(&mLock);
    return mDisks[slot]->GetNativeSectorSize();
}

// A failed disk leaves this count when it is pulled, because TakeDownRemovedDisk puts the state
// back to reset and refreshes the map. The null test allows a call before the disk objects exist.
UINT32 DiskManager::GetNumberOfBadDrives()
{
    ReentrantLockObject::LockInstance hold(&mLock);
    UINT32 bad = 0;
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        if (DriveIsPresent(slot) && mDisks[slot] != nullptr && mDisks[slot]->GetDiskState() == kDiskStateBad) {
            ++bad;
        }
    }
    return bad;
}

// Takes mLock, and is also reached from StartAddedDisk and TakeDownRemovedDisk while they hold the
// disk's hot-plug lock. The lock order is therefore hot-plug lock first, mLock second; taking them
// the other way round could deadlock.
void DiskManager::SetDriveState(unsigned short slot, UINT16 state)
{
    if (!SlotInRange(slot, "SetDriveState")) {
        return;
    }
    ReentrantLockObject::LockInstance hold(&mLock);
    mDisks[slot]->SetDiskState(state);
}

// Success says only that the power manager was given the request, not that the slot has been
// cycled.
StatusCode DiskManager::SlotPowerCycleAsync(UINT32 slot)
{
    DiskPowerManager::GetInstance()->SlotPowerCycleAsync(slot);
    return StatusCode::Success;
}

void DiskManager::SetLastInsertSeqno(unsigned short slot, int seqno)
{
    if (!SlotInRange(slot, "SetLastInsertSeqno")) {
        return;
    }
    TRACE(DMTraceInfoAll) << "SetLastInsertSeqno"
                          << ": setting slot " << slot << "'s last insertion sequence number to " << seqno << std::endl;
    mDisks[slot]->SetInsertionNumber(static_cast<UINT32>(seqno));
}

// --- Bringing disks up and down ---

bool DiskManager::RequestThreadRunning(unsigned short slot) const
{
    // A thread that has suspended itself counts as not running, just like a task number of 0.
    // Shutdown is passed this answer.
    return mRequestTasks[slot] != 0 && !vx::taskIsSuspended(mRequestTasks[slot]);
}

// Call this only for a slot whose thread is suspended or about to suspend itself. The wait polls
// once a tick without a limit, so a thread still busy in its loop would hold the caller here.
void DiskManager::ResumeRequestThread(unsigned short slot)
{
    const int task = mRequestTasks[slot];
    if (task == 0) {
        return;
    }
    // After a removal the thread suspends itself once its loop has returned;
    // a resume before that would be lost.
    while (!vx::taskIsSuspended(task)) {
        vx::taskDelay(1);
    }
    vx::taskResume(task);
}

bool DiskManager::StartSlot(unsigned short slot)
{
    // The disk object is initialized before the thread is resumed, so the thread does not enter
    // its loop on a disk that is not set up. An answer of 0 means failure and leaves the thread
    // alone.
    if (mDisks[slot]->Initialize(mRequestTasks[slot]) == 0) {
        return false;
    }
    ResumeRequestThread(slot);
    return true;
}

// The state is set first, so the system policy already finds the disk bad when it is told.
void DiskManager::FailDisk(unsigned short slot)
{
    SetDriveState(slot, kDiskStateBad);
    diskSystem().DiskFail(slot);
}

// Reports to whichever of the two logs exists, then fails the disk in any case, so callers must
// not call FailDisk again. For slot 3 on hot add the text reads "DM:hotPlug: ERROR: slot #3 DISK
// INSERT ISSUE".
void DiskManager::InsertionProblem(unsigned short slot, const char* prefix)
{
    std::ostringstream text;
    text << prefix << slot << " DISK INSERT ISSUE";
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text);
    }
    if (UserEventLogManager* log = systemEventLogs().userEventLog) {
        const uel::EventArgs args{{"SLOT_NUMBER", std::to_string(slot)}};
        (void)log->PostEvent(kUserEventInsertIssue, &args); // posting only queues the event
    }
    FailDisk(slot);
}

bool DiskManager::ReadInsertionNumber(unsigned short slot)
{
    UINT32 seqno = 0;
    const int rc = GetLastDriveInsertSeqno(slot, &seqno);
    // A number of 0 counts as unreadable even when the call itself succeeded.
    if (rc != 0 || seqno == 0) {
        // The disk was pulled while the pack loaded: the next insertion
        // brings its successor up.
        TRACE(DMTraceErrorFlow) << dmAt() << "LoadDiskPack"
                                << ": slot " << slot << "'s insertion sequence number could not be read (result " << rc
                                << ", number " << seqno << "); the disk is not brought up" << std::endl;
        return false;
    }
    TRACE(DMTraceInfoAll) << "LoadDiskPack"
                          << ": slot " << slot << "'s initial insertion sequence number is " << seqno << std::endl;
    SetLastInsertSeqno(slot, static_cast<int>(seqno));
    return true;
}

// Works in two passes: the first starts the disks that are present, the second tests those that
// started. A disk that fails goes to FailDisk and does not fail the load: if six disks start and
// slot 2 fails its test, mReadyDriveCount ends at 5 and the result is still Success.
StatusCode DiskManager::LoadDiskPack(bool)
{
    {
        ReentrantLockObject::LockInstance hold(&mLock);
        if (mPackLoaded) {
            TRACE(DMTraceErrorFlow) << dmAt() << "DM::LoadDiskPack already called" << std::endl;
            return StatusCode::InitFailed;
        }
        mReadyDriveCount = 0;
        qvAtomicClear32(&mReadyMap);
        mPhysicalDisks.Clear();
    }
    // Runs without mLock; the lock is taken again only to store what was found.
    const INT32 drives = static_cast<INT32>(InitDrives());
    {
        ReentrantLockObject::LockInstance hold(&mLock);
        mDriveCount = drives;
        mPhysicalDisks.UpdateMap();
    }
    // The load stops before any slot is started and mPackLoaded stays false, so UnloadDiskPack
    // would answer InitFailed too.
    if (drives > static_cast<INT32>(kSlotCount)) {
        TRACE(DMTraceErrorFlow) << dmAt() << " DM::We have more drives that what is supported." << std::endl;
        QV_ASSERT_CMP(drives, <=, static_cast<INT32>(kSlotCount));
        return StatusCode::InitFailed;
    }
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        // Before Initialize there are no slots to bring up.
        if (mDisks[slot] == nullptr) {
            continue;
        }
        // Empty slots get their queue loaded as well, because a later hot add starts the disk
        // without doing it.
        mDisks[slot]->GetQueue()->LoadDiskPack();
        if (!DriveIsPresent(slot)) {
            continue;
        }
        // The chain stops at the first failure, and each branch reaches FailDisk exactly once,
        // since InsertionProblem calls it itself.
        if (!ReadInsertionNumber(slot)) {
            FailDisk(slot);
        } else if (!isDiskInsertedOK(slot)) {
            InsertionProblem(slot, "DM:LoadDiskPack: ERROR: slot #");
        } else if (!StartSlot(slot)) {
            FailDisk(slot);
        }
    }
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        // A disk that never started has been reported already.
        if (mDisks[slot] == nullptr || !DriveIsPresent(slot) || !mDisks[slot]->IsInitialized()) {
            continue;
        }
        // The test does disk I/O and so runs outside mLock. Only the count and the ready bit
        // change under it, together.
        if (RunDiskTest(slot) != 0) {
            FailDisk(slot);
        } else {
            ReentrantLockObject::LockInstance hold(&mLock);
            ++mReadyDriveCount;
            setDriveReadyFlag(slot, true);
        }
    }
    // The journal is told after the ready bits are settled and without mLock held. mPackLoaded
    // turns true only once it has returned.
    diskJournal().startSoft();
    ReentrantLockObject::LockInstance hold(&mLock);
    mPackLoaded = true;
    return StatusCode::Success;
}

// Holds mLock from start to end. Every disk object is shut down, present or not, and each before
// its queue is unloaded. Clearing mPackLoaded is what lets LoadDiskPack run again.
StatusCode DiskManager::UnloadDiskPack()
{
    ReentrantLockObject::LockInstance hold(&mLock);
    if (!mPackLoaded) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::DiskPack not initialized." << std::endl;
        return StatusCode::InitFailed;
    }
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        if (mDisks[slot] == nullptr) {
            continue;
        }
        mDisks[slot]->Shutdown(RequestThreadRunning(slot));
        mDisks[slot]->GetQueue()->UnloadDiskPack();
    }
    mReadyDriveCount = 0;
    qvAtomicClear32(&mReadyMap);
    mPhysicalDisks.Clear();
    mPackLoaded = false;
    mDriveCount = 0;
    return StatusCode::Success;
}

// The event packs its id into the high 16 bits of data and the slot into the low 16: 0x00010003 is
// id 1 for slot 3. Any id other than kHotPlugAdd is handled as a removal.
void DiskManager::DoHotPlugDisk(EVENT_TYPE, void* context, unsigned long data, void*)
{
    DiskManager* dm = static_cast<DiskManager*>(context);
    const UINT16 id = static_cast<UINT16>(data >> 16);
    const UINT16 slot = static_cast<UINT16>(data & 0xFFFF);
    TRACE(DMTraceInfoAll) << "DoHotPlugDisk"
                          << ": received message with eventID " << id << " and driveID " << slot << std::endl;
    if (!SlotInRange(slot, "DoHotPlugDisk")) {
        return;
    }
    if (id == kHotPlugAdd) {
        std::cout << "DM::DoHotPlugDisk (ADD)" << std::endl;
        (void)dm->AddDisk(slot); // its outcome has been traced and reported
    } else {
        std::cout << "DM::DoHotPlugDisk (REMOVE)" << std::endl;
        (void)dm->RemoveDisk(slot); // its outcome has been traced and reported
    }
}

// Runs under the disk's hot-plug lock, which TakeDownRemovedDisk takes too, so an add and a
// removal of one slot cannot interleave. Refused needs nothing more from the caller, while
// StartFailed leaves the system policy still to be told.
DiskManager::AddedDisk DiskManager::StartAddedDisk(unsigned short slot)
{
    DiskObject* disk = mDisks[slot];
    LockObject::ExclusiveLockInstance hold(disk->GetHotPlugLock());
    if (disk->IsInitialized()) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::AddDisk Already initialized - ignoring disk " << slot << std::endl;
        return AddedDisk::Refused;
    }
    // The presence tests here and in isDiskInsertedOK read the stored map, so it has to be
    // refreshed first.
    mPhysicalDisks.UpdateMap(slot);
    if (!DriveIsPresent(slot)) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::AddDisk " << slot << " Disk not present " << std::endl;
        return AddedDisk::Refused;
    }
    TRACE(DMTraceInfoAll) << "DM::AddDisk " << slot << " DiskIsPresent " << std::endl;
    if (!isDiskInsertedOK(slot)) {
        InsertionProblem(slot, "DM:hotPlug: ERROR: slot #");
        return AddedDisk::Refused;
    }
    if (!StartSlot(slot)) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM::AddDisk Initialize disk object for disk " << slot << " FAILED"
                                << std::endl;
        // Only the state is set here; AddDisk tells the system policy after the hot-plug lock has
        // been released.
        SetDriveState(slot, kDiskStateBad);
        return AddedDisk::StartFailed;
    }
    return AddedDisk::Started;
}

// The disk is started, marked ready, tested, and only then counted and announced to the journal
// and the pack. They therefore never hear of a disk that failed its test.
StatusCode DiskManager::AddDisk(unsigned short slot)
{
    if (!SlotInRange(slot, "DM::AddDisk")) {
        return StatusCode::InternalError;
    }
    TRACE(DMTraceInfoAll) << "DM::AddDisk " << slot << std::endl;
    switch (StartAddedDisk(slot)) {
    case AddedDisk::Refused:
        return StatusCode::DiskError;
    case AddedDisk::StartFailed:
        diskSystem().DiskFail(slot);
        return StatusCode::DiskError;
    case AddedDisk::Started:
        break;
    }
    {
        // The qualification test's I/O needs the ready bit.
        ReentrantLockObject::LockInstance hold(&mLock);
        setDriveReadyFlag(slot, true);
    }
    // The pack is asked only about a disk that passed. One it refuses takes the same failure path
    // below, including the trace that speaks of RunDiskTest.
    if (RunDiskTest(slot) == 0 && diskPack().isDiskUsable(slot)) {
        {
            ReentrantLockObject::LockInstance hold(&mLock);
            ++mReadyDriveCount;
        }
        // The journal learns of the new disk before the pack does; RemoveDisk tells them in the
        // opposite order.
        diskJournal().hotPlug(slot, 0);
        diskPack().hotPlug(slot, 0);
        return StatusCode::Success;
    }
    TRACE(DMTraceErrorFlow) << dmAt() << "DM::AddDisk " << slot << " RunDiskTest failed " << std::endl;
    // The ready bit was set only for the test and is taken back. mReadyDriveCount has not been
    // raised yet, so it needs no correction.
    ClearReadyUnderLock(slot);
    FailDisk(slot);
    return StatusCode::DiskError;
}

namespace {

// The step text brings the closing parenthesis itself: slot 3 with "): entering" gives
// "RemoveDisk(3): entering".
void traceRemoval(unsigned short slot, const char* step)
{
    TRACE(DMTraceInfoAll) << "RemoveDisk"
                          << "(" << slot << step << std::endl;
}

} // namespace

// Returns true when a started disk was shut down, false when the slot's disk was not initialized.
// Both ways drop the queued asynchronous requests, reset the state and refresh the map, so the
// slot can take another disk.
bool DiskManager::TakeDownRemovedDisk(unsigned short slot)
{
    DiskObject* disk = mDisks[slot];
    LockObject::ExclusiveLockInstance hold(disk->GetHotPlugLock());
    DiskQueue* queue = disk->GetQueue();
    if (!disk->IsInitialized()) {
        TRACE(DMTraceErrorFlow) << dmAt() << "DM: Disk " << slot
                                << " removed before it had become ready, or after it had failed or been expunged."
                                << std::endl;
        queue->RemoveAsyncIOs();
        SetDriveState(slot, kDiskStateReset);
        mPhysicalDisks.UpdateMap(slot);
        (void)CloseDrive(slot); // a slot without an open handle has nothing to close
        return false;
    }
    traceRemoval(slot, "): calling DQ::RemoveAsyncIOs()");
    queue->RemoveAsyncIOs();
    traceRemoval(slot, "): calling DO::Shutdown()");
    disk->Shutdown(RequestThreadRunning(slot));
    traceRemoval(slot, "): calling DO::SetDiskState()");
    // Taken only after Shutdown has returned, with the hot-plug lock still held, in the same order
    // as elsewhere.
    ReentrantLockObject::LockInstance manager(&mLock);
    // A disk that failed its test at load or on add is in the bad state and was never counted. If
    // slot 2 failed at load and the count is 5, pulling it must leave 5.
    if (disk->GetDiskState() != kDiskStateBad) {
        setDriveReadyFlag(slot, false);
        --mReadyDriveCount;
    }
    // RunDiskTest answers -1 at once for a disk marked bad, so the mark must not be left for the
    // slot's next disk.
    disk->SetDiskState(kDiskStateReset);
    mPhysicalDisks.UpdateMap(slot);
    return true;
}

// The pack and the journal are told while the disk object still stands, and only then is it taken
// down. A disk that was not initialized is passed on to the system policy and answered with
// DiskNotPresent.
StatusCode DiskManager::RemoveDisk(unsigned short slot)
{
    if (!SlotInRange(slot, "RemoveDisk")) {
        return StatusCode::InternalError;
    }
    traceRemoval(slot, "): entering");
    // Refreshed before anyone is told, so that the pack and the journal already see a pulled disk
    // as absent. TakeDownRemovedDisk refreshes it again under the hot-plug lock.
    mPhysicalDisks.UpdateMap(slot);
    traceRemoval(slot, "): calling DPM::hotPlug(REMOVE)");
    diskPack().hotPlug(slot, 1);
    traceRemoval(slot, "): calling J2Manager::hotPlug(REMOVE)");
    diskJournal().hotPlug(slot, 1);
    traceRemoval(slot, "): calling DO::SetDiskState()");
    if (TakeDownRemovedDisk(slot)) {
        traceRemoval(slot, "): exiting");
        return StatusCode::Success;
    }
    diskSystem().RemoveDisk(slot);
    return StatusCode::DiskNotPresent;
}

// --- Qualification ---

bool DiskManager::isDiskInsertedOK(unsigned short slot)
{
    if (!DriveIsPresent(slot)) {
        TRACE(DMTraceVrbmFlow) << "isDiskInsertedOK: slot " << slot << " DriveNotPresent " << std::endl;
        return false;
    }
    // Zero is the only good start state. An absent disk also gives false, so callers check
    // presence first to avoid reporting an insertion problem for an empty slot.
    const UINT32 state = DiskInterface::GetInstance().diskCheckStartState(slot);
    if (state != 0) {
        return false;
    }
    TRACE(DMTraceInfoAll) << "isDiskInsertedOK: slot " << slot << " inserted successfully : " << state << std::endl;
    return true;
}

// An absent disk answers false, so false alone does not say that a permitted disk is there.
bool DiskManager::isDiskProhibited(unsigned short slot)
{
    if (!DriveIsPresent(slot)) {
        TRACE(DMTraceErrorFlow) << dmAt() << "isDiskProhibited: slot " << slot << " DriveNotPresent " << std::endl;
        return false;
    }
    return IsProhibitedModel(mDisks[slot]->GetDiskIdentifier()->GetModelString());
}

// Matches ST and a digit, followed by AS and a digit starting at position 6 or 7 after leading
// spaces. ST1234AS5 and ST12345AS6 match; ST1234AS does not, as no digit follows. Positions 3 to 5
// are not looked at.
bool DiskManager::IsProhibitedModel(const char* model)
{
    while (*model == ' ') {
        ++model;
    }
    const size_t n = std::strlen(model);
    // Reading past the end yields a null character, so a short model string simply fails to match.
    auto at = [&](size_t i) { return i < n ? model[i] : '\0'; };
    if (at(0) != 'S' || at(1) != 'T' || !isDigit(at(2))) {
        return false;
    }
    return (at(6) == 'A' && at(7) == 'S' && isDigit(at(8))) || (at(7) == 'A' && at(8) == 'S' && isDigit(at(9)));
}

// Returns 1 for a pass and 0 for a failure or an out-of-range slot. Only the test at sector 0
// decides; failures in the middle or near the end are traced. The state is left at testing for
// RunDiskTest to settle.
int DiskManager::QualifyDisk(unsigned short slot)
{
    if (!SlotInRange(slot, "QualifyDisk")) {
        return 0;
    }
    SetDriveState(slot, kDiskStateTesting);
    DiskObject* disk = mDisks[slot];
    const UINT64 capacity = GetDriveCapacity(slot);
    // The start, the middle and a place near the end, each rounded down to a multiple of 8. A
    // capacity of 1003 gives 0, 496 and 976. Below 24 the unsigned subtraction would wrap, so the
    // last place becomes 0.
    const UINT64 places[] = {0, (capacity / 2) & ~UINT64{7}, capacity < 24 ? 0 : (capacity - 24) & ~UINT64{7}};
    static const char* const kFailures[] = {"DM::QualifyDisk test 1 for disk %d FAILED  \n",
                                            "DM::QualifyDisk test 2 for disk %d FAILED  \n",
                                            "DM::QualifyDisk test 3 for disk %d FAILED  \n"};
    int result = 1;
    for (size_t i = 0; i < std::size(places); ++i) {
        if (!disk->ReadWriteSectorTest(places[i], kQualifySectors)) {
            tracef(DMTraceErrorFlow, kFailures[i], slot);
            if (i == 0) {
                result = 0;
            }
        }
    }
    return result;
}

// Returns 0 for a pass and -1 otherwise, allowing one physical reset and a second try. After a
// failed test the state is not yet bad: the caller has to call FailDisk, as LoadDiskPack and
// AddDisk do.
int DiskManager::RunDiskTest(unsigned short slot)
{
    if (!SlotInRange(slot, "RunDiskTest")) {
        return -1;
    }
    if (mDisks[slot]->GetDiskState() == kDiskStateBad) {
        return -1;
    }
    SetDriveState(slot, kDiskStateReset);
    if (QualifyDisk(slot) == 1) {
        SetDriveState(slot, kDiskStateQualified);
        return 0;
    }
    if (mDisks[slot]->ResetPhysicalDrive() < 0) {
        return -1;
    }
    if (QualifyDisk(slot) == 1) {
        SetDriveState(slot, kDiskStateQualified);
        return 0;
    }
    tracef(DMTraceErrorFlow, "DM::Disk Self Test for disk %d FAILED  \n", slot);
    return -1;
}

bool DiskManager::RepairDisk(unsigned short slot)
{
    return SlotInRange(slot, "RepairDisk") && mDisks[slot]->ResetPhysicalDrive() >= 0;
}

// Starts a reset on every ready disk and waits once for all of them. Records and semaphore live on
// this stack and the completions use them, so the function must not return before the Take.
StatusCode DiskManager::ResetAllDrives()
{
    __DiskQReqStruct records[kSlotCount];
    LightweightSemaphore semaphore(vx::taskIdSelf());
    UINT32 started = 0;
    for (unsigned short slot = 0; slot < kSlotCount; ++slot) {
        if (!DriveIsReady(slot)) {
            continue;
        }
        const StatusCode status = mDisks[slot]->ResetDriveNoWait(&records[slot], &semaphore);
        // Only resets that really started are counted; counting another would leave the Take
        // waiting for a completion that never comes. A reset that could not start does not change
        // the final Success.
        if (status.ok()) {
            ++started;
        } else if (status.value != StatusCode::DiskNotPresent) {
            TRACE(DMTraceErrorFlow) << dmAt() << "DM::"
                                    << "ResetAllDrives"
                                    << " ResetAllDrives returned an unknown error: " << status << std::endl;
        }
    }
    // Each started reset's completion gives once, on the slot's request thread.
    semaphore.Take(started);
    return StatusCode::Success;
}
