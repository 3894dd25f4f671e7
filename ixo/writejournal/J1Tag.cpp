/*
 * Keeps one tag list per LUN and wakes two drain threads, one for bulk and one for trans. Code
 * that changes a list wakes the drain of that kind afterwards, and GetBusyTagList picks a list
 * that is due. Waiting for an empty journal holds instant drain, wakes both threads until no tags
 * are allocated, then flushes the disks. The constructor creates the queues and threads once,
 * while Initialize resets the counters and may run again. The LUN map has its own lock, shared for
 * look-ups and exclusive for insertion.
 */
#include "ixo/writejournal/J1Tag.h"

#include <algorithm>
#include <new>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1TagDrain.h"
#include "ixo/writejournal/J1TagList.h"
#include "ixo/writejournal/WriteJournal.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace J1TraceVRBHFlow("j1", "vrbh", "flow", false);
Trace J1TraceVRBMFlow("j1", "vrbm", "flow", false);
Trace J1TraceVRBLFlow("j1", "vrbl", "flow", false);
Trace J1TraceVRBHStream("j1", "vrbh", "stream", false);
Trace J1TraceVRBMStream("j1", "vrbm", "stream", false);
Trace J1TraceVRBLStream("j1", "vrbl", "stream", false);
Trace J1TraceVRBLCoalesce("j1", "vrbl", "coal", false);
Trace J1TraceVRBLShort("j1", "vrbl", "short", false);
Trace J1TraceVRBHWrite("j1", "vrbh", "write", false);
Trace J1TraceVRBMWrite("j1", "vrbm", "write", false);
Trace J1TraceVRBLWrite("j1", "vrbl", "write", false);
Trace J1TraceVRBMLunGroup("j1", "vrbm", "lungroup", false);
Trace J1TraceVRBHLunGroup("j1", "vrbh", "lungroup", false);
Trace J1TraceErrorFlow("j1", "error", "flow", true);
Trace J1TraceTagAllocateFlow("j1", "tagallocate", "flow", false);
Trace J1TraceUnmapFlow("j1", "unmap", "flow", false);

namespace {

constexpr int kDrainQueueMessages = 64;
constexpr size_t kDrainQueueMessageBytes = 4;
// WaitForJ1Empty reports this often while it waits.
constexpr int kEmptyReportSeconds = 60;

// Takes the member about to be overwritten, which must still be null, so that a queue in use is
// never replaced and lost.
MSG_Q_ID createDrainQueue(MSG_Q_ID existing)
{
    QV_ASSERT(existing == nullptr);
    MSG_Q_ID queue = vx::msgQCreate(kDrainQueueMessages, kDrainQueueMessageBytes, vx::MSG_Q_FIFO);
    QV_ASSERT(queue != nullptr);
    return queue;
}

} // namespace

// The first call also starts both drain threads, through the constructor; concurrent first callers
// wait until construction has finished.
J1Tag* J1Tag::GetInstance()
{
    // Never destroyed: a power-off must not run the destructor, and the
    // shutdown paths may still drain while the process exits.
    static J1Tag* instance = new J1Tag;
    return instance;
}

J1Tag::J1Tag()
    : tagFreedSem(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)),
      mBulkWakeSem(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)),
      mTransWakeSem(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY))
{
    drainMsgQBulk = createDrainQueue(drainMsgQBulk);
    drainMsgQTrans = createDrainQueue(drainMsgQTrans);
    // Kind 0 is bulk and 1 is trans, the same numbering as mWakePending. The queues exist before
    // either thread starts, and each thread is handed the object's address, since the instance
    // pointer is not yet set while the constructor runs.
    for (int kind : {0, 1}) {
        int& tid = kind != 0 ? mTransDrainTid : mBulkDrainTid;
        const int rc =
            vxworks_thread_create_2(&tid, kind != 0 ? "j1DrTr" : "j1DrBu", reinterpret_cast<FUNCPTR>(drainThreadFn),
                                    kJ1DrainThreadPriority, static_cast<int>(reinterpret_cast<uintptr_t>(this)), kind);
        IXO_ASSERT_CMP("rc", rc, ==, "0", 0);
    }
}

