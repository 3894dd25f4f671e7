// The host LBA cache: the range cache of host data read from the LUNs, over
// the shared region "/readbuffer". Its sets are the LUNs (0 to 15), its
// elements host sectors, its blocks 32 KiB. Around the range cache it keeps
// per LUN the host read streams and the prefill stream (HostStreams.h),
// the four prefill worker groups' queues, a reserved block of zeros (the
// region's last 32 KiB, after the pool's blocks) and the read-ahead
// statistics. There is one instance, made by the system manager at
// start-up and kept for the life of the process.
//
// It owns the write-worker interlock "HLBAT", whose sets are LUNs and
// whose units are host blocks, always widened to whole clusters of the
// loaded pack: the write workers hold it over the clusters of a post-write
// element until it is written back, and whoever else must keep them off a
// host range (cluster reclaim, LUN deletion, the cache purge) locks it
// through the range cache's hooks.
//
// The members are implemented, by aspect, in:
//   HostLbaTracker.cpp     model, construction, the small overrides, the interlock
//   HostStreams.cpp        stream locks, resets, stream match, the prefill stream
//   ReadaheadWindows.cpp   the read-ahead decision and window invalidation
#pragma once

#include "ixo/debug/PerfLog.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerLunAccumulator.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/WarnLimiter.h"
#include "ixo/foundation/dList.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/rangecache/BfcStreamTracker.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/HostStreams.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/rangecache/RangeInterlock.h"

class CATManager;
class DataStore;
class MemoryPool;

// Group "hlbatracker", on at start: the cache's errors.
extern Trace HLBATraceError;

struct ClusterRun;

class HostLbaTracker : public CacheRangeTracker {
public:
    using uberStream = HostUberStream;
    using StreamIterator = dList<CacheAccessInfo>::iterator;

    static constexpr unsigned long kBlocks = 10303;
    static constexpr unsigned long kBlockSize = 32768;
    static constexpr unsigned int kPoolAttributes = 128;
    static constexpr UINT32 kLuns = 16;
    static constexpr UINT32 kPrefillGroups = 4;
    static constexpr UINT32 kZeroBlockBytes = 32768;

    // Read-ahead constants, in sectors.
    static constexpr UINT32 kReadaheadSlots = 10;
    // A stream reads ahead from its second matched read on.
    static constexpr UINT32 kReadaheadThreshold = 2;
    // Below this distance to readAheadEnd the low-buffer trace fires.
    static constexpr UINT32 kMinReadaheadSectors = 1024;
    // One read-ahead step.
    static constexpr UINT32 kMaxReadaheadSectors = 4608;
    // A window stops growing once it spans this much.
    static constexpr UINT32 kMaxReadaheadWindowSectors = 17408;
    static constexpr UINT32 kMaxCommittedSectors = 329664;
    static constexpr UINT32 kReadaheadLowWatermark = 8192;
    // Reads starting below this LBA take no part in read-ahead.
    static constexpr UINT64 kFirstReadaheadLba = 64;
    static constexpr int kReadaheadDecisionPriority = 113;
    static constexpr unsigned long kStreamLockLevel = 20;
    static constexpr unsigned long kMasterLockLevel = 19;

    // One LUN's stream state.
    struct PerLunStreamState {
        // Exactly kReadaheadSlots read stream slots, owned.
        dList<CacheAccessInfo> streams;
        uberStream uber;
        QV_ATOMIC32 logins = 0;
        // "readStreamLock str %d", made on first use by findAndLockStream.
        LockObject* streamLock = nullptr;
    };

