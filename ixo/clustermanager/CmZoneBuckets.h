// The transactional pool's free runs kept per zone ("CmPreparseDB"): at most
// eight zones, each with its runs filed by length, searched by every core in
// an order of its own so that concurrent allocations meet in different zones.
//
// Locks: the list lock "CMzBucketListLock" (43) before any entry's
// "CMzBucketLock" (44). Under the shared list lock a thread holds one entry
// lock at a time; only the exclusive multi-zone pass of Alloc nests them.
#pragma once

#include <array>
#include <atomic>
#include <iosfwd>
#include <optional>
#include <span>

#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/Uncopyable.h"
#include "ixo/foundation/dList.h"
#include "platform/vx/vxTypes.h"

class BitmapSegmentLoader;
class Trace;

// Group "cmzone". The "vrbm" switches (off) trace replacement decisions,
// IsZoneInUse answers, each search method that succeeds, each run given
// back and the prefer list chosen; "error" (on) an undone multi-run pull.
extern Trace CMZONETraceVRBMReplace;
extern Trace CMZONETraceVRBMInUse;
extern Trace CMZONETraceVRBMAlloc;
extern Trace CMZONETraceVRBMDealloc;
extern Trace CMZONETraceVRBMcore;
extern Trace CMZONETraceError;

// One free run held by an entry; one heap node per run.
class ClusterRunNode : public dNode, public ClusterRun {
public:
    explicit ClusterRunNode(const ClusterRun& run) : ClusterRun(run) {}
    ~ClusterRunNode() override = default;
};

// The free runs of one zone. Bucket 0 ("Big") holds runs longer than 8
// clusters, bucket i (1 to 8) runs of exactly i clusters.
class CmZoneBucketEntry : public dNode, private Uncopyable {
public:
    static constexpr unsigned long MaxLinearClusterBuckets = 9;
    static constexpr unsigned long MIN_CLUSTERS_TO_REPLACE = 8;
    static constexpr unsigned long MAX_LEN1_RUNS = 1500;

    CmZoneBucketEntry();
    explicit CmZoneBucketEntry(unsigned long zone);
    // Deletes every node of every bucket.
    ~CmZoneBucketEntry() override;

    // Files the node (taking it over) at the tail of the bucket of its length.
    void Add(ClusterRunNode* node);
    // Files a copy of each run.
    void GetMemAndAdd(const ClusterRun* runs, unsigned long n);
    // Nearly empty, or worn into too many one-cluster runs.
    bool ShouldReplaceZone() const;

    // The pulls write into `out` and never past its end: a pull that would
    // need more runs than `out` holds fails with CM_TooManyRuns and keeps
    // its clusters. Each reports the zone in `replaceZone` (when that is
    // still 0) once the entry is due for replacement.
    [[nodiscard]] StatusCode PullFromLenBucket(unsigned long req, std::span<ClusterRun> out, unsigned long& outCount,
                                               unsigned long& replaceZone);
    [[nodiscard]] StatusCode PullFromBiggerRun(unsigned long req, std::span<ClusterRun> out, unsigned long& outCount,
                                               unsigned long& replaceZone);
    [[nodiscard]] StatusCode PullFromMultiBuckets(unsigned long req, std::span<ClusterRun> out, unsigned long& outCount,
                                                  unsigned long& replaceZone);

    void Dump(std::ostream& os, bool verbose) const;

    // The length of the longest run held, 0 when empty.
    unsigned long LargestRun() const;

    UINT32 mZone = 0;
    UINT32 mNumClusters = 0;
    UINT32 mNumRuns = 0;
    dList<ClusterRunNode> mBuckets[MaxLinearClusterBuckets];
    mutable ReentrantLockObject mBucketLock;
    INT32 mParseTime = 0;
    INT32 mAllocTime = 0;

    // How many multi-run pulls were undone, over both pools.
    static inline std::atomic<UINT32> m_statNumClusterReturn{0};

private:
    static unsigned long BucketOf(unsigned long count);
    // The bucket holding the longest run; none when empty.
    std::optional<unsigned long> LargestRunBucket() const;
    // The bucket to cut `req` clusters from; none when no run will do.
    std::optional<unsigned long> BucketForCut(unsigned long req) const;
    // Unlinks the node from its bucket, with the counts, and deletes it.
    void DropNode(unsigned long bucket, ClusterRunNode* node);
    void ReportReplacement(unsigned long& replaceZone) const;
    // Takes the longest runs first until `req` clusters are in `out`;
    // `taken` counts the runs written, also on failure.
    [[nodiscard]] StatusCode PullLargestFirst(unsigned long req, std::span<ClusterRun> out, unsigned long& taken);
};

// The store: the list of entries and the four cores' prefer lists.
class CmZoneBuckets {
public:
    static constexpr unsigned long kMaxZones = 8;
    static constexpr unsigned long kNumPreferLists = 4;
    using ZoneEntries = std::array<CmZoneBucketEntry*, kMaxZones>;

    CmZoneBuckets();
    ~CmZoneBuckets();
    CmZoneBuckets(const CmZoneBuckets&) = delete;
    CmZoneBuckets& operator=(const CmZoneBuckets&) = delete;

