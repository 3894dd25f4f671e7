// The cluster manager hands out the space inside zones in 4 KiB clusters.
// It keeps zones from the zone manager in two pools, BULK and TRANS, records
// on disk which zones each owns, which have free space and which clusters
// are allocated, and keeps free runs in memory for fast allocation.
//
// Locks of a pool, in the order they are taken when several are held:
// m_parsing_lock (40), m_zonespace_bitmap_lock (41), m_state_lock (42), the
// zone-bucket list lock (43), a zone bucket's lock (44). Cluster-bitmap
// windows are taken in ascending (segment zone, sector) order and never
// under m_state_lock. With both pools' zone-space locks, TRANS's first; two
// pools' state locks are never held together.
#pragma once

#include <atomic>
#include <iosfwd>
#include <list>
#include <optional>

#include "ixo/clustermanager/CMMetaData.h"
// ---- dumps: includes ----
#include "ixo/clustermanager/CmLog.h"
#include "ixo/foundation/LinearAccumulator.h"
// ---- end dumps: includes ----
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/clustermanager/CmZoneBuckets.h"
#include "ixo/clustermanager/ZoneSpaceBitmap.h"
// ---- cluster state and free-run buckets: includes ----
#include "ixo/clustermanager/FreeRunBucket.h"
class BitmapRange;
class CacheTrackerObject;
// ---- end cluster state and free-run buckets: includes ----
#include "ixo/debug/ManagerBase.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/WarnLimiter.h"
#include "ixo/foundation/dList.h"
#include "ixo/scheduler/BgSched.h"
#include "platform/vx/msgQLib.h"

class IOTracker;

class ClusterManager : public ManagerBase {
public:
    static ClusterManager* GetInstance();

    StatusCode Initialize() override;
    StatusCode LoadDiskPack() override;
    StatusCode UnloadDiskPack() override;

    // 2 (the number of pools) means both pools in the count queries.
    enum CM_POOL : UINT32 { CM_BULK_POOL = 0, CM_TRANS_POOL = 1, CM_POOL_COUNT = 2 };

    // The message on a pool thread's queue.
    struct CMREQUEST {
        enum Kind : UINT32 { kScan = 0, kAddZone = 1, kTrim = 2 };
        UINT32 kind;
        UINT8 initialScan;
        UINT8 forceScan;
        UINT32 argument;       // a trim's zone limit, else 0
        UINT32 startLoopCount; // where a scan starts, 1 for a full scan
    };

    // ---- reallocation: types ----
    // What becomes of a reallocation's source runs; any value other than
    // ReturnToPool behaves as KeepAllocated.
    enum ClusterReturnPolicy : UINT32 { ReturnToPool = 0, KeepAllocated = 1 };
    // A caller's own state, shown when a bitmap update finds an inconsistency.
    class CMAllocDebugContext;
    // ---- end reallocation: types ----

    class ClusterPool {
    public:
        ClusterPool();
        virtual ~ClusterPool();
        ClusterPool(const ClusterPool&) = delete;
        ClusterPool& operator=(const ClusterPool&) = delete;

        // ---- frame ----
        [[nodiscard]] StatusCode Reset(CM_POOL pool);
        [[nodiscard]] StatusCode CreateCMThread();
        void InitiateBackgroundScan(bool initialScan, bool forceScan);
        // Queues a trim to the transactional tier's size and returns at once.
        void TrimClusterPool() const;
        [[nodiscard]] StatusCode OwnsZone(UINT32 zone, bool& owns) const;
        UINT32 GetNthZoneInUse(UINT32 n);
        // The zones the pool owns, lowest first.
        std::vector<UINT32> OwnedZones() const;
        CM_POOL PoolNumber() const { return m_pool_number; }
        // GetNthZoneInUse's answer when fewer zones are owned.
        static constexpr UINT32 kNoZone = 0xFFFFFFFF;
        // The pool's operation log; outside lab mode only when forced.
        std::ostream& DumpCmLog(std::ostream& os, bool force) const;
        // Traces a run list and the run array it indexes, on an error path.
        void DumpRunListInfo(const char* function, int line, dList<class ClusterRunIndex>& runList,
                             const char* arrayName, const ClusterRun* runs, unsigned long index, unsigned long count);
        // ---- end frame ----

        // ---- thresholds and throttling ----
        // Loads the pool's bitmaps and counts, sets its thresholds, starts
        // its thread and returns once the initial scan has finished.
        [[nodiscard]] StatusCode LoadState(CMMetaData* header);
        UINT32 GetLowThreshold() const { return ClusterLowThreshold; }
        UINT32 GetElevatedThreshold() const { return ClusterElevatedThreshold; }
        UINT32 GetCriticalThreshold() const { return ClusterCriticalThreshold; }
        struct Thresholds {
            UINT32 low;
            UINT32 elevated;
            UINT32 critical;
        };
        // A pool's thresholds for zones of `clustersPerZone` clusters.
        static Thresholds ThresholdsFor(CM_POOL pool, UINT32 clustersPerZone);
        // ---- end thresholds and throttling ----

        // ---- zone and space bitmaps ----
        // The pool's space bit of a zone below the bitmaps' end, read
        // without the lock.
        bool GetSpaceBitmapState(UINT32 zone) const;
        // Creates or loads the pool's zone and space bitmaps (ZoneSpaceBitmap::Initialize).
        [[nodiscard]] StatusCode InitializeZoneSpaceBitmap(CMMetaData* metadata, bool create);
        // Frees both bitmaps under the zone-space lock.
        void FreeZoneSpaceBitmap();
        // ---- end zone and space bitmaps ----