    // The read-ahead statistics, shared by every LUN; plain counters that
    // may lose counts under contention.
    struct ReadaheadStats {
        UINT32 dueToNewStreams = 0;
        UINT32 dueToReadJumps = 0;
        UINT32 dueToWindowStartNull = 0;
        UINT32 noReadaheadRequired = 0;
        // Never counted; printed and cleared with the others.
        UINT32 dueToWindowWrongSize = 0;
        UINT32 waitForWindowOrder = 0;
        UINT32 dueToWindowTooLarge = 0;
        UINT32 dueToOutOfOrderReadaheads = 0;
        UINT32 dueToWriteInvalidates = 0;
        UINT32 dueToFragmentedWindows = 0;
        UINT32 dueToTooMuchPinned = 0;
        UINT32 retryWaitForReadahead = 0;
        UINT32 failedRetries = 0;
        UINT32 croppedFrontOfWindow = 0;
        UINT32 readsOffEndOfStream = 0;
        UINT32 skippedDontGrow = 0;
        QV_ATOMIC32 skippedMaxInProgress = 0;
        UINT32 readaheadMiss = 0;
        UINT32 windowHits = 0;
        UINT32 readaheadBailout = 0;
        UINT32 readaheadFragmentLimitExceeded = 0;
        UINT32 uberStreamsStarted = 0;
        UINT32 uberStreamsNotStartedOverlaps = 0;
        UINT32 uberStreamsExtended = 0;
        UINT64 uberStreamTotalHits = 0;
        UINT64 uberStreamTotalMisses = 0;
        UINT64 skippedValidPreviousStreams = 0;
        UINT64 skippedJumpsToNextStream = 0;
        UINT64 skippedMaxSizeStreams = 0;
    };

    // Holds a LUN's stream state for a scope: the master lock shared, then
    // the LUN's stream lock; released in the other order. Release gives
    // both up early, Reacquire takes them again.
    class StreamHold {
    public:
        StreamHold(HostLbaTracker& tracker, UINT32 lun) : mTracker(tracker), mLun(lun) { Reacquire(); }
        ~StreamHold() { Release(); }
        StreamHold(const StreamHold&) = delete;
        StreamHold& operator=(const StreamHold&) = delete;

        void Reacquire()
        {
            mTracker.findAndLockStream(mLun);
            mHeld = true;
        }
        void Release()
        {
            if (mHeld) {
                mTracker.releaseStream(mLun);
                mHeld = false;
            }
        }

    private:
        HostLbaTracker& mTracker;
        UINT32 mLun;
        bool mHeld = false;
    };

    // Nothing in it fails except by assertion: an unusable "/readbuffer"
    // (missing, without address, smaller than the pool and the zero block).
    HostLbaTracker();
    ~HostLbaTracker() override;

    // Each widens the range to the clusters it touches. Lock returns when
    // the caller holds all of them; Unlock releases exactly those pieces.
    void LockWriteWorkerInterlock(RangeInterlockRange& range) override;
    void UnlockWriteWorkerInterlock(RangeInterlockRange& range) override;
    // True for a widened range of length 0.
    bool IsWriteWorkerInterlockHeld(RangeInterlockRange& range) override;

    // The base's statistics; the tracker's own are cleared and shown by
    // its dumps.
    void ClearStats() override;
    void StatsShow(std::ostream& os, bool verbose) override;
    const char* CacheName() override;
    // The zero block; at most 32 KiB. Never written after construction.
    void* GetZeroBuffer(unsigned long sizeInBytes) override;
    // CACHE_InvalidSet for a set that is no LUN of the CAT; CACHE_InvalidRange
    // unless the range lies within the LUN's limit (its maximum LBA + 128,
    // rounded up to a whole cluster) and is shorter than 2^31.
    StatusCode IsSetAndRangeValid(unsigned long set, UINT64 base, unsigned long length) override;
    // Read-aheads give up on a locked range instead of waiting.
    bool bailOutOnConflict(IOTracker& io) override;
    void recordBailOutOnConflict(IOTracker& io) override;
    void recordFragmentLimitExceeded(IOTracker& io) override;