    // `req` (at least 1) clusters as runs into `out`, searched by the
    // prefer list of `core` (IdleMonitor::GetCallingCoreId). `out` bounds
    // the runs: more would fail with CM_TooManyRuns. On failure every run
    // taken is back in the store and outCount is 0. replaceZone: a zone due
    // for replacement, else 0.
    [[nodiscard]] StatusCode Alloc(unsigned core, unsigned long req, std::span<ClusterRun> out, unsigned long& outCount,
                                   unsigned long& replaceZone);
    // The per-core zone search; the caller holds mBucketListLock.
    [[nodiscard]] StatusCode AllocByZone(unsigned core, unsigned long req, std::span<ClusterRun> out,
                                         unsigned long& outCount, unsigned long& replaceZone);
    // One search method on one entry (null: an empty prefer slot).
    [[nodiscard]] StatusCode TryDirectPool(CmZoneBucketEntry* entry, unsigned long req, std::span<ClusterRun> out,
                                           unsigned long& outCount, const char* tag, unsigned long& replaceZone);
    [[nodiscard]] StatusCode TrySplit(CmZoneBucketEntry* entry, unsigned long req, std::span<ClusterRun> out,
                                      unsigned long& outCount, const char* tag, unsigned long& replaceZone);
    [[nodiscard]] StatusCode TryMultiRun(CmZoneBucketEntry* entry, unsigned long req, std::span<ClusterRun> out,
                                         unsigned long& outCount, const char* tag, unsigned long& replaceZone);

    // Files a freed run under its zone's entry; NotFound (the run not kept)
    // when no entry holds the zone.
    StatusCode Dealloc(const ClusterRun& run);
    // Every run tried; Success or the status of the last one that failed.
    StatusCode Dealloc(const ClusterRun* runs, unsigned long n);

    // Takes the entry over, unless 8 are held (NotFound; the caller keeps
    // it). totalClusters: the store's clusters afterwards.
    [[nodiscard]] StatusCode AddZoneBuckets(CmZoneBucketEntry* entry, unsigned long& totalClusters);
    // Drops the zone's entry, or the first entry when no zone is given.
    StatusCode EvictZoneBuckets(std::optional<unsigned long> zone);
    // Takes newEntry over: adds it, or exchanges it for the entry of
    // suggestZ (or, that failing on a full store, the one with the fewest
    // clusters).
    StatusCode ReplaceZoneBuckets(unsigned core, unsigned long suggestZ, CmZoneBucketEntry& newEntry);
    // Deletes every entry.
    StatusCode Reset();
    // The caller holds mBucketListLock exclusively.
    StatusCode CreateCorePreferLists();

    bool IsZoneInUse(unsigned long zone) const;
    unsigned long GetNumZones() const;
    unsigned long GetNumRuns() const;
    unsigned long GetNumClusters() const;
    unsigned long GetZoneNumClusters(unsigned long zone) const;
    unsigned long GetZoneNumRuns(unsigned long zone) const;
    // The entries in list order; they stay the store's.
    StatusCode GetZoneEntries(ZoneEntries& entries, unsigned long& count);

    // The zone's runs in `list` (the store's own when null) against the
    // loaded bitmap; NotFound when the list has no such zone.
    [[nodiscard]] StatusCode CheckClusterBitmap(dList<CmZoneBucketEntry>* list, std::ostream& os, unsigned long zone,
                                                BitmapSegmentLoader& loader, bool flag);
    // Every zone of `list` (the store's own when null) against its bitmap.
    [[nodiscard]] StatusCode CheckAllZonesClusterBitmap(dList<CmZoneBucketEntry>* list, std::ostream& os, bool flag);
    // True when the list order differs from `expected` (0: no entry).
    bool CheckZones(std::ostream& os, const char* tag, const std::array<unsigned long, kMaxZones>& expected) const;

    void Dump(std::ostream& os, bool verbose) const;
    void DumpCorePreferLists() const;
    void DumpCorePreferLists(std::ostream& os) const;

    // The elapsed microseconds of every Alloc and single-run Dealloc, over
    // both pools.
    static inline PerfAccumulator mAllocTimePtZBucket;
    static inline PerfAccumulator mDeallocTimePtZBucket;

private:
    using PreferList = std::array<CmZoneBucketEntry*, kMaxZones>;

    // The prefer list of a core.
    const PreferList& PreferListOf(unsigned core) const;
    // Under the list lock.
    unsigned long SumClusters() const;
    CmZoneBucketEntry* FindEntry(const dList<CmZoneBucketEntry>& list, unsigned long zone) const;
    // The entry with the fewest clusters, the latest among equals.
    CmZoneBucketEntry* FewestClusters() const;
    void DeleteEntry(CmZoneBucketEntry* entry);
    // Dump under the list lock the caller holds.
    void DumpLocked(std::ostream& os, bool verbose) const;
    // The multi-zone pass of Alloc, under the exclusive list lock.
    [[nodiscard]] StatusCode AllocAcrossZones(unsigned core, unsigned long req, std::span<ClusterRun> out,
                                              unsigned long& outCount, unsigned long& replaceZone);
    enum class SearchMethod : unsigned { Direct, Split, MultiRun };
    // The search methods' common part: the pull, its count and trace.
    [[nodiscard]] StatusCode TrySearch(SearchMethod method, CmZoneBucketEntry* entry, unsigned long req,
                                       std::span<ClusterRun> out, unsigned long& outCount, const char* tag,
                                       unsigned long& replaceZone);

    dList<CmZoneBucketEntry> mZoneList;
    PreferList mCorePrefer[kNumPreferLists] = {};
    mutable LockObject mBucketListLock;
    // Statistics: raised concurrently under the shared lock, never exact.
    std::atomic<UINT32> mStatDirect{0};
    std::atomic<UINT32> mStatSplit{0};
    std::atomic<UINT32> mStatMultiRun{0};
    std::atomic<UINT32> mStatPrefer{0};
    std::atomic<UINT32> mStatPrefer2{0};
    std::atomic<UINT32> mStatOther{0};
    std::atomic<UINT32> mStatMultiZone{0};
    std::atomic<UINT32> mStatReplacePrefer{0};
    std::atomic<UINT32> mStatReplaceOther{0};

    // The tests read the statistics and the prefer lists.
    friend class CmZoneBucketsProbe;
};