        // ---- free-run buckets ----
        // With m_state_lock held exclusively by the caller, for all of these.
        static constexpr UINT32 maxClusterBuckets = 12;
        static constexpr UINT32 kMaxRunClusters = 49152; // the longest run a bucket holds
        // The bucket that holds runs of `count` clusters.
        static UINT32 BucketOfRun(UINT32 count);
        // The bucket from which a request for `count` clusters takes its next
        // run; zoneLimit 0 = any zone, else only runs of zones up to it.
        // CM_ZeroClusters when none qualifies. May release and retake
        // m_state_lock to queue a zone addition.
        [[nodiscard]] StatusCode LocateBucket(UINT32 count, UINT32& bucket, UINT32 zoneLimit);
        // Drops the first run of the lowest non-empty bucket.
        void EvictSmallestRun();
        // Files a run of at most kMaxRunClusters clusters, subject to the cap.
        void AddFreeRunInternal(const ClusterRun& run);
        // Returns clusters firstCluster to lastCluster of the zone to the pool,
        // merged with a held run ending right before (combinePrev) or starting
        // right after (combineNext); fromParser lets a run of the zone being
        // parsed in.
        void AddFreeRun(UINT32 zone, UINT32 firstCluster, UINT32 lastCluster, bool combinePrev, bool combineNext,
                        bool fromParser);
        void AddFreeRun(UINT32 zone, UINT32 firstCluster, UINT32 lastCluster, bool combine, bool fromParser);
        void DumpBuckets(std::ostream& os) const;
        const FreeRunBucket& FreeRuns(UINT32 bucket) const { return m_free_runs[bucket]; }
        UINT32 PoolRuns() const { return m_pool_runs; }
        UINT64 PoolClusters() const { return m_pool_clusters; }
        // ---- end free-run buckets ----

        // ---- allocation ----
        // Takes numberOfClusters free clusters of this (BULK) pool as runs
        // into `runs` (room for maxRuns), in zones up to zoneLimit (0 = any),
        // their bits set within `tracker`. After a failure numRuns and the
        // array are to be ignored.
        [[nodiscard]] StatusCode AllocateClusters(unsigned long numberOfClusters, unsigned long zoneLimit,
                                                  unsigned long maxRuns, unsigned long& numRuns, ClusterRun* runs,
                                                  IOTracker& tracker);
        // The TRANS pool's form: a reallocation with nothing to release.
        [[nodiscard]] StatusCode AllocateClustersPT(unsigned long numberOfClusters, unsigned long zoneLimit,
                                                    unsigned long maxRuns, unsigned long& numRuns, ClusterRun* runs,
                                                    IOTracker& tracker);
        // ---- end allocation ----

        // ---- reallocation ----
        // New clusters for the source runs (BULK pool). reqClusters 0 only
        // frees the source runs. On Success the first numDstRuns entries of
        // dstRuns hold exactly reqClusters clusters, allocated within the
        // tracker; with ReturnToPool the source runs are free again. The
        // source runs themselves may be the answer (*returnedSame true)
        // where the CAT's or the pool's settings allow it. prevRun, when
        // given, is a run that a new run should continue; rangesExtended
        // says the tracker already holds the bitmap windows.
        [[nodiscard]] StatusCode ReallocateClusters(UINT32 reqClusters, UINT32 belowZone, UINT32 maxRuns,
                                                    const ClusterRun* srcRuns, UINT32 numSrcRuns, ClusterRun* dstRuns,
                                                    UINT32& numDstRuns, IOTracker& tracker,
                                                    ClusterReturnPolicy returnPolicy, bool forceNewClusters,
                                                    bool* returnedSame, CMAllocDebugContext* debugContext,
                                                    const ClusterRun* prevRun, bool rangesExtended);
        // The TRANS pool's form: no prevRun, srcRuns may be null, more runs
        // than maxRuns fail with CM_TooManyRuns.
        [[nodiscard]] StatusCode ReallocateClustersPT(UINT32 reqClusters, UINT32 belowZone, UINT32 maxRuns,
                                                      const ClusterRun* srcRuns, UINT32 numSrcRuns, ClusterRun* dstRuns,
                                                      UINT32& numDstRuns, IOTracker& tracker,
                                                      ClusterReturnPolicy returnPolicy, bool forceNewClusters,
                                                      bool* returnedSame, CMAllocDebugContext* debugContext,
                                                      bool rangesExtended);
        // True when the source runs were copied to dstRuns as the answer.
        // Called with m_parsing_lock and m_state_lock held.
        bool TryReturningSame(UINT32 reqClusters, UINT32 belowZone, UINT32 maxRuns, const ClusterRun* srcRuns,
                              UINT32 numSrcRuns, ClusterRun* dstRuns, UINT32& numDstRuns, IOTracker& tracker,
                              bool forceNewClusters, bool* returnedSame, CMAllocDebugContext* debugContext);
        // ---- end reallocation ----

        // ---- deallocation ----
        // ---- end deallocation ----

        // ---- pool zones ----
        // Adds one zone when clustersNeeded is negative (-1: always) or the
        // free pool holds fewer clusters; *newZone (when given) is 0 on
        // entry and the zone added on success.
        [[nodiscard]] StatusCode AddNewZone(UINT32* newZone, long clustersNeeded);
        // Posts at most one add-zone request to the pool thread.
        void InitiateAddZoneRestricted();
        // True while asynchronous zone additions must wait (compaction).
        bool ZoneRestrictionExceeded();
        // Called on the source pool; moves the zone and its counts.
        [[nodiscard]] StatusCode TransferZoneToPool(UINT32 zone, CM_POOL destination, bool relayout);
        // Moves zones to BULK until this pool owns at most zoneLimit.
        void TrimClusterPool(UINT32 zoneLimit);
        // The caller holds m_state_lock; no zone means every zone.
        void EvictClustersInOneOrAllZones(std::optional<UINT32> zone);
        // Whether the pool owns more zones than its data and a Low
        // threshold's worth of free clusters need (given back).
        bool CanZonesBeReclaimed(UINT32& zonesNeeded) const;
        UINT32 GetEmptyZones() const { return m_empty_zones; }
        UINT64 GetPoolClusters() const { return m_pool_clusters; }
        // ---- end pool zones ----