J1Tag::~J1Tag() { IXO_ASSERT("false", false); }

// Resets limits and counters but leaves the LUN map, the queues and the threads alone. With
// mPackLoaded false, waitForNoTags returns at once whatever the tag count says.
StatusCode J1Tag::Initialize(bool)
{
    maxBulkSets = kDefaultMaxBulkSets;
    maxTransSets = kDefaultMaxTransSets;
    for (std::atomic<UINT32>* count :
         {&mNumTags, &mNumTransTags, &mNumBulkTags, &mNumTransStreams, &mNumBulkStreams, &mUnprocessedCapacity,
          &mUnprocessedTransCapacity, &mUnprocessedBulkCapacity, &mUsedCapacity, &mUsedTransCapacity,
          &mUsedBulkCapacity, &transTagsDrained, &bulkTagsDrained}) {
        count->store(0);
    }
    stats.transPwes = 0;
    stats.transPweEntries = 0;
    stats.transPweTags = 0;
    for (UINT32& count : mFlushReasonCounts) {
        count = 0;
    }
    mPackLoaded = false;
    instantDrain = 0;
    if (tagCountSem == nullptr) {
        tagCountSem = vx::semCCreate(vx::SEM_Q_FIFO, 0);
    }
    while (vx::semTake(tagCountSem, NO_WAIT) == OK) {
        // Emptied: a second start's count begins where the first began.
    }
    return StatusCode::Success;
}

