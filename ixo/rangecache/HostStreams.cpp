/*
 * Tracks the sequential host reads of each LUN and decides which stream slot, or the LUN's prefill
 * stream, a read belongs to. A read is handled with the shared master lock and then the LUN's
 * stream lock held; findAndLockStream takes both and releaseStream returns them.
 * matchOrReplaceStream continues a slot or recycles one through the reset methods, which build on
 * each other and end in FreeWindow. The prefill stream must own its worker group before it starts,
 * and as it advances it pushes forward the read streams it covers. LUNs meet only in the worker
 * groups, the committed sector count, the window generation counter and the statistics.
 */
#include "ixo/rangecache/HostStreams.h"

#include <cstdio>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace ReadaheadTraceVRBLFlow("readahead", "vrbl", "flow", false);
Trace ReadaheadTraceVRBLFind("readahead", "vrbl", "find", false);
Trace ReadaheadTraceVRBLCalc("readahead", "vrbl", "calc", false);
Trace ReadaheadTraceVRBLUber("readahead", "vrbl", "uber", false);
Trace ReadaheadTraceVRBHLow("readahead", "vrbl", "low", false);
Trace ReadaheadTraceVRBLClear("readahead", "vrbl", "readclear", false);
Trace ReadaheadTraceDiscard("readahead", "discard", "flow", false);
Trace ReadaheadTracePrefill("readahead", "prefill", "flow", false);

// One counter serves the slots of every LUN, so two windows do not share a generation until the 32
// bits wrap.
QV_ATOMIC32 CacheAccessInfo::windowGenNumId = 0;

// It has the signature of a stream manipulator, so traces insert it by name without calling it.
std::ostream& readaheadTaskPrefix(std::ostream& os) { return os << '[' << vx::taskName(vx::taskIdSelf()) << "] "; }

// Both semaphores start empty, so a waiter blocks until wakeReadaheadWaiters gives them.
CacheAccessInfo::CacheAccessInfo()
    : readaheadLock(new ReentrantLockObject("eReadaheadLock", kReadaheadLockLevel)),
      fillSem(vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY)),
      waitForReadSem(vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY))
{
    IXO_ASSERT("fillSem", fillSem != nullptr);
    IXO_ASSERT("waitForReadSem", waitForReadSem != nullptr);
}

CacheAccessInfo::~CacheAccessInfo()
{
    delete readaheadLock;
    delete window;
    (void)vx::semDelete(fillSem); // nobody waits on a slot being destroyed
    (void)vx::semDelete(waitForReadSem);
}

UINT32 CacheAccessInfo::NextWindowGenNum() { return qvAtomicInc32(&windowGenNumId) + 1; }

// LBAs print in hex and counters in decimal; the stream is back in decimal at the end.
void HostUberStream::Dump(std::ostream& os) const
{
    os << "[set: " << set << std::hex << ", orig: " << orig << ", CacheStart: " << CacheStart()
       << ", nextHostLBA: " << nextHostLBA << ", endLBA: " << endLBA << std::dec << ", hits: " << hits
       << ", valid: " << (valid ? 1 : 0) << ", outstandingIOs: " << outstandingIOs
       << ", cltUnreadPresent: " << (cltUnreadPresent ? 1 : 0) << std::hex << ", lastIOStart: " << lastIOStart
       << ", lastIOEnd: " << lastIOEnd << std::dec << ", totalIOs: " << totalIOs << "]";
}