        // ---- parser ----
        // Runs on the pool thread only, no pool lock held: rebuilds free runs
        // from the cluster bitmaps, from loop count startLoopCount (1 for a
        // whole scan; zones are visited from the top down).
        void ScanAllClusterBitmaps(bool initialScan, bool forceScan, UINT32 startLoopCount);
        // TRANS: the zone is held by the per-zone store or the parser; the
        // caller must not hold m_state_lock.
        bool IsZoneInUse(UINT32 zone) const;
        bool isParserUsingZone(UINT32 zone) const;
        // TRANS, under m_state_lock exclusively: the parser drops the zone
        // (or its first entry when none is named).
        void evictZoneFromParserPool(std::optional<unsigned long> zone);
        // TRANS, under m_state_lock exclusively (let go meanwhile when a
        // fresh zone is taken): the oldest pre-parsed entry, or with
        // forceNewZone or none waiting, a fresh zone cut into nodes;
        // OutOfSpace and a null entry when no zone can be added.
        [[nodiscard]] StatusCode getNewCmZoneBucketEntry(CmZoneBucketEntry*& entry, bool forceNewZone);
        // TRANS, no pool lock held: fills the per-zone store to its 8 zones.
        [[nodiscard]] StatusCode LoadPreparseDbPT();
        // TRANS, under m_state_lock exclusively: the free pool's counts are
        // the store's and the waiting entries' (the only writer of them).
        void RefreshStoreFigures();
        UINT32 PreparsedCount() const { return m_preparsed_count; }
        bool PreparseDbLoaded() const { return m_preparse_db_loaded; }
        const CmZoneBuckets& ZoneBuckets() const { return m_zone_buckets; }
        // The store: no m_state_lock needed, it locks itself.
        CmZoneBuckets& ZoneBuckets() { return m_zone_buckets; }
        // ---- end parser ----

        // ---- dumps ----
        std::ostream& Dump(std::ostream& os, bool verbose) const;
        // Prints the pool's figures, or with reset only clears them.
        void PerfInfo(std::ostream& os, bool summary, bool reset);
        // The pool's free runs and counts against the zone manager and the
        // cluster bitmaps; BadMetadata when a bitmap disagrees.
        [[nodiscard]] StatusCode externalConsistencyCheck(std::ostream& os);
        // ---- end dumps ----
        // ---- zone parse ----
        // One zone's cluster bitmap read into free runs, on the pool's thread
        // with no pool lock held; both add the zone's free clusters to
        // clustersFound. BULK: the runs go to the buckets, an empty zone may
        // go back to the zone manager, the space bit is repaired.
        [[nodiscard]] StatusCode ParseBulkClusterBitmap(UINT32 zone, bool initialScan, UINT64& clustersFound);
        // TRANS: the runs go to a new entry for the caller, null when the
        // zone gave no run or the store holds it already.
        [[nodiscard]] StatusCode ParseTransClusterBitmap(UINT32 zone, bool initialScan, CmZoneBucketEntry*& entry,
                                                         UINT64& clustersFound);
        // On-processor microseconds of each zone parse.
        const PerfAccumulator& ZoneParsePerf() const { return m_zone_parse_perf; }
        // ---- end zone parse ----

    private:
        friend class ClusterManager;

        void ClusterManagerLoop();

        // ---- free-run buckets: members ----
        FreeRunBucket m_free_runs[maxClusterBuckets];
        // ---- end free-run buckets: members ----

        UINT32 m_pool_runs = 0;
        UINT32 m_prev_low_zone_runs = 0;
        UINT64 m_pool_clusters = 0;
        bool m_initial_scan_complete = false;
        // Read without the pool's locks by the CAT scanner's back-off and
        // by allocations.
        std::atomic<bool> m_currently_scanning{false};
        std::atomic<bool> m_scan_pending{false};
        std::atomic<UINT32> m_add_zone_count{0};
        bool m_use_small_runs = false;
        UINT32 m_scan_position = 0;
        UINT64 m_last_scan_started = 0;
        UINT64 m_last_scan_scheduled = 0;
        UINT64 m_last_scan_completed = 0;
        UINT32 m_clusters_per_zone = 0;
        UINT32 m_max_clusters_per_run = 0;

        // ---- performance samplers ----
        PerfAccumulator m_alloc_perf;
        PerfAccumulator m_realloc_perf;
        PerfAccumulator m_zone_parse_perf;
        LinearAccumulator m_same_clusters_reused_perf{1};
        LinearAccumulator m_same_clusters_missed_perf{1};
        LinearAccumulator m_high_run_count_perf{18};
        // ---- end performance samplers ----

        ZoneSpaceBitmap m_zonespace_bitmap;
        ExtendingLockObject m_zonespace_bitmap_lock;
        UINT32 m_parsing_zone = 0;
        UINT32 m_trimming_zone = 0;
        UINT32 m_zones_in_use = 0;
        UINT32 m_empty_zones = 0;
        std::atomic<UINT64> m_allocated_clusters{0};
        std::atomic<UINT64> m_unallocated_clusters{0};
        std::atomic<UINT64> m_total_clusters_freed{0};
        UINT32 ClusterLowThreshold = 0;
        UINT32 ClusterElevatedThreshold = 0;
        UINT32 ClusterCriticalThreshold = 0;
        UINT32 m_nth_zone_key = 0;
        UINT32 m_nth_zone_value = 0;
        BgSched::BackgroundProcess* m_bg_process = nullptr;
        MSG_Q_ID mqCM = nullptr;
        int m_thread_id = 0;
        UINT64 m_min_pool_clusters_last_scan = 0;
        UINT64 m_min_pool_clusters = 4294967295ULL;
        UINT32 m_alloc_calls = 0;
        UINT32 m_alloc_calls_at_scan = 0;
        UINT32 m_realloc_calls = 0;
        UINT32 m_aligned_realloc_calls = 0;
        UINT32 m_aligned_reallocs = 0;
        UINT32 m_realloc_calls_at_scan = 0;
        UINT32 m_dealloc_calls = 0;
        UINT32 m_dealloc_calls_at_scan = 0;
        std::atomic<UINT64> m_total_clusters_allocated{0};
        UINT32 m_combine_attempts = 0;
        UINT32 m_combine_prev_attempts = 0;
        UINT32 m_combine_next_attempts = 0;
        UINT32 m_combine_prev_hits = 0;
        UINT32 m_combine_next_hits = 0;
        UINT64 m_all_buckets_empty = 0;
        UINT64 m_bitmap_locks_held = 0;
        UINT64 m_all_in_one = 0;
        UINT64 m_partial_run_allocs = 0;
        UINT64 m_noncontig_all_in_one = 0;
        UINT64 m_contig_all_in_one = 0;
        UINT64 m_found_following = 0;
        LockObject m_parsing_lock;
        mutable LockObject m_state_lock;
        CmZoneBuckets m_zone_buckets;
        bool m_preparse_db_loaded = false;
        dList<CmZoneBucketEntry> m_preparsed_entries;
        std::atomic<UINT32> m_preparsed_count{0};
        CM_POOL m_pool_number = CM_BULK_POOL;
        // ---- operation log ----
        // Written under m_state_lock held exclusively (see CmLog.h).
        CmLog m_cmlog;
        // The dump tests read the log, the figures and the counters.
        friend class ClusterDumpProbe;
        // ---- end operation log ----
        WarnLimiter m_warn_limiter;
        ReentrantLockObject m_warning_lock;

