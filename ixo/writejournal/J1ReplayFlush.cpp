// The replay-tag flush: an EXECUTED tag's data is on the disks but may
// still sit in a disk's write cache, so the tag and its J1 buffers go back
// only after a flush of the disks' caches that started after the tag was
// executed. Also the answer to whether J1 is clean and the commands that
// tune the flush.
#include <cstdlib>
#include <cstring>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/PerfSamplerLimitForced.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1ReplayTrace.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

// Two seconds, in microseconds: the limit given to the sampler in retireAfterFlush.
constexpr UINT32 kLongFlushUs = 2000000;

const char* trueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

UINT32 counter(const QV_ATOMIC32& word) { return qvAtomicGet32(const_cast<QV_ATOMIC32*>(&word)); }

// Declared ahead because the command objects below take the handlers' addresses before their
// bodies appear.
int J1EvictionCommandHandler(int argc, char** argv, std::ostream& out);
int SetJ1FlushThreshold(int argc, char** argv, std::ostream& out);

ConsoleCommand enableJ1EvictionCommand("J1Eviction",
                                       "J1Eviction [on|off]  Get/Set the state of the delayed J1 eviction of data",
                                       J1EvictionCommandHandler, "", false);
ConsoleCommand SetJ1FlushThresholdCommand("setJ1FlushThreshold",
                                          "Set J1 flush threshold as percentage of buffer pool <bulk|trans> "
                                          "<percentage>",
                                          SetJ1FlushThreshold, "", false);

// Without an argument it reports the setting. Otherwise it wants exactly one word, "on" or "off".
// Switched off, flushIfNeeded goes through retireWithoutFlush from its next call on.
int J1EvictionCommandHandler(int argc, char** argv, std::ostream& out)
{
    J1Replay* replay = J1Replay::GetInstance();
    if (argc == 1) {
        out << "J1 delayed eviction of data is currently "
            << (replay->delayedEvictionEnabled() ? "enabled" : "disabled") << std::endl;
        return 0;
    }
    const bool on = argc == 2 && std::strcmp(argv[1], "on") == 0;
    // on is false both for "off" and for bad input, so this second test tells the two apart before
    // anything is changed.
    if (!on && !(argc == 2 && std::strcmp(argv[1], "off") == 0)) {
        out << "Usage: J1Eviction [on|off]" << std::endl;
        return -1;
    }
    out << "J1 delayed eviction of data is now " << (on ? "enabled" : "disabled") << std::endl;
    replay->setDelayedEviction(on);
    return 0;
}

void printThreshold(std::ostream& out, const char* name, const J1Replay::BufferPool& pool)
{
    out << name << ": " << counter(pool.flushPercent) << "% = " << counter(pool.flushThreshold) << " buffers"
        << std::endl;
}

int SetJ1FlushThreshold(int argc, char** argv, std::ostream& out)
{
    J1Replay* replay = J1Replay::GetInstance();
    if (argc == 3) {
        // Text without a leading number gives 0 and so fails the range test below, as does a
        // negative number, which wraps to a huge one.
        const unsigned long percent = std::strtoul(argv[2], nullptr, 10);
        if (percent < 1 || percent > 100) {
            out << "Error: Threshold must be >0 and <=100." << std::endl;
        } else if (std::strcmp(argv[1], "bulk") == 0) {
            replay->setBulkFlushThreshold(percent);
        } else if (std::strcmp(argv[1], "trans") == 0) {
            replay->setTransFlushThreshold(percent);
        } else {
            out << "Error: The pool selected must be bulk or trans." << std::endl;
        }
    } else {
        out << "Usage: ixo setJ1FlushThreshold <bulk|trans> <percentage>" << std::endl
            << "  e.g. ixo setJ1FlushThreshold bulk 20" << std::endl
            << "       sets the bulk flush threshold to 20% of pool size (178 out of 894 buffers)" << std::endl;
    }
    // Printed after a change, a rejected value and the usage text alike, so the command without
    // arguments also serves as the query.
    out << "Current J1 flush threshold are:" << std::endl;
    printThreshold(out, "bulk", replay->bulkPool());
    printThreshold(out, "trans", replay->transPool());
    return 0;
}

} // namespace