    // Gives the slot's semaphores to their waiters, if any.
    static void wakeReadaheadWaiters(CacheAccessInfo& slot)
    {
        if (qvAtomicGet32(&slot.fillWaiters) != 0) {
            (void)vx::semGive(slot.fillSem); // a binary semaphore always takes a give
        }
        if (qvAtomicGet32(&slot.waitForReadWaiters) != 0) {
            (void)vx::semGive(slot.waitForReadSem);
        }
    }

    // ---- streams (HostStreams.cpp) ----
    // The process-wide "readStreamMasterLock", made on first use.
    static LockObject& ReadStreamMasterLock();
    // Returns with the master lock shared and the LUN's stream lock held
    // exclusively; releaseStream gives them back in the other order.
    void findAndLockStream(UINT32 lun);
    void releaseStream(UINT32 lun);
    PerLunStreamState& LunState(UINT32 lun) { return lunStreams[lun]; }
    PerWorkerGroupPrefillState& PrefillGroupOf(UINT32 lun) { return prefillState[lun % kPrefillGroups]; }

    // The four slot resets; each first frees the slot's window, counting it
    // in `freed`. Stream lock held.
    void windowRestart(CacheAccessInfo& slot, UINT32& freed);
    void streamDrop(CacheAccessInfo& slot, UINT32& freed);
    void slotClear(CacheAccessInfo& slot, UINT32& freed);
    void windowClear(CacheAccessInfo& slot, UINT32& freed);

    // Whether the read hits the LUN's prefill stream, which a hit extends.
    bool uberStreamHit(UINT32 lun, UINT64 lba, UINT32 length);
    // The slot the read belongs to: the first matching one, or the
    // replacement candidate re-assigned to a new stream. end() when the
    // new read lies inside the read-ahead of the stream before it.
    StreamIterator matchOrReplaceStream(UINT32 lun, UINT64 lba, UINT32 length);
    // Supersedes every read stream of the LUN the prefill stream covers.
    void UpdateSupersededStreams(UINT32 lun);
    void UpdateSupersededStream(StreamIterator slot, const UINT64& end, StreamIterator listEnd);

    // True when the LUN owns its group, or has just claimed a free one.
    bool ClaimPrefillWorkerGroup(UINT32 lun);
    static void createOnePrefillMessageQueue(PerWorkerGroupPrefillState& group);

    // ---- read-ahead (ReadaheadWindows.cpp) ----
    // Updates the LUN's stream state for a host read; always Success, and
    // the element's length is 0 on return.
    StatusCode CalculateRequiredReadahead(UINT32 lun, UINT64 lba, UINT32 length, _readahead_element& readahead);
    void ScheduleReadahead(_readahead_element& readahead);
    // Window clear of every slot of the LUN's list.
    void InvalidateReadAheadWindow(UINT32 lun);
    void InvalidateReadAheadWindows();
    // Window clear of every slot whose window data the write overlaps.
    StatusCode CheckAndInvalidateReadAheadWindow(UINT32 lun, UINT64 lba, UINT32 length);

    CATManager* catManager = nullptr;
    QV_ATOMIC32 activeReadaheads = 0;
    PerLunStreamState lunStreams[kLuns];
    PerWorkerGroupPrefillState prefillState[kPrefillGroups];
    QV_ATOMIC32 committedReadaheadSectors = 0;
    // One block: the region's last 32 KiB.
    MemoryPool* reservedMemPool = nullptr;
    // Its block, zeroed.
    DataStore* pReservedDataStore = nullptr;
    RangeInterlock writeWorkerInterlock{"HLBAT"};
    ReadaheadStats readaheadStats;
    // Reads from a window's middle tolerated before its front is cropped.
    UINT32 cropPoint = 0;
    // Host reads do not wait for read-ahead data still in flight.
    bool readaheadRetryDisabled = true;