        // ---- private helpers: frame ----
        static int ClusterManagerThread(int argument);
        void ServeRequest(const CMREQUEST& request);
        void PeriodicRescan();
        void StopThread();
        [[nodiscard]] bool SendRequest(const CMREQUEST& request) const;
        // Set by Reset: the thread ends at its next request boundary.
        std::atomic<bool> m_stop_requested{false};
        std::atomic<bool> m_thread_running{false};
        UINT32 m_periodic_rescans = 0;
        // The frame tests' view of the pool's thread and scan state.
        friend class ClusterFrameProbe;
        // ---- end private helpers: frame ----
        // ---- private helpers: parser ----
        struct ScanState;
        // What the scan does with a zone it visits.
        enum class Visit { Next, Skip, Parse, Stop };
        bool NoCallsSinceLastScan() const;
        void BeginScan(ScanState& scan);
        // False when the scan stopped for a zone add (or a reset) and skips
        // its end steps.
        bool ScanZones(ScanState& scan);
        void StopForZoneAdd(const ScanState& scan);
        Visit VisitZone(ScanState& scan, UINT32 zone, IOTracker& iot);
        // Under m_zonespace_bitmap_lock and m_state_lock shared.
        Visit TransVisit(const ScanState& scan, UINT32 zone);
        Visit BulkVisit(const ScanState& scan, UINT32 zone);
        bool FullEnoughClusters() const;
        void ParseZone(ScanState& scan, UINT32 zone);
        // The initial scan counts a full zone without reading its bitmap.
        void PassFullZone(const ScanState& scan, UINT32 zone, bool owned);
        void RecordScanStatistics(const ScanState& scan) const;
        void EndScan(ScanState& scan);
        void AddFreshEntryAtEnd();
        void TopUpBulkWithZone();
        void FinishInitialScan();
        // With m_state_lock held exclusively: the waiting entries.
        void FilePreparsed(CmZoneBucketEntry* entry, UINT32 quota);
        void AppendPreparsed(CmZoneBucketEntry* entry);
        CmZoneBucketEntry* TakePreparsed(CmZoneBucketEntry* entry);
        CmZoneBucketEntry* FindPreparsed(unsigned long zone) const;
        bool AnyPoorPreparsed() const;
        // Without m_state_lock; null when the zone manager gave no zone.
        CmZoneBucketEntry* FreshZoneEntry();
        // Deletes the waiting entries; the store is to be loaded again.
        void ResetPreparsed();
        // The zones of a scan stopped for a zone add, for its continuation.
        UINT32 m_resume_bit_count = 0;
        // Set while HaltParsers holds this pool's parser.
        bool m_parser_halted = false;
        // The parser's tests read and steer the scan's state.
        friend class ParserProbe;
        // ---- end private helpers: parser ----
        // ---- private helpers: bitmaps ----
        // ---- end private helpers: bitmaps ----
        // ---- private helpers: free-run buckets ----
        // Takes the run at `position` out of the bucket, with the counts.
        ClusterRun TakeRun(UINT32 bucket, FreeRunBucket::iterator position);
        // A bucket holds a run for a request under the zone limit; runs above
        // the limit met before it are purged.
        bool BucketQualifies(UINT32 bucket, UINT32 zoneLimit);
        // Whether a run may be filed at the run cap, evicting if it must.
        bool AdmitAtCap(const ClusterRun& run);
        void QueueZoneAddition(const char* why);
        // Merges the new run with touching held runs; false on an overlap.
        bool CombineWithHeld(ClusterRun& run, bool combinePrev, bool combineNext);
        // The bucket tests' view of the fields that steer filing and choice.
        friend class FreeRunPoolProbe;
        // ---- end private helpers: free-run buckets ----
        // ---- private helpers: allocation ----
        // Steps that allocation and reallocation share. Each runs with
        // m_state_lock held exclusively and leaves it held, unless it says
        // otherwise; `caller` names the operation in the traces
        // ("AllocateClusters", ...).

