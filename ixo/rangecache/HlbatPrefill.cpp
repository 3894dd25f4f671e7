// The prefill worker groups: twelve workers, three per group, that read a
// LUN's prefill stream into the host LBA cache ahead of its reader, and the
// scheduling of that stream's reads onto its group's queue.
//
// A stream has at most one read whose CAT part is unsettled: where the next
// read starts depends on whether the miss fill split the previous one at
// its first run of clusters.
#include "ixo/rangecache/HlbatPrefill.h"

#include <algorithm>
#include <string>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadLocalStore.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/taskLib.h"

namespace {

// The word of the thread's record that holds its prefill element.
constexpr int kPrefillElementWord = 3;
// The thread's record is made of INT32 words and the element's address is stored in one of them by
// a cast, so a wider pointer would lose its upper half.
static_assert(sizeof(_readahead_element*) == sizeof(INT32));

// The tracker the workers run on: the one that made them.
HostLbaTracker* prefillTracker = nullptr;

// The task gets one integer argument and no object, so the tracker comes from prefillTracker,
// which must be set before the first worker is created.
int readaheadPrefillThread(int worker)
{
    prefillTracker->cachePrefillThread(static_cast<UINT32>(worker));
    return 0;
}

UINT64 clusterSectors() { return UINT64{1} << SystemDrivePackInfo.mClusterSectorBits; }
// The mask works because a cluster is a power of two of sectors. With 2048 sectors to a cluster,
// for example, 5000 becomes 4096.
UINT64 downToCluster(UINT64 lba) { return lba & ~(clusterSectors() - 1); }

// Reads the element through the CAT manager with the thread's prefill
// element set, as a read transaction.
void readPrefill(_readahead_element& prefill)
{
    IOTracker iot(IOTracker::READ);
    iot.mFlags |= IOTracker::kHostRead;
    // Through this pointer the miss fill, running on the same thread, reports back: it sets
    // cltRead when the range was contiguous, or firstRunLength and firstRunStart when it split the
    // read. It is cleared afterwards so that a later fill on this thread does not write into an
    // element that is gone.
    HostLbaTracker::SetCurrentPrefillElement(&prefill);
    prefillNeighbours().ReadAhead(prefill, iot);
    HostLbaTracker::SetCurrentPrefillElement(nullptr);
}

} // namespace