    // The fill of a miss (HlbatMissFill.cpp).
    // Misses of at most this many bytes are tried in the page cache first.
    static constexpr UINT64 kPageCacheMissLimit = 256 * 1024;
    // A read-ahead over more runs of clusters than this is refused.
    static constexpr UINT32 kReadaheadRunLimit = 32;
    // The code-path priority of the CAT lookup of a miss.
    static constexpr int kCatLookupPriority = 117;
    // The zeroed-cluster warning at most once an hour.
    static constexpr UINT64 kZeroClusterWarnSeconds = 3600;
    static bool TriesPageCache(UINT64 bytes) { return bytes <= kPageCacheMissLimit; }
    // Fills the CRO's covered range widened to whole clusters: a short one
    // from the page cache when it holds it all, else through the CAT from
    // the zones, run by run; host clusters never written read as zeros for
    // a host read and refuse a read-ahead.
    StatusCode ReadRangeNotPresent(unsigned long set, CacheRangeObject& cro, IOTracker& io, bool flag) override;
    // `sectors` sectors of the LUN from lba, through the cache, into buffer.
    StatusCode ReadThroughCache(void* buffer, UINT32 lun, UINT64 lba, UINT32 sectors, IOTracker& io);

    // kZeroClusterWarnSeconds in time-base ticks.
    static unsigned long long ZeroClusterWarnInterval();

    WarnLimiter zeroClusterWarnLimiter{ZeroClusterWarnInterval()};
    // Serialises the zeroed-cluster warning and its limiter.
    ReentrantLockObject warningLock{"HLBAT warning lock", 90};
    PerfAccumulator readMissTimings;
    PerfAccumulator catReadTimings;
    PerfAccumulator zoneReadTimings;
    // Zone reads per miss, by LUN: of transactional host reads, and of the rest.
    PerLunAccumulator<LinearAccumulator> transZoneReadsPerMiss;
    PerLunAccumulator<LinearAccumulator> bulkZoneReadsPerMiss;
    PerfLog::IOStat userZMread{"userZMread", "User (HLBAT) ZoneManager read I/Os", false, *PerfLog::GetInstance()};

    // Write-back of the journal's elements (HlbatWriteBack.cpp).
    // Cluster runs one write-back writes at most: (576 + 2) x 8.
    static constexpr UINT32 kMaxWriteBackRuns = 4624;
    // Locks every entry's clusters in the interlock (with lockInterlock)
    // and its range, widened to 2^alignShift blocks, in the cache, for the
    // element's transaction; each entry's cto receives its handle. The
    // first failure is the result; the interlock is then released again.
    [[nodiscard]] StatusCode LockRangeMultiple(PostWriteElem& pwe, UINT32 alignShift, bool lockInterlock,
                                               bool checkAlignment);
    // The clusters of every entry, into the first *numberOfRuns of runs.
    [[nodiscard]] StatusCode AllocClustersForPWE(PostWriteElem& pwe, ClusterRun* runs, UINT32* numberOfRuns,
                                                 ClusterRun* extraRuns);
    // WriteBackRangeMultiple under the element's diagnostic context; a
    // failure drops the clean ranges of handles still locked.
    [[nodiscard]] StatusCode WriteRangeMultiple(PostWriteElem& pwe);
    // The entries' cached data written to clusters the CAT gives them.
    // Entries not Success, or beyond their LUN, take no part: neither
    // data nor clusters. After a failed allocation nothing is written and
    // every taking part entry receives the failure.
    [[nodiscard]] StatusCode WriteBackRangeMultiple(PostWriteElem& pwe);
    // One dirty range, as a one-at-a-time element of one entry.
    StatusCode WriteBackRange(unsigned long set, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                              IOTracker& io) override;
    // Drops the clean cached data of a copy's handle.
    void CleanupRange(CacheTrackerObject& cto);
    // The interlock range of entry `index`, which starts no earlier than
    // `previousEnd` (the range of the entry before it ends there) and ends
    // before the next entry: the ranges of one element never overlap.
    static RangeInterlockRange PweInterlockRange(const PostWriteElem& pwe, UINT32 index, UINT64 previousEnd);
    // Releases every entry's interlock range.
    void UnlockPweInterlock(const PostWriteElem& pwe);