        // Removes from `bucket` its first run whose bitmap window nobody
        // holds locked, else its first run; `lockedPassed` counts the runs
        // passed over. `tracker`: the caller's transaction.
        ClusterRun TakeUnlockedRun(UINT32 bucket, UINT32& lockedPassed, const IOTracker& tracker);
        // The buckets are empty: adds a zone in the caller's thread (the
        // state lock let go meanwhile) and looks again for `needed`
        // clusters. On failure CheckThrottling has run.
        [[nodiscard]] StatusCode AddZoneAndLocate(UINT32 needed, UINT32& bucket, const char* caller);
        // Queues one add-zone request to the pool thread unless one is
        // queued already. No pool lock held.
        void PostAddZoneRequest();
        // Kicks the parser or asks for a zone when the buckets have fallen
        // below the Low threshold, as a call limited to zones or not. No
        // pool lock held: the figures it reads are single atomic reads.
        void RefillBelowThresholds(bool zoneLimited, const char* caller);
        // Counts runs just marked allocated: out of the unallocated count,
        // into the allocated one. Needs no lock.
        void CountAllocatedRuns(const ClusterRun* runs, UINT32 numRuns, const char* caller);
        // The rate limit of the synchronous zone addition's error trace,
        // one for the process: true when this occurrence (numLogs, counted
        // from 1) is to be written.
        static bool SyncZoneTraceDue(UINT32& numLogs);
        // The runs of a call whose bitmap windows are widened to whole
        // 4 KiB units: all up to 72, fewer beyond, none from 570 on.
        static UINT32 RunsToWiden(UINT32 numRuns);
        // Small-runs mode: up to three of the smallest held runs serve part
        // of runs[0], of which firstUse clusters are wanted; the unused tail
        // of runs[0] goes back to the buckets.
        void ServeFirstRunFromSmallRuns(ClusterRun* runs, UINT32& numRuns, UINT32 maxRuns, UINT32 firstUse,
                                        UINT32 requested);
        // Asks the parser for a scan. No pool lock held.
        void KickParser();