// Starts the prefill stream at x, or returns false and leaves the current stream's fields alone. A
// valid stream is replaced only when it has no I/O in flight and x lies more than kOverlapSectors
// outside its range.
bool HostUberStream::MaybeCreateStream(const UINT64& x)
{
    HostLbaTracker::ReadaheadStats& stats = parent->readaheadStats;
    const bool nearLiveStream = CacheStart() <= x + kOverlapSectors && x <= endLBA + kOverlapSectors;
    // The claim comes last because it can change the group's owner; a start refused for the LUN's
    // own stream never reaches it.
    if ((valid && (outstandingIOs != 0 || nearLiveStream)) || !parent->ClaimPrefillWorkerGroup(set)) {
        ++stats.uberStreamsNotStartedOverlaps;
        return false;
    }
    IXO_ASSERT("!cltUnreadPresent", !cltUnreadPresent);
    IXO_ASSERT_CMP("outstandingIOs", outstandingIOs, ==, "0", 0u);
    orig = x;
    nextHostLBA = x;
    endLBA = StreamEnd(x);
    hits = 0;
    // A new stream counts as just hit, so another LUN cannot take the group before the full idle
    // time has passed.
    lastHitTick = vx::tickGet();
    totalIOs = 0;
    cltUnreadPresent = false;
    lastIOStart = 0;
    lastIOEnd = 0;
    valid = true;
    // Needs the new endLBA and valid range, so it must follow the assignments above.
    parent->UpdateSupersededStreams(set);
    ++stats.uberStreamsStarted;
    IXO_ASSERT_CMP("preFillLun", qvAtomicGet32(&parent->PrefillGroupOf(set).preFillLun), ==, "set", set);
    ScheduleAllPrefillIOs();
    return true;
}

LockObject& HostLbaTracker::ReadStreamMasterLock()
{
    // Never destroyed: stream users may still ask while the process exits.
    static LockObject* const master = new LockObject("readStreamMasterLock", kMasterLockLevel);
    return *master;
}

// The master lock guards the creation of the per-LUN locks. Its shared side is held along with the
// stream lock, so different LUNs work in parallel, while creating a lock waits until every stream
// holder has released.
void HostLbaTracker::findAndLockStream(UINT32 lun)
{
    LockObject& master = ReadStreamMasterLock();
    master.LockShared();
    // A reference to the field, not a copy, so the second test below sees a lock that another task
    // has stored meanwhile.
    LockObject*& lock = lunStreams[lun].streamLock;
    if (lock == nullptr) {
        // The shared hold is given up before the exclusive one is requested; in that gap another
        // task may create the lock, hence the repeated test.
        master.LockRelease();
        master.LockExclusive();
        if (lock == nullptr) {
            char name[32];
            std::snprintf(name, sizeof name, "readStreamLock str %u", lun);
            lock = new LockObject(name, kStreamLockLevel);
        }
        master.LockRelease();
        master.LockShared();
    }
    lock->LockExclusive();
}

// The lock pointer is used unchecked: call it only after findAndLockStream for the same LUN.
void HostLbaTracker::releaseStream(UINT32 lun)
{
    lunStreams[lun].streamLock->LockRelease();
    ReadStreamMasterLock().LockRelease();
}

void HostLbaTracker::FreeWindow(CacheAccessInfo& slot, UINT32& freed)
{
    if (slot.window == nullptr) {
        return;
    }
    // The length is in bytes and the committed count in sectors; it must be read before the window
    // is deleted.
    qvAtomicSub32(&committedReadaheadSectors, slot.window->GetLength() / kSectorSize);
    delete slot.window;
    slot.window = nullptr;
    ++freed;
}

// The new window begins at readAheadEnd, so callers set that field first. With readAheadEnd 1064,
// windowStartLBA and absStart both become 1064.
void HostLbaTracker::windowRestart(CacheAccessInfo& slot, UINT32& freed)
{
    FreeWindow(slot, freed);
    slot.windowStartLBA = slot.readAheadEnd;
    slot.absStart = slot.readAheadEnd;
    slot.windowEndLBA = 0;
    slot.prefillStart = 0;
    slot.dontGrow = false;
    // A read-ahead still under way for the old window carries the old generation and no longer
    // finds this slot.
    slot.windowGenNum = CacheAccessInfo::NextWindowGenNum();
    slot.opsIssued = 0;
    slot.opsCompleted = 0;
}

void HostLbaTracker::windowClear(CacheAccessInfo& slot, UINT32& freed)
{
    // Zeroed before the restart, which copies it into absStart; absStart 0 is what
    // matchOrReplaceStream takes as a free slot.
    slot.readAheadEnd = 0;
    windowRestart(slot, freed);
}

void HostLbaTracker::streamDrop(CacheAccessInfo& slot, UINT32& freed)
{
    // With transId 0 the slot counts as the oldest, so it is preferred for replacement.
    slot.transId = 0;
    windowClear(slot, freed);
}

void HostLbaTracker::slotClear(CacheAccessInfo& slot, UINT32& freed)
{
    windowClear(slot, freed);
    slot.transId = 0;
    slot.accesses = 0;
    slot.rangeStart = 0;
    slot.rangeEnd = 0;
}