// The callers shown here and in the miss fill hold the LUN's stream locks, which the counters and
// the last read's bounds depend on. Returning false leaves the stream as it was.
bool HostUberStream::ScheduleOnePrefillIO()
{
    PerWorkerGroupPrefillState& group = parent->PrefillGroupOf(set);
    IXO_ASSERT_CMP("preFillLun", qvAtomicGet32(&group.preFillLun), ==, "set", set);
    IXO_ASSERT_CMP("outstandingIOs", outstandingIOs, <=, "uberPrefillMaxIOs", kPrefillMaxIOs);
    if (!valid) {
        IXO_ASSERT_CMP("outstandingIOs", outstandingIOs, ==, "0", 0u);
        return false;
    }
    // The unsettled read may yet be cut back to its first run, which would move lastIOEnd, so a
    // start computed now could leave a gap.
    if (cltUnreadPresent) {
        IXO_ASSERT_CMP("outstandingIOs", outstandingIOs, !=, "0", 0u);
        return false;
    }
    if (outstandingIOs == kPrefillMaxIOs) {
        return false;
    }
    // If nextHostLBA has passed the end of the last scheduled read, the stream jumps forward to it
    // and does not fetch the sectors in between.
    const UINT64 start = std::max(lastIOEnd, nextHostLBA);
    // Rounding the end down keeps the length within the maximum and lets later reads start on a
    // granule. With a maximum of 1024 and a granule of 8, a start of 1003 gives 2027, rounded to
    // 2024, so 1021 sectors; the next read from 2024 is a full 1024.
    const UINT64 end = (start + kPrefillMaxIOSize) / kGranuleSectors * kGranuleSectors;
    IXO_ASSERT("possibleNextIOStart < possibleNextIOEnd", start < end);
    // A read that would cross endLBA is not shortened to fit; nothing is sent.
    if (end > endLBA) {
        return false;
    }
    ++totalIOs;
    ++outstandingIOs;
    ++parent->readaheadStats.uberStreamsExtended;
    cltUnreadPresent = true;
    lastIOStart = start;
    lastIOEnd = end;
    if (ReadaheadTraceVRBLUber.IsOn()) {
        ReadaheadTraceVRBLUber << readaheadTaskPrefix << "Scheduling uberstream I/O for stream: ";
        Dump(ReadaheadTraceVRBLUber);
        ReadaheadTraceVRBLUber << std::endl;
    }
    // Zeroed on purpose: the miss fill applies its split-or-settle step just to an element whose
    // cltRead and firstRunLength are both zero. The queue copies the bytes, so a local is enough.
    _readahead_element prefill{};
    prefill.lun = set;
    prefill.lba = start;
    prefill.length = static_cast<UINT32>(end - start);
    prefill.isUber = true;
    IXO_ASSERT("lastIOStart + length == lastIOEnd", lastIOStart + prefill.length == lastIOEnd);
    IXO_ASSERT_CMP("length", UINT64{prefill.length}, <=, "uberPrefillMaxIOSize", kPrefillMaxIOSize);
    // Never full: the queue holds at most the six reads of its one owner.
    const STATUS sent = vx::msgQSend(group.prefillQ, reinterpret_cast<const char*>(&prefill), sizeof prefill, NO_WAIT,
                                     vx::MSG_PRI_NORMAL);
    IXO_ASSERT_CMP("msgQSend", sent, ==, "OK", OK);
    return true;
}

void HostUberStream::ScheduleAllPrefillIOs()
{
    // In practice this sends at most one read per call, since a read just sent leaves
    // cltUnreadPresent set and the next round stops there. The stream fills its slots as the CAT
    // part of each read is settled.
    while (ScheduleOnePrefillIO()) {}
}

_readahead_element* HostLbaTracker::CurrentPrefillElement()
{
    return reinterpret_cast<_readahead_element*>(ThreadLocalStore::Record()[kPrefillElementWord]);
}

void HostLbaTracker::SetCurrentPrefillElement(_readahead_element* element)
{
    ThreadLocalStore::Record()[kPrefillElementWord] = reinterpret_cast<INT32>(element);
}

void HostLbaTracker::createPrefillThreads()
{
    prefillTracker = this;
    for (UINT32 g = 0; g < kPrefillGroups; ++g) {
        createOnePrefillThreadGroup(prefillState[g], g);
    }
}

void HostLbaTracker::createOnePrefillThreadGroup(PerWorkerGroupPrefillState& group, UINT32 groupNumber)
{
    for (UINT32 i = 0; i < PerWorkerGroupPrefillState::kWorkers; ++i) {
        // Group 1, worker 2 is named tCachePreB2 and gets the number 1 * 3 + 2 = 5, from which the
        // thread finds its group and core again.
        const std::string name = "tCachePre" + std::string(1, static_cast<char>('A' + groupNumber)) + std::to_string(i);
        const int worker = static_cast<int>(groupNumber * PerWorkerGroupPrefillState::kWorkers + i);
        if (vxworks_thread_create_custom(&group.workerTids[i], name.c_str(),
                                         reinterpret_cast<FUNCPTR>(readaheadPrefillThread), worker,
                                         kPrefillWorkerPriority, kPrefillWorkerStack) != 0) {
            tracef(HLBATraceError, "ERROR: HLBAT: Failed to create pre-fill thread\n");
            IXO_ASSERT("false", false);
        }
    }
}