        // One allocation's run taking, as it goes.
        struct AllocationRequest {
            UINT32 numberOfClusters = 0;
            UINT32 zoneLimit = 0;
            UINT32 maxRuns = 0;
            ClusterRun* runs = nullptr;
            UINT32 numRuns = 0;
            // The first cut-off tail, filed once every run is taken.
            std::optional<ClusterRun> excess;
            // Small-runs mode took runs[0] whole; firstUse of it is wanted.
            bool smallRunsFirst = false;
            UINT32 firstUse = 0;
            // The operation log's slot of runs[0].
            UINT32 logSlot = 0;
        };
        class PoolLockHolds;
        [[nodiscard]] StatusCode TakeRuns(AllocationRequest& request, const IOTracker& tracker);
        [[nodiscard]] StatusCode LocateRunBucket(const AllocationRequest& request, UINT32 remaining, UINT32& bucket);
        void KeepExcess(AllocationRequest& request, const ClusterRun& run, UINT32 take);
        [[nodiscard]] StatusCode StoreRun(AllocationRequest& request, const ClusterRun& run);
        [[nodiscard]] StatusCode SetAllocatedBits(const AllocationRequest& request, IOTracker& tracker,
                                                  PoolLockHolds& locks);
        void MarkRunAllocated(const AllocationRequest& request, UINT32 index, BitmapRange& range,
                              BitmapSegmentLoader& loader);
        // The counts and the refill, with no pool lock held.
        void FinishAllocation(const AllocationRequest& request);
        // The allocator's tests read and shape the buckets and counts
        // through it, under m_state_lock.
        friend class ClusterPoolShaper;
        // ---- end private helpers: allocation ----
        // ---- private helpers: reallocation ----
        // One reallocation's arguments and what it has decided so far.
        struct ReallocCall;
        // The entry's counts and whether the request is aligned.
        void CountRealloc(ReallocCall& call);
        bool MayReturnSame(UINT32 reqClusters, UINT32 maxRuns, const ClusterRun* srcRuns, UINT32 numSrcRuns,
                           bool forceNewClusters);
        // With m_state_lock held and on failure released with both locks.
        [[nodiscard]] StatusCode ChooseNewRuns(ReallocCall& call);
        // The run that continues prevRun in bucket 10 or 11, taken out.
        bool TakeFollowingRun(const ClusterRun& prevRun, ClusterRun& run);
        [[nodiscard]] StatusCode TakeBucketRun(ReallocCall& call, UINT32 wanted, ClusterRun& run);
        // Cuts a run taken for the request to what it uses; the rest is
        // recorded as the call's front or back excess.
        ClusterRun PlaceRun(ReallocCall& call, ClusterRun run, UINT32 wanted);
        void LogRunsChosen(ReallocCall& call);
        // The bitmap commit, in two steps so that the TRANS form can let go
        // of m_parsing_lock between them. LockRanges builds, locks and reads
        // the call's windows (all released on a failure, no bit changed);
        // UpdateRanges applies the runs and writes each window back within
        // the caller's tracker. No pool lock but m_parsing_lock is needed.
        [[nodiscard]] StatusCode LockRanges(ReallocCall& call);
        bool WithinZone(const ClusterRun& run) const;
        void LeaveOutSourceRun(ReallocCall& call, UINT32 index);
        void UpdateRanges(ReallocCall& call);
        void UpdateRange(ReallocCall& call, BitmapRange& range, BitmapSegmentLoader& loader);
        void FreeSourceRun(ReallocCall& call, BitmapRange& range, UINT32 index, BitmapSegmentLoader& loader);
        void MarkSourceZonesWithSpace(const ReallocCall& call);
        // Tells this pool's parser that the zone has free clusters again.
        void MarkZoneWithSpace(UINT32 zone);
        // Under m_state_lock; releases m_parsing_lock.
        void AccountRealloc(ReallocCall& call);
        void GiveBackSourceRuns(const ReallocCall& call);
        // Reallocation's tests read its counters and the space bits.
        friend class ReallocProbe;
        // ---- end private helpers: reallocation ----
        // ---- private helpers: transactional reallocation ----
        void CountCallPT(const ReallocCall& call);
        // Under m_state_lock: the call's runs from the per-zone store for the
        // calling core, a zone it reports (or an exhausted store) exchanged
        // for a fresh entry. On failure no run of the call is held.
        [[nodiscard]] StatusCode TakeStoreRuns(ReallocCall& call);
        // At most min(maxRuns, reqClusters) runs, else CM_TooManyRuns with
        // every run back in the store.
        [[nodiscard]] StatusCode AllocFromStore(ReallocCall& call, unsigned core, unsigned long& replaceZone);
        // A fresh entry in place of replaceZone (0: as the store decides);
        // exchanged false when the parser had none. A failed exchange gives
        // the call's runs back.
        [[nodiscard]] StatusCode ExchangeZone(ReallocCall& call, unsigned core, unsigned long replaceZone,
                                              bool allocFailed, bool& exchanged);
        // Runs whose windows could not be locked or read, back to the store.
        void GiveRunsToStore(ReallocCall& call);
        // Takes m_state_lock: the new runs counted, the source runs given back.
        void AccountReallocPT(ReallocCall& call);
        // The TRANS form's tests read its counters and shape the store.
        friend class TransReallocProbe;
        // ---- end private helpers: transactional reallocation ----
        // ---- private helpers: deallocation ----
        // ---- end private helpers: deallocation ----
        // ---- private helpers: dumps ----
        // The parts of Dump, in print order; its locks held.
        void DumpActivity(std::ostream& os) const;
        void DumpCounts(std::ostream& os) const;
        void DumpCalls(std::ostream& os) const;
        // Prints the seven per-dump counters and clears them.
        void DumpPerDumpCounters(std::ostream& os);
        void DumpFreeRuns(std::ostream& os) const;
        void DumpZones(std::ostream& os) const;
        // The external check's steps: the next owned zone at or after
        // `zone` (false past the last), one zone's checks, the count verdict.
        bool NextZoneToCheck(UINT32& zone);
        [[nodiscard]] StatusCode CheckOneZone(std::ostream& os, UINT32 zone, UINT64& unsetBits, bool& passed);
        void ReportCounts(std::ostream& os, UINT64 start, UINT64 unsetBits) const;
        // ---- end private helpers: dumps ----
        // ---- private helpers: pool zones ----
        // With m_zonespace_bitmap_lock held extending: the zone allocated
        // (0 when none was needed) and marked in the bitmaps; a zone that
        // could not be taken in is given back.
        [[nodiscard]] StatusCode TakeNewZone(long clustersNeeded, IOTracker& iot, UINT32& zone);
        [[nodiscard]] StatusCode AllocateZoneForPool(UINT32& zone, IOTracker& iot);
        void ZoneAllocationFailed(StatusCode status);
        [[nodiscard]] StatusCode MarkNewZone(UINT32 zone, IOTracker& iot);
        void RecordOwnership(UINT32 zone, IOTracker& iot);
        // The new zone's free run and counts, under m_state_lock.
        void CountNewZone(UINT32 zone);
        // Under m_state_lock: false when the parser is reading the zone,
        // else the zone is marked in transit and its runs dropped.
        bool StartTrimming(UINT32 zone);
        void StopTrimming();
        bool OwnsZoneShared(UINT32 zone);
        // Called with m_parsing_lock held, which it releases once the
        // zone's window is locked; the zone moves with its counts.
        [[nodiscard]] StatusCode MoveOwnedZone(UINT32 zone, CM_POOL destination, IOTracker& iot, UINT32& unallocated);
        UINT32 CountAllocatedClusters(BitmapSegmentLoader& window, UINT32 zone) const;
        void MoveZoneBits(UINT32 zone, ClusterPool& target, IOTracker& iot);
        void MoveZoneCounts(UINT32 zone, ClusterPool& target, UINT32 allocated, UINT32 unallocated);
        void SetZoneTierFlags(UINT32 zone, IOTracker& iot);
        // The coldest owned zone below `zones` not in `skipped`, lowest
        // number first among equals; 0 when none can be chosen.
        UINT32 ColdestOwnedZone(UINT32 zones, const std::list<UINT32>& skipped);
        void TrimPhysicalTier(UINT32 zoneLimit, UINT32 zones);
        void TrimLogicalTier(UINT32 zoneLimit, UINT32 zones);
        void EvictBulkRuns(std::optional<UINT32> zone);
        friend class PoolZonesProbe;
        // ---- end private helpers: pool zones ----
        // ---- private helpers: zone parse ----
        struct ZoneParse;
        // Takes m_parsing_lock and m_state_lock and names the zone as being
        // parsed; a zone being trimmed or not the pool's is refused with
        // both released.
        [[nodiscard]] StatusCode StartZoneParse(ZoneParse& parse);
        void ClearParsingZone(const ZoneParse& parse);
        // Locks the zone's whole bitmap window, then releases m_parsing_lock.
        [[nodiscard]] StatusCode LockZoneBitmap(const ZoneParse& parse, IOTracker& iot, CacheTrackerObject*& cto);
        [[nodiscard]] StatusCode LoadZoneBitmap(const ZoneParse& parse, BitmapSegmentLoader& loader);
        template <typename Body>
        [[nodiscard]] StatusCode ReadZoneBitmap(ZoneParse& parse, Body&& body);
        void TraceLockStep(const ZoneParse& parse, const char* step) const;
        void TraceZoneFound(const ZoneParse& parse) const;
        void CountStep(ZoneParse& parse);
        void CycleStateLock(const ZoneParse& parse);
        bool GiveBackEmptyZone(const ZoneParse& parse);
        void FileBulkRuns(ZoneParse& parse, BitmapSegmentLoader& loader);
        void FreeEmptyZone(const ZoneParse& parse);
        void SetZoneOutOfPool(UINT32 zone, IOTracker& iot);
        void KeepRefusedZone(UINT32 zone, IOTracker& iot);
        void CheckSpaceBit(const ZoneParse& parse);
        void RepairSpaceBit(const ZoneParse& parse);
        CmZoneBucketEntry* FileTransRuns(ZoneParse& parse, BitmapSegmentLoader& loader, UINT64& clustersFound);
        // Under m_state_lock: the parse ends, its counts go to the pool.
        void CountParsedZone(const ZoneParse& parse, UINT64& clustersFound);
        // The zone parse's tests shape the pool's parse state through it.
        friend class ZoneParseProbe;
        // ---- end private helpers: zone parse ----
        // ---- private helpers: thresholds ----
        void SetThresholds(UINT32 clustersPerZone);
        void WaitForFirstRefill();
        // ---- end private helpers: thresholds ----
    };