// Moves the tag's buffers from pending to executed: with 5 pending and 10 executed, a tag of 2
// leaves 3 and 12. It must run once per tag; a second call would take the unsigned pending count
// below what the other tags hold, possibly past 0. The two steps are atomic one by one, so a
// reader in between sees the buffers in neither count.
void J1Replay::accountForExecutedJ1Space(const J1ReplayTag& tag)
{
    BufferPool& pool = poolOf(tag);
    (void)qvAtomicSub32(&pool.pending, tag.numBufs);
    (void)qvAtomicAdd32(&pool.executed, tag.numBufs);
}

StatusCode J1Replay::flushDisks()
{
    const StatusCode status = diskFlush();
    // An empty bay or a missing member has no cache left to lose.
    return status.value == StatusCode::DiskNotPresent ? StatusCode(StatusCode::Success) : status;
}

// The tag must be the list's head, since it is the front that gets erased, not the tag's own
// index. It leaves the list before freeTag makes it available to allocateTag again, and numBufs is
// read before that too, because a new write may then refill the fields.
void J1Replay::retireHead(J1ReplayTag& tag)
{
    setTagState(tag, J1ReplayTag::FLUSHED);
    allocatedList.erase(allocatedList.front());
    tag.decRef();
    BufferPool& pool = poolOf(tag);
    (void)qvAtomicSub32(&pool.executed, tag.numBufs);
    (void)qvAtomicAdd32(&pool.flushed, tag.numBufs);
    freeTag(tag);
}

StatusCode J1Replay::flushIfNeeded(bool ignoreFullness, bool ignoreFrequency)
{
    // Tested first, so with delayed eviction off neither the thresholds nor ignoreFullness matter.
    if (!delayedEviction.load()) {
        retireWithoutFlush();
        return StatusCode::Success;
    }
    // One full pool is enough, and both pools' tags are then retired. The counts are looked at
    // without tagListLock, which keeps the usual call cheap; a pool that fills just afterwards is
    // seen by the next call.
    if (!trans.full() && !bulk.full() && !ignoreFullness) {
        TRACE(j1rTraceVrbhFlow) << "J1R:flushIfNeeded: NOT FLUSHING" << std::endl;
        return StatusCode::Success;
    }
    return retireAfterFlush(ignoreFullness, ignoreFrequency);
}

void J1Replay::retireWithoutFlush()
{
    TagListHold hold(tagListLock);
    flushInProgress = true;
    UINT32 retired = 0;
    while (!allocatedList.empty()) {
        J1ReplayTag& tag = *tagAt(allocatedList.front());
        // Retirement stops at the first tag that is not EXECUTED: of EXECUTED, EXECUTED, PENDING,
        // EXECUTED two go and the fourth waits behind the third. Passing over the PENDING one
        // could free a newer write to the same range, and a replay of the older tag would then put
        // old data over it.
        if (tag.getTagState() != J1ReplayTag::EXECUTED) {
            TRACE(j1rTraceVrbmFlow) << "J1R:flushIfNeeded: found a tag !EXECUTED state, flushed " << retired << " tags"
                                    << std::endl;
            break;
        }
        retireHead(tag);
        ++retired;
    }
    flushInProgress = false;
}

StatusCode J1Replay::retireAfterFlush(bool ignoreFullness, bool ignoreFrequency)
{
    TagListHold hold(tagListLock);
    while (flushInProgress) {
        // An unforced caller only wants space back, which the running flush will give, so it
        // leaves with Success.
        if (!ignoreFullness) {
            TRACE(j1rTraceVrbhFlow) << "J1R:flushIfNeeded: Already in progress in another thread" << std::endl;
            return StatusCode::Success;
        }
        // That flush may have started before what the caller needs flushed.
        hold.unlock();
        (void)vx::taskDelay(1); // a failed delay only looks again sooner
        hold.lock();
    }
    // Set before the lock is let go, so a second call that arrives during the disk flush finds it
    // and does not move lastFlushTime, which retireFlushed still has to compare with.
    flushInProgress = true;
    PerfSamplerLimitForced sample(&flushTimings, "Long J1 Flush, duration = ", kLongFlushUs, 0);
    traceFlushStart(ignoreFullness, ignoreFrequency);
    // The disk flush may take long; without the lock, new writes can join the allocated list
    // meanwhile.
    hold.unlock();
    // Must be read before the disk flush starts. Read afterwards, it would let retireFlushed free
    // tags executed while the flush ran, whose data may still be in a write cache.
    lastFlushTime = static_cast<UINT32>(vx::tickGet());
    const StatusCode status = flushDisks();
    hold.lock();
    // After a failure the tags stay EXECUTED and their buffers stay in the executed count, so a
    // full pool is still full at the next call and the flush is tried again.
    if (status.ok()) {
        retireFlushed();
    } else {
        TRACE(j1rTraceAllError) << "J1R:flushIfNeeded: disk flush failed, status = " << status << ", "
                                << allocatedList.size() << " tags kept for the next flush" << std::endl;
    }
    flushInProgress = false;
    return status;
}

