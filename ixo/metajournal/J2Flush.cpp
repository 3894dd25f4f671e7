// The ways of asking for a buffer swap and what each guarantees: the soft
// spill, the forced flush, the sync, the half-full check and the flusher.
#include <cerrno>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Traces.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/semLib.h"

namespace {

constexpr int kFlusherPriority = 117;

// Below half of the room a reset journalette has.
constexpr UINT32 kHalfCtrl = j2CtrlSize / 2;
constexpr UINT32 kHalfPayload = j2PayloadSize / 2;
// Pins both thresholds, so a change to the journalette layout stops the build here until someone
// has looked at the new limits.
static_assert(kHalfCtrl == 8699 && kHalfPayload == 4360256);

} // namespace

// The journal threads' entry (the spill's); type 0 is the flusher.
int j2Threads(int type);

// Ends the wait in flusher(), which then spills at once, whatever mActivity and mSpilled say.
void J2Manager::WakeFlusher() { vx::semGive(mFlusherWakeSem); }

bool J2Manager::journalsClean()
{
    // With no soft journal there are no headers to read, and that counts as clean.
    if (mSoftJournal.soft() == nullptr) {
        return true;
    }
    lJ2Soft.LockShared();
    bool clean = true;
    for (unsigned d = 0; d < maxDisks; ++d) {
        // isClean() stands first in the &&, so it runs for every slot even after a dirty one was
        // found.
        clean = isClean(mSoftJournal.header(d)) && clean;
    }
    lJ2Soft.LockRelease();
    return clean;
}

// The callers here hold lJ2Soft exclusively around this call. With skipIfInhibited the request is
// dropped when rJ2Flush is held at that moment, as it is during a hot plug; without it the swap is
// asked for regardless. No status comes back, so a skipped spill looks the same to the caller as a
// finished one.
void J2Manager::softSpill(bool skipIfInhibited)
{
    // Read-only, nothing is committed, and what the journal held at the
    // start waits for a read-write one.
    if (systemReadOnlyMode()) {
        return;
    }
    if (skipIfInhibited && rJ2Flush.IsLocked()) {
        TRACE(j2TraceVrbmFlow) << "J2Manager::softSpill - skipping spill since flush is inhibited" << std::endl;
        return;
    }
    swapBuffers();
}

// Spills under the soft lock, then flushes the caches of the disks bound at that time. The result
// speaks for the disk flush only. When the journal is not loaded the mask stays 0, and
// flushDisks() still runs and clears each slot's recorded failure.
StatusCode J2Manager::forceFlush(bool skipIfInhibited)
{
    TRACE(j2TraceVrbmFlow) << "J2::forceFlush: skipIfInhibited is " << (skipIfInhibited ? "true" : "false")
                           << std::endl;
    UINT32 bound = 0;
    {
        const LockObject::ExclusiveLockInstance soft(&lJ2Soft);
        if (!isLoaded() || mSoftJournal.soft() == nullptr) {
            j2TraceAllInfo << "J2::forceFlush: NOT FLUSHING BECAUSE J2 NOT LOADED" << std::endl;
        } else {
            // The first swap starts the spill of the buffer in use; the
            // second waits for that spill to end, and finds nothing newer
            // to spill.
            softSpill(skipIfInhibited);
            softSpill(skipIfInhibited);
            TRACE(j2TraceVrbmFlow) << "J2::forceFlush " << std::endl;
            for (unsigned d = 0; d < maxDisks; ++d) {
                if (mSoftJournal.header(d).valid != 0) {
                    // The mask goes by disk number: valid headers for disks 0 and 3 give 0x1 | 0x8
                    // = 0x9.
                    bound |= 1U << mSoftJournal.header(d).diskNum;
                }
            }
        }
    }
    // Runs after the soft lock is dropped, so users of the soft journal do not wait for the disks.
    return flushDisks(bound);
}

// Tells how the slot fared in the latest flushDisks(). A slot number out of range reads as
// Success.
StatusCode J2Manager::slotFlushFailure(unsigned short slot) const
{
    return slot < maxDisks ? mSlotFlushFailure[slot].load() : StatusCode::Success;
}

StatusCode J2Manager::flushDisks(UINT32 slots)
{
    static_assert(maxDisks == DiskManager::kSlotCount);
    StatusCode statuses[DiskManager::kSlotCount];
    // Slots outside the mask are judged below as well, so each status must start as Success.
    for (StatusCode& status : statuses) {
        status = StatusCode::Success;
    }
    if (slots != 0) {
        (void)DiskManager::GetInstance()->FlushSpecificDrives(slots, statuses); // judged by slot below
    }
    StatusCode first = StatusCode::Success;
    for (unsigned slot = 0; slot < maxDisks; ++slot) {
        // A disk that left took its cache with it: nothing to flush there.
        const StatusCode& status = statuses[slot];
        const bool failed = status.failed() && status.value != StatusCode::DiskNotPresent;
        // Every slot's mark is overwritten on each call, so an old failure lasts only until the
        // next flush. If slot 2 reports DiskNotPresent and slot 5 another failure, slot 2 records
        // Success, slot 5 its code, and slot 5's status is returned.
        mSlotFlushFailure[slot].store(failed ? status.value : StatusCode::Success);
        if (failed && first.ok()) {
            first = status;
        }
    }
    return first;
}