    ClusterPool& GetPool(CM_POOL pool) { return m_pools[pool]; }

    // ---- frame ----
    void InitiateBackgroundScan(CM_POOL pool, bool initialScan, bool forceScan);
    UINT32 LocateCluster(UINT32 cluster) const;
    UINT64 GetUnallocatedClusterCount(UINT32 pool) const;
    UINT64 GetAllocatedClusterCount(UINT32 pool) const;
    UINT32 GetZonesInUse(UINT32 pool) const;
    bool IsInInitialScan() const;
    // The pool has a zone addition pending, a bitmap scan asked for or one
    // running; read without the pool's locks.
    bool IsPoolBusy(CM_POOL pool) const;
    [[nodiscard]] StatusCode LookupClusterPool(UINT32 zone, CM_POOL& pool);
    // For the utilisation daemon.
    UINT64 GetTransFreeClusterCount() const;
    UINT64 GetClustersPerZone() const { return m_clusters_per_zone; }
    bool IsDiskPackLoaded() const { return m_disk_pack_loaded; }
    // ---- end frame ----

    // ---- parser ----
    // Halts both pools' parsers where a scan holds no lock, bitmap range or
    // entry (between zones, or before a scan), for checks that must not
    // wait on a parse; ResumeParsers undoes it.
    void HaltParsers();
    void ResumeParsers();
    // ---- end parser ----

    // ---- cluster state and range locks ----
    // A caller's hook whose state is shown when a bitmap update finds an
    // inconsistency.
    class CMAllocDebugContext {
    public:
        virtual void show() = 0;
        virtual ~CMAllocDebugContext() = default;
    };

    // Marks the run allocated or free in a window the caller has loaded;
    // prevAllocated/nextAllocated: the bits just before and after the run,
    // false outside the window. Neither writes back nor unlocks.
    [[nodiscard]] StatusCode SetClusterState(const ClusterRun& run, bool allocate, bool& prevAllocated,
                                             bool& nextAllocated, BitmapSegmentLoader& loader);
    [[nodiscard]] StatusCode SetClusterState(const ClusterRun& run, bool allocate, BitmapSegmentLoader& loader);
    // Loads the run's window, updates it, writes it back with the tracker
    // and unlocks it.
    [[nodiscard]] StatusCode SetClusterState(const ClusterRun& run, bool allocate, IOTracker& iot);
    [[nodiscard]] StatusCode GetClusterState(UINT32 zone, UINT32 cluster, bool& allocated, IOTracker& iot);
    // Sets every bit of the zone's bitmap, the stride's spare bits too.
    [[nodiscard]] StatusCode SetCompleteClusterBitmap(UINT32 zone, bool allocated, IOTracker& iot);
    // Success when every cluster of the run is free in the loaded window.
    [[nodiscard]] StatusCode CheckRunInClusterBitmap(std::ostream& os, BitmapSegmentLoader& loader,
                                                     const ClusterRun& run, bool verbose);
    // Checks the pool's free runs of the zone against its bitmap.
    [[nodiscard]] StatusCode CheckClusterBitmap(CM_POOL pool, std::ostream& os, UINT32 zone, bool verbose,
                                                IOTracker& iot);
    void ShowDebugContext(CMAllocDebugContext* context, BitmapSegmentLoader* loader, ClusterRun run);
    // Locks the range's sectors in the zone-metadata cache for the tracker.
    [[nodiscard]] StatusCode LockClusterRange(const BitmapRange& range, CacheTrackerObject*& handle, IOTracker& iot);
    // Success when no range lock covers the run's bitmap window right now;
    // a window that `holder` holds until its commit is known without the cache.
    [[nodiscard]] StatusCode CheckBitmapRangeLock(const ClusterRun& run, const IOTracker* holder = nullptr) const;
    // Where the cluster bitmaps lie, for the windows of callers outside the pools.
    CMClusterBitmapManager& ClusterBitmaps() { return m_cluster_bitmaps; }
    // ---- end cluster state and range locks ----

    // ---- deallocation ----
    // Frees runs of either pool within `tracker` and gives them back to
    // their pools. Always Success: a failure is traced (asserted in lab
    // mode); a run found already free is reported and left to its parser.
    StatusCode DeallocateClusterRuns(const ClusterRun* runs, UINT32 count, IOTracker& tracker,
                                     CMAllocDebugContext* debugContext, bool rangesExtended);
    // The defragmenter's free, its ranges already extended.
    StatusCode ReturnClusters(ClusterRun* runs, UINT32 count, IOTracker& tracker);
    // Prints what the pools and the zone table know of a zone after a
    // bitmap update of `pool` (2: both) failed; checkBuckets needs no pool
    // lock held.
    void CheckZoneOnErr(UINT32 zone, CM_POOL pool, bool checkBuckets);
    // The deallocation tests hold bitmap windows as a defragmenter does.
    friend class ClusterPoolShaper;
    // ---- end deallocation ----

    // ---- thresholds and throttling ----
    // What the throttle is decided on: the BULK pool's free pool and its
    // thresholds, and the defragmenter's current policy.
    struct ThrottleInputs {
        UINT64 poolClusters;
        UINT32 elevated;
        UINT32 critical;
        UINT32 defragPolicy;
    };
    // Sets the host-write throttle from the BULK pool's free pool.
    void CheckThrottling();
    void CheckThrottling(const ThrottleInputs& inputs);
    UINT32 GetThrottleTicks() const { return m_throttle_ticks; }
    // ---- end thresholds and throttling ----

    // ---- zone parse ----
    // The parser may give empty zones back to the zone manager.
    bool ParserMayFreeZones() const { return m_parser_zone_freeing_preventions.load() == 0; }
    // ---- end zone parse ----