// One end of the read inside the window is enough for a hit. Each hit refreshes lastHitTick, which
// keeps other LUNs from taking the group.
bool HostLbaTracker::uberStreamHit(UINT32 lun, UINT64 lba, UINT32 length)
{
    uberStream& uber = lunStreams[lun].uber;
    const UINT64 end = lba + length;
    if (!uber.valid || !(uber.InWindow(lba) || uber.InWindow(end))) {
        ++readaheadStats.uberStreamTotalMisses;
        return false;
    }
    ++uber.hits;
    ++readaheadStats.uberStreamTotalHits;
    uber.lastHitTick = vx::tickGet();
    IXO_ASSERT_CMP("preFillLun", qvAtomicGet32(&PrefillGroupOf(lun).preFillLun), ==, "set", lun);
    // Only a read ending beyond the furthest host position moves the stream and schedules more; a
    // repeated or earlier read just counts as a hit.
    if (end > uber.nextHostLBA) {
        uber.nextHostLBA = end;
        uber.endLBA = uberStream::StreamEnd(end);
        UpdateSupersededStreams(lun);
        uber.ScheduleAllPrefillIOs();
    }
    return true;
}

// A gap is allowed, a step back is not. With rangeEnd 1064 and readAheadEnd 5672, a read at 2000
// matches, while one at 1063 does not and takes a replacement slot.
HostLbaTracker::StreamIterator HostLbaTracker::matchOrReplaceStream(UINT32 lun, UINT64 lba, UINT32 length)
{
    dList<CacheAccessInfo>& streams = lunStreams[lun].streams;
    const UINT64 end = lba + length;
    // The global I/O number serves as the slot's age: the lowest transId was used longest ago.
    const UINT64 now = qvAtomicGet64(&IOTracker::iotGlobalId);
    StreamIterator candidate = streams.begin();
    for (StreamIterator it = streams.begin(); it != streams.end(); ++it) {
        // Sequential: from the previous read's end up to the read-ahead end.
        if (it->lun == lun && it->rangeEnd <= lba && lba <= it->readAheadEnd) {
            it->rangeEnd = end;
            ++it->accesses;
            it->rangeStart = lba;
            it->transId = now;
            return it;
        }
        if (it->transId < candidate->transId || it->absStart == 0) {
            candidate = it;
        }
    }
    CacheAccessInfo& slot = *candidate;
    // Must precede windowRestart, which derives absStart from it: a read of 64 sectors at 1000
    // gives 1064.
    slot.readAheadEnd = end;
    slot.rangeEnd = end;
    slot.rangeStart = lba;
    slot.lun = lun;
    slot.accesses = 1;
    slot.transId = now;
    windowRestart(slot, readaheadStats.dueToNewStreams);
    // absStart has changed, so the slot is moved in front of the first one with a larger absStart;
    // the check below relies on the neighbour this gives.
    streams.remove(&slot);
    StreamIterator position = streams.begin();
    while (position != streams.end() && position->absStart <= slot.absStart) {
        ++position;
    }
    const StreamIterator placed = streams.insert(position, &slot);
    if (placed != streams.begin()) {
        StreamIterator before = placed;
        --before;
        // The read lies inside the earlier stream's read-ahead.
        if (before->window != nullptr && lba < before->readAheadEnd) {
            // The slot just assigned is freed again, so the earlier stream keeps this territory to
            // itself.
            streamDrop(slot, readaheadStats.dueToReadJumps);
            ++readaheadStats.skippedValidPreviousStreams;
            return streams.end();
        }
    }
    return placed;
}