// Waits until the atomic sets counted by beginSync() are done, then forces what they wrote to the
// disks. The count is taken under the exclusive write lock, and the wait happens after that lock
// is released. The assertion on entry requires that no earlier sync is still counting.
void J2Manager::sync()
{
    TRACE(j2TraceVrbmFlow) << ">>>> J2Manager::sync" << std::endl;
    IXO_ASSERT_CMP("syncCount", mOpenSets.syncCount(), ==, "0", 0u);
    lJ2Write.LockExclusive();
    const UINT32 waited = mOpenSets.beginSync();
    if (waited != 0) {
        TRACE(j2TraceVrblFlow) << "[" << selfThreadName() << "] "
                               << "J2Manager::sync: sync on ID = 0x" << std::hex << mOpenSets.syncPoint() << std::dec
                               << " for " << waited << " atomic sets" << std::endl;
    }
    lJ2Write.LockRelease();
    // When no set had to be waited for, the semaphore is left alone, since a take without a
    // matching give would block forever.
    if (waited != 0) {
        (void)vx::semTake(mSyncSem, WAIT_FOREVER); // cannot time out
    }
    (void)forceFlush(false); // the disk flush reports its failures on its own
    TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::sync" << std::endl;
}

// The other half of sync(): gives the semaphore that sync() sleeps on. It must come only once the
// sync count has dropped to 0, which the assertion checks.
void J2Manager::syncDone() const
{
    TRACE(j2TraceVrblFlow) << "[" << selfThreadName() << "] "
                           << ">>>> J2Manager::syncDone:" << std::endl;
    IXO_ASSERT_CMP("syncCount", mOpenSets.syncCount(), ==, "0", 0u);
    vx::semGive(mSyncSem);
    TRACE(j2TraceVrbmFlow) << "<<<< J2Manager::syncDone" << std::endl;
}

void J2Manager::flushIfOverHalfFull()
{
    TRACE(j2TraceVrbmFlow) << ">>> J2Manager::flushIfOverHalfFull " << std::endl;
    {
        const LockObject::ExclusiveLockInstance soft(&lJ2Soft);
        for (unsigned d = 0; d < maxDisks; ++d) {
            const J2SoftJournal::Space& free = mSoftJournal.space[d];
            // Either area running low is enough. With 8698 units of control room left the swap is
            // asked for, with 8699 it is not, unless the payload room is short.
            if (mSoftJournal.header(d).valid != 0 && (free.ctrl < kHalfCtrl || free.payload < kHalfPayload)) {
                softSpill(true);
                // A swap request names no slot, so one call serves however many journalettes are
                // low.
                break;
            }
        }
        TRACE(j2TraceVrbmFlow) << "<<< J2Manager::flushIfOverHalfFull " << std::endl;
    }
}

// Setting mSpilled keeps an idle flusher from spilling again at each timeout.
void J2Manager::spillNow()
{
    const LockObject::ExclusiveLockInstance soft(&lJ2Soft);
    softSpill(true);
    mSpilled.store(true);
}

// Spills when woken, or when the journal has gone quiet. If mActivity is set during one wait, that
// timeout only clears it and mSpilled; the next quiet timeout spills and sets mSpilled; later
// quiet ones do nothing until there is activity again.
void J2Manager::flusher()
{
    mSpilled.store(false);
    for (;;) {
        const bool given = vx::semTake(mFlusherWakeSem, 2 * cached_sysclk_rate_get()) == OK;
        // A take that fails for any reason but a timeout is handled like a wakeup, so it leads to
        // a spill.
        const bool timedOut = !given && errno == vx::S_objLib_OBJ_TIMEOUT;
        // A wakeup that arrives before the journal is loaded is used up here without a spill.
        if (!isLoaded()) {
            continue;
        }
        if (!timedOut) {
            TRACE(j2TraceVrbhFlow) << "J2::flusher force wakeup" << std::endl;
            spillNow();
        } else if (mActivity.exchange(false)) {
            mSpilled.store(false);
        } else if (!mSpilled.load()) {
            ++stats.spillsThroughTimeout;
            TRACE(j2TraceVrbhFlow) << "J2::flusher timeout" << std::endl;
            spillNow();
        }
    }
}

// May be called again: a nonzero mFlusherTid means the thread exists. The id is stored only after
// creation succeeded, so a failed start can be retried.
bool J2Manager::startFlusher()
{
    if (mFlusherTid != 0) {
        return true;
    }
    int tid = 0;
    if (vxworks_thread_create(&tid, "j2timer", reinterpret_cast<FUNCPTR>(j2Threads), 0, kFlusherPriority) != 0) {
        j2TraceAllError << "J2Manager::initialize: ERROR, failed to create j2timer" << std::endl;
        return false;
    }
    mFlusherTid = tid;
    return true;
}