    // ---- dumps ----
    std::ostream& Dump(std::ostream& os, bool verbose) const;
    // Prints the figures ("-s": summary), or with reset only clears them.
    void PerfInfo(std::ostream& os, bool summary, bool reset);
    // Both pools against the zone manager and the cluster bitmaps.
    StatusCode externalConsistencyCheck(std::ostream& os) override;
    StatusCode internalConsistencyCheck(std::ostream& os) override;
    // The zone's free clusters, from its cluster bitmap.
    [[nodiscard]] StatusCode CountUnallocatedClustersInZone(UINT32 zone, UINT32& count, IOTracker& iot);

    // Figures shared by both pools, fed where the paths time themselves.
    static PerfAccumulator m_dealloc_perf;
    static PerfAccumulator m_realloc_getrun_perf;
    static PerfAccumulator m_alloc_sameruns_perf;
    static PerfAccumulator m_realloc_lockbitmap_perf;
    static PerfAccumulator m_realloc_markbitmap_perf;
    static PerfAccumulator m_setclusterstate_load_perf;
    static PerfAccumulator m_setclusterstate_mod_perf;
    static PerfAccumulator m_setclusterstate_save_perf;
    static PerfAccumulator m_realloc_markzonespace_perf;
    static PerfAccumulator m_realloc_returnruns_perf;
    static PerfAccumulator m_realloc_lastpart_perf;
    static PerfAccumulator m_zone_scan_bitmap_onproc_perf;
    static PerfAccumulator m_zone_scan_bitmap_wall_perf;
    static LinearAccumulator m_zone_scan_bitmap_bits;
    static LinearAccumulator m_zone_scan_bytes_added;
    static PerfAccumulator m_add_run;
    static PerfAccumulator m_evict_clusters;
    // ---- end dumps ----

    // ---- console and allocation tests ----
    // allocZonesAndClusters: `zones` new BULK zones, each with `percent` of
    // its clusters marked allocated. 0 when done, else the console prints
    // the usage.
    int TestAllocZonesAndClusters(UINT32 zones, UINT32 percent, std::ostream& os);
    // Marks the first clusters of a BULK zone just added allocated and
    // keeps only the rest as free runs; the clusters marked.
    UINT32 FillTestZone(UINT32 zone, UINT32 percent, bool first, std::ostream& os);
    // cmFragment: the longest run either pool hands out.
    void SetMaxClustersPerRun(UINT32 length);
    // cmbitmapinfo: where the bits of a zone's clusters lie.
    int BitmapInfoCommandHandler(int argc, char** argv, std::ostream& os);
    // cmTest's words on the TRANS pool's per-zone store: its dump, a zone
    // emptied into it, and the check of its zones and the parser's (also
    // CheckZoneOnErr's; it takes m_state_lock, so no pool lock may be held).
    void DumpTransZoneStore(std::ostream& os);
    void EmptyTransZone(UINT32 zone);
    void CheckTransZoneStore(std::ostream& os);
    // ---- end console and allocation tests ----

private:
    ClusterManager();
    ~ClusterManager() override;

    CMMetaData m_metadata;
    CMClusterBitmapManager m_cluster_bitmaps;
    UINT32 m_clusters_per_zone = 0;
    UINT32 m_throttle_ticks = 0;
    bool m_disk_pack_loaded = false;
    std::atomic<UINT32> m_parser_zone_freeing_preventions{0};
    ClusterPool m_pools[CM_POOL_COUNT];

    // ---- private helpers: frame ----
    [[nodiscard]] StatusCode CreateOrLoadMetadata(bool& done);
    [[nodiscard]] StatusCode CreatePack(bool minimal);
    [[nodiscard]] StatusCode LoadExistingPack();
    [[nodiscard]] StatusCode CheckSegmentZones() const;
    [[nodiscard]] StatusCode LoadPools();
    void SetClustersPerZone();
    // ---- end private helpers: frame ----
    // ---- private helpers: cluster state ----
    // Sets the run's bits when all are clear; else reports the first set
    // one and changes nothing.
    [[nodiscard]] StatusCode MarkAllocated(const ClusterRun& run, BitmapSegmentLoader& loader);
    // Clears the run's bits; the count of those already clear.
    UINT32 MarkFree(const ClusterRun& run, BitmapSegmentLoader& loader);
    [[nodiscard]] StatusCode ReportDoubleFree(const ClusterRun& run, UINT32 alreadyFree);
    // ---- end private helpers: cluster state ----
    // ---- private helpers: thresholds ----
    // Held over computing and publishing the throttle, so that the value
    // published last is the one computed last.
    LockObject m_throttle_lock{"lCMThrottleLock", 45};
    // Raised on entering and on leaving each hold of m_throttle_lock: odd
    // while an update is under way.
    std::atomic<UINT32> m_throttle_updates{0};
    void PublishThrottle(UINT32 ticks);
    // Reads the inputs, decides and publishes under m_throttle_lock.
    template <class Read>
    void Throttle(Read read);
    // Whether the inputs `read` gives leave the throttle as it stands,
    // with no update to wait for.
    template <class Read>
    bool NothingToPublish(Read read) const;
    // Under m_throttle_lock: publishes what the inputs and the current
    // throttle call for; true when the free zones are to be counted again.
    bool UpdateThrottle(const ThrottleInputs& inputs);
    void PublishWanted(const ThrottleInputs& inputs, UINT32 wanted);
    // Clears m_no_physically_free_zones once the zone manager finds free
    // zones again.
    void ForgetNoFreeZonesIfFound();
    // ---- end private helpers: thresholds ----
    // ---- private helpers: dumps ----
    // Serialises the dumps. A member, so that it is built after the kernel
    // can answer whether the unit runs in lab mode.
    mutable LockObject m_display_lock{"lCMDisplayLock", 0};
    // ---- end private helpers: dumps ----

public:
    static bool m_no_physically_free_zones;
    static bool m_minimal_load;
};

std::ostream& operator<<(std::ostream& os, ClusterManager::CM_POOL pool);
// ---- dumps ----
std::ostream& operator<<(std::ostream& os, const ClusterManager& manager);
// The diagnostics' "ClusterManager" dump; contexts register below it.
extern class DiagnosticHandler ClusterManagerDiagnosticsHandler;
// ---- end dumps ----