void HostLbaTracker::endPrefillThreads()
{
    // Deleting a queue makes the pending receive fail, which is how a worker learns to leave. The
    // queues go first, so the groups wind down side by side while the loop below waits.
    for (PerWorkerGroupPrefillState& group : prefillState) {
        (void)vx::msgQDelete(group.prefillQ);
    }
    for (PerWorkerGroupPrefillState& group : prefillState) {
        for (int tid : group.workerTids) {
            // A worker in the middle of a read finishes it before it comes back to the queue, so
            // this can take a while. A tid of zero has no task to wait for.
            while (tid != 0 && vx::taskIdVerify(tid) == OK) {
                vx::taskDelay(1);
            }
        }
    }
}

void HostLbaTracker::cachePrefillThread(UINT32 worker)
{
    const UINT32 core = PrefillWorkerCore(worker);
    PerWorkerGroupPrefillState& group = prefillState[PrefillWorkerGroup(worker)];
    IXO_ASSERT_CMP("IdleMonitor::GetInstance().GetCallingCoreId()", IdleMonitor::GetInstance()->GetCallingCoreId(), ==,
                   "0", 0u);
    const STATUS bound = vxworks_bind_thread(vx::taskIdSelf(), static_cast<int>(core));
    IXO_ASSERT_CMP("vxworks_bind_thread", bound, ==, "0", 0);
    // A bound task runs on its core only; its own CPU answer says so.
    IXO_ASSERT_CMP("static_cast<uint32>(ourWorkerCpu)", core, ==, "calling core",
                   static_cast<UINT32>(qvGetCpuPhysId() - 1));
    (void)ThreadLocalStore::Record();
    coutTrace << "HLBAT::cachePrefillThread: started" << std::endl;
    PrefillNeighbours& neighbours = prefillNeighbours();
    // Puts the thread on the list once before the loop, because each pass begins by taking it off.
    neighbours.AddToWorkerList(core, kPrefillWorkerPriority, kPrefillWorkerBudget);
    for (;;) {
        _readahead_element prefill{};
        {
            // Off the worker list while waiting: it holds only working threads.
            CodePathPriority waiting(kPrefillWaitPriority);
            neighbours.RemoveFromWorkerList(core, kPrefillWorkerPriority);
            const ssize_t got =
                vx::msgQReceive(group.prefillQ, reinterpret_cast<char*>(&prefill), sizeof prefill, WAIT_FOREVER);
            // The queue goes with the tracker, at shutdown.
            if (got == ERROR) {
                // The thread is already off the worker list here, so there is nothing to undo.
                return;
            }
            IXO_ASSERT_CMP("msgQReceive", got, ==, "sizeof(prefill)", static_cast<ssize_t>(sizeof prefill));
            neighbours.AddToWorkerList(core, kPrefillWorkerPriority, kPrefillWorkerBudget);
        }
        PrefillOne(prefill);
    }
}