    // A zone-write count accumulator of one LUN.
    struct WritesPerWriteBack : LinearAccumulator {
        WritesPerWriteBack() : LinearAccumulator(1) {}
    };

    // Single requests of more than 64 blocks lock only their own range.
    bool trimLargeWriteRanges = true;
    PerfAccumulator catAllocateTimings;
    PerfAccumulator zmWriteTimings;
    PerLunAccumulator<WritesPerWriteBack> zmWritesPerWriteBack;
    PerfLog::IOStat userZMwrite{"userZMwrite", "User (HLBAT) ZoneManager write I/Os", false, *PerfLog::GetInstance()};

    // Foreground population of the cache-disk page cache.
    using BFCStreamTracker = ::BFCStreamTracker;
    BFCInterface* bfc = BFCPackProduction::GetInstance()->GetBFC(BFCInterface::hlbat);
    UINT32 bfcLargePageShift = 21;
    UINT32 bfcLargePageSize = 2097152;
    BFCStreamTracker bfcStreamTracker{this};

    // Prefill worker groups.
    static constexpr int kPrefillWorkerPriority = 114;
    // The code-path priority of a worker waiting on its queue.
    static constexpr int kPrefillWaitPriority = 113;
    static constexpr int kPrefillWorkerStack = 65536;
    // Ticks of the dispatcher's per-core worker list a working worker gets.
    static constexpr long kPrefillWorkerBudget = 8;
    // A group is taken from a LUN whose stream had no hit for this long.
    static constexpr UINT32 kPrefillTakeOverSeconds = 5;
    static constexpr UINT32 kPrefillWorkers = kPrefillGroups * PerWorkerGroupPrefillState::kWorkers;
    // Worker w runs in group w / 3, on core (w mod 3) + 1: none on core 0.
    static UINT32 PrefillWorkerGroup(UINT32 worker)
    {
        return worker / PerWorkerGroupPrefillState::kWorkers % kPrefillGroups;
    }
    static UINT32 PrefillWorkerCore(UINT32 worker) { return worker % PerWorkerGroupPrefillState::kWorkers + 1; }
    // The groups' twelve workers, "tCachePreA0" to "tCachePreD2"; once, at
    // start-up, on core 0. They run on this tracker for the life of the
    // process.
    void createPrefillThreads();
    void createOnePrefillThreadGroup(PerWorkerGroupPrefillState& group, UINT32 groupNumber);
    // A worker's loop: its group's elements, one at a time, each by
    // PrefillOne; it ends only when its queue is deleted with the tracker.
    void cachePrefillThread(UINT32 worker);
    // Deletes the groups' queues and waits for every worker to end: one
    // started late, or still reading, must not outlive the tracker.
    void endPrefillThreads();
    // The prefill element the calling thread is reading; null on every
    // thread but a prefill worker in its read.
    static _readahead_element* CurrentPrefillElement();
    static void SetCurrentPrefillElement(_readahead_element* element);
    // One element of the group's queue read through the cache and settled
    // in its stream, with the stream's next reads scheduled.
    void PrefillOne(_readahead_element& prefill);
    // The claim of a group another LUN owns: taken from an owner with
    // nothing in flight and no hit for kPrefillTakeOverSeconds, whose
    // stream then ends. Always false: the claimant finds the group its own
    // on its next attempt.
    bool TakeOverPrefillGroup(PerWorkerGroupPrefillState& group, UINT32 owner, UINT32 lun);