// Called with tagListLock held, which keeps the list's size steady while it is printed.
void J1Replay::traceFlushStart(bool ignoreFullness, bool ignoreFrequency)
{
    TRACE(j1rTraceVrbmFlow) << "J1R:flushIfNeeded: "
                            << " bulkBufsFlushThreshold = " << counter(bulk.flushThreshold)
                            << ", bulkBufsExecuted = " << counter(bulk.executed)
                            << ", bulkBufsPending = " << counter(bulk.pending)
                            << ", bulkBufsFlushed = " << counter(bulk.flushed) << std::endl;
    TRACE(j1rTraceVrbmFlow) << "  transBufsFlushThreshold = " << counter(trans.flushThreshold)
                            << ", transBufsExecuted = " << counter(trans.executed)
                            << ", transBufsPending = " << counter(trans.pending)
                            << ", transBufsFlushed = " << counter(trans.flushed) << ", numFree = " << numFree
                            << ", allocated list " << allocatedList.size() << " tags"
                            << ", ignoreFullness = " << trueFalse(ignoreFullness)
                            << ", ignoreFrequency = " << trueFalse(ignoreFrequency) << std::endl;
}

void J1Replay::retireFlushed()
{
    // Nothing to retire: leaves before the loop and its closing trace.
    if (allocatedList.empty() || tagAt(allocatedList.front())->getTagState() != J1ReplayTag::EXECUTED) {
        return;
    }
    UINT32 retired = 0;
    while (!allocatedList.empty()) {
        J1ReplayTag& tag = *tagAt(allocatedList.front());
        if (tag.getTagState() != J1ReplayTag::EXECUTED) {
            TRACE(j1rTraceVrbmFlow) << "J1R:flushIfNeeded: found a tag in !EXECUTED state, flushed " << retired
                                    << " tags, allocatedList len = " << allocatedList.size() << std::endl;
            break;
        }
        // Executed at or after the flush's start: the flush may not cover it.
        if (static_cast<INT32>(tag.getTick() - lastFlushTime) >= 0) {
            TRACE(j1rTraceVrbmFlow) << "J1R:flushIfNeeded: found an EXECUTED tag too young to FLUSH " << retired
                                    << " tags, allocatedList len = " << allocatedList.size() << std::endl;
            break;
        }
        retireHead(tag);
        ++retired;
    }
    TRACE(j1rTraceVrbmFlow) << "J1R:flushIfNeeded: flushed " << retired << " tags, "
                            << " bulkBufsExecuted = " << counter(bulk.executed)
                            << " transBufsExecuted = " << counter(trans.executed)
                            << " bulkBufsPending = " << counter(bulk.pending)
                            << " transBufsPending = " << counter(trans.pending)
                            << " bulkBufsFlushed = " << counter(bulk.flushed)
                            << " transBufsFlushed = " << counter(trans.flushed) << std::endl;
}

bool J1Replay::isClean(bool verbose) const
{
    // Held for the whole scan, so a caller must not hold tagCacheLock already.
    LockObject::ExclusiveLockInstance hold(&tagCacheLock);
    if (!replayDone.load()) {
        if (verbose) {
            TRACE(j1rTraceVrblFlow) << "J1R:isClean: !replayDone, dirtyAtBoot " << (dirtyAtBoot ? "DIRTY" : "CLEAN")
                                    << std::endl;
        }
        // Before the replay is done the answer comes from the boot finding alone, which starts out
        // as dirty.
        return !dirtyAtBoot;
    }
    const UINT32 count = validNumTags();
    for (UINT32 i = 0; i < count; ++i) {
        // Goes through the whole tag array rather than the allocated list, so it needs no
        // tagListLock. One replayable tag settles the answer; with no tags at all the journal
        // counts as clean.
        if (J1ReplayTag::isReplayable(tagAt(i)->getTagState())) {
            if (verbose) {
                TRACE(j1rTraceVrblFlow) << "J1R:isClean: DIRTY tags" << std::endl;
            }
            return false;
        }
    }
    if (verbose) {
        TRACE(j1rTraceVrblFlow) << "J1R:isClean: CLEAN tags" << std::endl;
    }
    return true;
}