void HostLbaTracker::PrefillOne(_readahead_element& prefill)
{
    TRACE(ReadaheadTracePrefill) << readaheadTaskPrefix << "HLBAT:cachePreFill: LUN " << prefill.lun << " Range ["
                                 << std::hex << prefill.lba << " - " << prefill.lba + prefill.length - 1 << "] - "
                                 << prefill.length << std::dec << " sectors" << std::endl;
    IXO_ASSERT("prefill.isUber", prefill.isUber);
    IXO_ASSERT_CMP("prefill.lun", qvAtomicGet32(&PrefillGroupOf(prefill.lun).preFillLun), ==, "lun", prefill.lun);
    IXO_ASSERT_CMP("prefill.length", UINT64{prefill.length}, <=, "uberPrefillMaxIOSize", uberStream::kPrefillMaxIOSize);
    readPrefill(prefill);
    // Taken after the read and not around it, because the miss fill takes the same stream locks
    // while the read is running.
    StreamHold hold(*this, prefill.lun);
    uberStream& uber = lunStreams[prefill.lun].uber;
    IXO_ASSERT("uber.valid", uber.valid);
    IXO_ASSERT_CMP("preFillLun", qvAtomicGet32(&PrefillGroupOf(prefill.lun).preFillLun), ==, "lun", prefill.lun);
    IXO_ASSERT_CMP("uber.outstandingIOs", uber.outstandingIOs, !=, "0", 0u);
    // A non-zero length means the fill stopped at the CAT lookup and read nothing from the zones,
    // leaving the first run to be read below.
    if (prefill.uber.firstRunLength == 0) {
        // Not settled by the miss fill: cached already, from the page cache,
        // or not read at all.
        if (prefill.uber.cltRead == 0) {
            IXO_ASSERT("uber.cltUnreadPresent", uber.cltUnreadPresent);
            // lastIOEnd is left alone, so the stream goes on from the end this read was scheduled
            // with.
            uber.cltUnreadPresent = false;
        }
    } else {
        IXO_ASSERT("!prefill.uber.cltRead", prefill.uber.cltRead == 0);
        IXO_ASSERT_CMP("lbaRoundedDownToCluster", downToCluster(prefill.lba), <=, "prefill.uber.firstRunStart",
                       prefill.uber.firstRunStart);
        _readahead_element fragmentPrefill{};
        fragmentPrefill.lun = prefill.lun;
        // This can lie before prefill.lba, since the miss fill widens its range down to a cluster
        // boundary.
        fragmentPrefill.lba = prefill.uber.firstRunStart;
        fragmentPrefill.length = prefill.uber.firstRunLength;
        fragmentPrefill.isUber = true;
        // Marks the CAT part as settled beforehand, so the miss fill neither splits this read
        // again nor touches the stream's bounds.
        fragmentPrefill.uber.cltRead = 1;
        IXO_ASSERT("uber.cltUnreadPresent", uber.cltUnreadPresent);
        IXO_ASSERT_CMP("lastIOStartRoundedDownToCluster", downToCluster(uber.lastIOStart), <=, "fragmentPrefill.lba",
                       fragmentPrefill.lba);
        IXO_ASSERT_CMP("fragmentPrefill.lba + fragmentPrefill.length", fragmentPrefill.lba + fragmentPrefill.length, <=,
                       "uber.lastIOEnd", uber.lastIOEnd);
        // The stream's next read starts right after the first run.
        uber.lastIOEnd = fragmentPrefill.lba + fragmentPrefill.length;
        // Has to be cleared before scheduling, which would otherwise stop at once. If a read of
        // 4096 to 6144 was split after 1024 sectors, lastIOEnd is now 5120 and the next read
        // starts there, or at nextHostLBA if that is further on.
        uber.cltUnreadPresent = false;
        if (ReadaheadTraceVRBLUber.IsOn()) {
            ReadaheadTraceVRBLUber << readaheadTaskPrefix << "cachePrefillThread"
                                   << ": about to perform fragmented prefill ";
            fragmentPrefill.Dump(ReadaheadTraceVRBLUber);
            ReadaheadTraceVRBLUber << " for uber ";
            uber.Dump(ReadaheadTraceVRBLUber);
            ReadaheadTraceVRBLUber << std::endl;
        }
        // Done before the fragment is read, so that another worker of the group can start on the
        // following read meanwhile.
        uber.ScheduleAllPrefillIOs();
        // The fragment's miss fill takes these locks itself, so they must be free during the read.
        hold.Release();
        readPrefill(fragmentPrefill);
        IXO_ASSERT("fragmentPrefill.uber.cltRead", fragmentPrefill.uber.cltRead == 1);
        IXO_ASSERT_CMP("fragmentPrefill.uber.firstRunLength", fragmentPrefill.uber.firstRunLength, ==, "0", 0u);
        hold.Reacquire();
    }
    // Gives back the one slot taken at scheduling; the fragment was read within the same slot and
    // is not counted apart. It comes before the scheduling call, which would refuse a stream still
    // at its maximum.
    --uber.outstandingIOs;
    uber.ScheduleAllPrefillIOs();
}