    // Read-ahead execution and window hits.
    // A LUN argument of the slot dump that selects LUNs 0 to 15.
    static constexpr UINT32 kAllLuns = 0xFFFFFFFF;
    // Reads the element's range into the cache and, for a regular element,
    // completes it on its stream's slot. The sectors handled: the element's
    // length once the lookup ran (whatever it gave), 0 when the LUN has no
    // logins or no slot of the element's generation (HlbatReadahead.cpp).
    UINT32 ReadAheadRange(_readahead_element& readahead, IOTracker& io);
    // Serves the host read from a window of the LUN's streams into out
    // when one holds all of it; a read no window holds is counted as a
    // miss and left to the cache. Always Success (HlbatReadahead.cpp).
    StatusCode FindAvailableReadahead(DataWindow& out, UINT32 lun, UINT64 lba, UINT32 length);
    // The read-ahead statistics, cleared afterwards with clear; and the
    // slot constants, those statistics and the slots of one LUN or of
    // kAllLuns (HlbatReadaheadStats.cpp).
    void DumpReadAheadWindowInfo(std::ostream& os, bool clear);
    void DumpReadAheadWindowStats(std::ostream& os, bool clear, UINT32 lun);

    // Statistics, dumps and console commands.
    // The host command transport's logins to the LUN; the last logout
    // clears its read-ahead windows. A logout without a login leaves 0.
    void login(UINT32 lun);
    void logout(UINT32 lun);
    // The state, the read-ahead statistics (cleared), the interlock's
    // holders and the first pinned ranges of set 0, then the base's dump.
    std::ostream& Dump(std::ostream& os, bool verbose, unsigned long set) override;
    // The "perf" entry "hlbat": every timing of the tracker in a fixed
    // order; reset clears them all before anything is printed.
    void PerfInfo(std::ostream& os, bool summary, bool reset);
    // The words of "showPinnedCROs": set and maximum.
    int showPinnedCROs(int argc, char** argv, std::ostream& os);
    // Up to `max` ranges of the set neither locked nor on an LRU list; 0.
    int showPinnedCROsSet(UINT32 set, UINT32 max, std::ostream& os);
    // Printed by PerfInfo; nothing records into these yet.
    PerfAccumulator bfcReadTimings;
    PerfAccumulator writeBackTimings;
    PerfAccumulator writeBackMultipleOnProcTimings;
    PerfAccumulator bfcOverwriteTimings;
    PerfAccumulator bfcPopulateTimings;
    PerfAccumulator catAllocateOnProcTimings;
    PerfAccumulator dataWindowAddOnProcTimings;
    PerfAccumulator writeBackZoneWritesOnProcTimings;
    PerfAccumulator zmWriteOnProcTimings;
    PerfAccumulator processReadOnProcTimings;
    PerfAccumulator popFromReadQueueOnProcTimings;
    PerfAccumulator releaseRequestOnProcTimings;
    PerfAccumulator processWriteOnProcTimings;
    PerfAccumulator addToWorkerListOnProcTimings;
    PerfAccumulator insertIntoWorkerListOnProcTimings;
    PerfAccumulator removeFromWorkerListOnProcTimings;
    PerfAccumulator cachePrefillOnProcTimings;
    // The write workers' throttling delays.
    PerfAccumulator writeThrottleDelayTimings;

private:
    // Steps of the read-ahead decision: the window's next step into the
    // element, false when the decision ends there; and that step trimmed
    // against the next stream's territory.
    bool StepWindow(UINT32 lun, StreamIterator slot, _readahead_element& readahead);
    void TrimAgainstNextStream(UINT32 lun, StreamIterator slot, UINT64 readEnd, _readahead_element& readahead);
    // The range widened to the cluster boundaries around it.
    static RangeInterlockRange WidenToClusters(const RangeInterlockRange& range);
    // Every fill takes fresh pool blocks and keeps them, so sequential reads
    // write through the whole pool, a pass's blocks last touched a pass ago:
    // mapped with large pages, they need far fewer translations. The pool
    // fills wholly, so a large page costs nothing it would not soon use.
    void MapPoolWithLargePages();
    // Reserves the zero block at the end of the region.
    void ReserveZeroBlock();
    // The LUN's ten slots, their locks named after slot and LUN.
    void CreateSlots(UINT32 lun);
    // Subtracts the window's sectors from the committed ones, deletes it
    // and counts it in `freed`.
    void FreeWindow(CacheAccessInfo& slot, UINT32& freed);
};