// Merges wakes: the flag's old value tells whether one is already outstanding. Three calls before
// the drain clears the flag give the semaphore once; the first call after the clearing gives it
// again.
void J1Tag::WakeJ1TagDrainThread(bool transIO)
{
    // Set after the caller's change to the lists, so the drain that clears
    // it sees that change.
    if (mWakePending[transIO ? 1 : 0].exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    (void)vx::semGive(transIO ? mTransWakeSem : mBulkWakeSem); // a binary semaphore: a give is never refused
}

// Returns with lInstantDrainLock still held, so a second caller blocks until EndInstantDrain. The
// flag is set before the wakes, so that a woken thread finds it set.
void J1Tag::BeginInstantDrain()
{
    lInstantDrainLock.LockExclusive();
    instantDrain.exchange(1);
    WakeJ1TagDrainThread(false);
    WakeJ1TagDrainThread(true);
}

void J1Tag::EndInstantDrain()
{
    // Cleared while the lock is still held; the other way round, this could wipe the flag the next
    // holder had just set.
    instantDrain.exchange(0);
    lInstantDrainLock.LockRelease();
}

void J1Tag::SetFlushReason(J1_FLUSH_REASON reason)
{
    if (reason >= kFlushReasonCount) {
        J1TraceErrorFlow << "Unknown flushReason " << static_cast<UINT32>(reason) << std::endl;
        return;
    }
    ++mFlushReasonCounts[reason];
}

UINT32 J1Tag::GetFlushReasonCount(J1_FLUSH_REASON reason) const
{
    return reason < kFlushReasonCount ? mFlushReasonCounts[reason] : 0;
}

// Flushes without waiting for tags to drain. The reason is counted even when the flush fails; the
// caller learns of that from the status.
StatusCode J1Tag::FlushDisks(J1_FLUSH_REASON reason)
{
    (void)vx::taskDelay(1);
    StatusCode status = J1Replay::GetInstance()->flushIfNeeded(true, false);
    SetFlushReason(reason);
    return status;
}

// Polls once a tick with no time limit. It also ends when the pack is no longer loaded, so
// returning does not prove that the count reached zero. At 100 ticks a second a report comes every
// 60 * 100 = 6000 turns.
void J1Tag::waitForNoTags()
{
    const long reportTicks = static_cast<long>(kEmptyReportSeconds) * vx::sysClkRateGet();
    long waited = 0;
    while (packLoaded() && numTagsAllocated() != 0) {
        WakeJ1TagDrainThread(false);
        WakeJ1TagDrainThread(true);
        (void)vx::taskDelay(1);
        if (++waited % reportTicks == 0) {
            J1TraceErrorFlow << "[" << vx::taskName(vx::taskIdSelf()) << "] "
                             << "J1Tag::WaitForJ1Empty - numTagsAllocated = " << numTagsAllocated() << " waited "
                             << waited << " ticks" << std::endl;
        }
    }
}

StatusCode J1Tag::WaitForJ1Empty(J1_FLUSH_REASON reason)
{
    const UINT64 start = getTimebase();
    StatusCode status;
    {
        // The hold covers the flush as well as the wait and ends with this block, before the
        // elapsed time is recorded. That time includes any wait for another holder.
        InstantDrainHold drain(this);
        waitForNoTags();
        (void)vx::taskDelay(1);
        status = J1Replay::GetInstance()->flushIfNeeded(true, false);
        SetFlushReason(reason);
    }
    WriteJournal::GetInstance()->j1FlushPerfAccumulator.Add(static_cast<UINT32>(ticksToUs(getTimebase() - start)));
    return status;
}

// Null means that no list has been made for the LUN yet; nothing is created here.
J1TagList* J1Tag::FindTagListForLUN(unsigned long lun)
{
    LockObject::SharedLockInstance hold(&lLunToTaglistMapLock);
    auto found = mTagLists.find(static_cast<UINT32>(lun));
    return found == mTagLists.end() ? nullptr : found->second;
}

J1TagList* J1Tag::GetOrCreateTagListForLUN(unsigned long lun)
{
    if (J1TagList* existing = FindTagListForLUN(lun); existing != nullptr) {
        return existing;
    }
    // Made outside the map lock: the exclusive hold covers only the second
    // look-up and the insertion.
    auto* made = new J1TagList(lun);
    J1TagList* winner = nullptr;
    {
        LockObject::ExclusiveLockInstance hold(&lLunToTaglistMapLock);
        // try_emplace keeps an entry that is already there. If two threads both miss LUN 5, the
        // later one gets the earlier one's list back and deletes its own, so all callers share one
        // list per LUN.
        winner = mTagLists.try_emplace(static_cast<UINT32>(lun), made).first->second;
    }
    if (winner != made) {
        delete made;
    }
    return winner;
}

// Halves the limit while a flagged relayout runs, so trans lists count as busy sooner: 8 becomes
// 4, 5 becomes 2, and 1 stays 1 through the lower bound.
UINT32 J1Tag::EffectiveMaxTransSets() const
{
    const LayoutManager* layout = LayoutManager::GetInstance();
    const bool flaggedRelayout = layout->mRelayoutInProgress != 0 && layout->mRelaidZoneFlagged;
    const UINT32 sets = flaggedRelayout ? maxTransSets / 2 : maxTransSets;
    // The console accepts 0, and 1 halves to 0: a threshold of 0 would call
    // an empty list busy, and an element must take at least one stream.
    return std::max<UINT32>(sets, 1);
}

// Returns the first busy list in map order, not the fullest, or null when none is busy. No list
// visited may already be draining for this kind, so a caller must finish one drain before asking
// for the next. The threshold is read once, so one call measures every list alike; bulk ignores
// it.
J1TagList* J1Tag::GetBusyTagList(bool transIO, bool force)
{
    const UINT32 transThreshold = EffectiveMaxTransSets();
    LockObject::SharedLockInstance hold(&lLunToTaglistMapLock);
    for (const auto& [lun, tagList] : mTagLists) {
        IXO_ASSERT("!tagList->IsDraining(transIO)", !tagList->IsDraining(transIO));
        const bool busy = transIO ? tagList->TransBusy(transThreshold, force) : tagList->BulkBusy(force);
        if (busy) {
            return tagList;
        }
    }
    return nullptr;
}