void HostLbaTracker::UpdateSupersededStreams(UINT32 lun)
{
    dList<CacheAccessInfo>& streams = lunStreams[lun].streams;
    const uberStream& uber = lunStreams[lun].uber;
    for (StreamIterator it = streams.begin(); it != streams.end(); ++it) {
        if (it->lun != lun) {
            continue;
        }
        // Streams already reaching the prefill end, or ending before its cached start, keep their
        // own read-ahead; only those ending in between are adjusted.
        if (it->readAheadEnd >= uber.endLBA) {
            TRACE(ReadaheadTraceVRBLUber) << readaheadTaskPrefix << "Uberstream ignoring read stream WGN "
                                          << it->windowGenNum << " -- its readAheadEnd " << it->readAheadEnd
                                          << " is at or past uberstream end " << uber.endLBA << std::endl;
        } else if (it->readAheadEnd < uber.CacheStart()) {
            TRACE(ReadaheadTraceVRBLUber) << readaheadTaskPrefix << "Uberstream ignoring read stream WGN "
                                          << it->windowGenNum << " -- its readAheadEnd " << it->readAheadEnd
                                          << " precedes uberstream start " << uber.CacheStart() << std::endl;
        } else {
            UpdateSupersededStream(it, uber.endLBA, streams.end());
        }
    }
}

void HostLbaTracker::UpdateSupersededStream(StreamIterator slot, const UINT64& end, StreamIterator listEnd)
{
    StreamIterator next = slot;
    ++next;
    // Never into the next stream's territory.
    const UINT64 newEnd = next != listEnd && next->absStart <= end ? next->absStart : end;
    TRACE(ReadaheadTraceVRBLCalc) << readaheadTaskPrefix << "Uberstream bumping read stream WGN " << slot->windowGenNum
                                  << "'s readAheadEnd from " << slot->readAheadEnd << " to " << newEnd
                                  << " and marking it dontGrow" << std::endl;
    // matchOrReplaceStream accepts reads up to readAheadEnd, so the stream keeps matching while
    // the prefill stream supplies the data. Its window and generation stay as they are.
    slot->readAheadEnd = newEnd;
    slot->dontGrow = true;
}

// LUNs with the same remainder modulo 4 compete for one group, for example 1, 5, 9 and 13.
bool HostLbaTracker::ClaimPrefillWorkerGroup(UINT32 lun)
{
    PerWorkerGroupPrefillState& group = PrefillGroupOf(lun);
    const UINT32 owner = qvAtomicGet32(&group.preFillLun);
    if (owner == lun) {
        return true;
    }
    if (owner == PerWorkerGroupPrefillState::kNoOwner) {
        // When two LUNs race for a free group, the exchange lets one win and the other gets false.
        return qvAtomicCas32(&group.preFillLun, PerWorkerGroupPrefillState::kNoOwner, lun) != 0;
    }
    return TakeOverPrefillGroup(group, owner, lun);
}

bool HostLbaTracker::TakeOverPrefillGroup(PerWorkerGroupPrefillState& group, UINT32 owner, UINT32 lun)
{
    LockObject* ownerLock = lunStreams[owner].streamLock;
    IXO_ASSERT("currentSetLock", ownerLock != nullptr);
    // Never waits: two LUNs claiming each other's group must not deadlock.
    if (ownerLock->TryLockExclusive().failed()) {
        return false;
    }
    uberStream& ownerStream = lunStreams[owner].uber;
    const UINT32 idleTicks = kPrefillTakeOverSeconds * static_cast<UINT32>(vx::sysClkRateGet());
    // The owner was read before its lock was held, so it is checked again here. At 100 ticks a
    // second, the stream must have gone 500 ticks without a hit.
    const bool idle = qvAtomicGet32(&group.preFillLun) == owner && ownerStream.outstandingIOs == 0 &&
                      static_cast<UINT32>(vx::tickGet()) - ownerStream.lastHitTick >= idleTicks;
    if (idle) {
        IXO_ASSERT("exchanged", qvAtomicCas32(&group.preFillLun, owner, lun) != 0);
        // The former owner's reads now miss in uberStreamHit, and it must claim a group again
        // before it can start another stream.
        ownerStream.valid = false;
    }
    ownerLock->LockRelease();
    // The new owner finds the group its own on its next attempt.
    return false;
}

void HostLbaTracker::createOnePrefillMessageQueue(PerWorkerGroupPrefillState& group)
{
    qvAtomicSet32(&group.preFillLun, PerWorkerGroupPrefillState::kNoOwner);
    // Messages are sized for a whole element, as the queue stores copies rather than pointers.
    group.prefillQ =
        vx::msgQCreate(PerWorkerGroupPrefillState::kQueueMessages, sizeof(_readahead_element), vx::MSG_Q_PRIORITY);
    IXO_ASSERT("prefillQ", group.prefillQ != nullptr);
}
