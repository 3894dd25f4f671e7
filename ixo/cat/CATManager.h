// The CAT manager: cluster address translation for the whole pack. It
// embeds the CAT lookup table, keeps the pack's default LUN size in a
// Zone-0 record of its own (CatmTable.h), and holds the switches that let
// the write path reuse a write's own clusters.
#pragma once

#include <memory>
#include <ostream>

#include "ixo/cat/CATLookupTable.h"
#include "ixo/cat/CatmTable.h"
#include "ixo/debug/ManagerBase.h"
#include "ixo/debug/PerfLog.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/Stats.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/WarnLimiter.h"

struct Zone0UserInfo;

// Group "catmanager", type "flow"; "error" and "info" are on at start.
extern Trace CATMTraceVRBHFlow;
extern Trace CATMTraceVRBMFlow;
extern Trace CATMTraceVRBLFlow;
extern Trace CATMTraceUNMAPFlow;
extern Trace CATMTraceErrorFlow;
extern Trace CATMTraceInfoFlow;

// The "CATManager" diagnostic handler (CatManagerScans.cpp).
extern DiagnosticHandler CATManagerDiagnosticsHandler;

class CATManager : public ManagerBase {
public:
    // The write path's allocation counts.
    struct CatStats : Stats {
        CatStats() { clear(); }

        UINT32 AllocBulkOnTransReq = 0;
        UINT32 AllocTransOnBulkReq = 0;
        UINT32 AllocBulk = 0;
        UINT32 AllocTrans = 0;
        UINT32 RetryAlloc = 0;
        UINT32 RetryReAlloc = 0;
    };

    // The timings, in the order PerfInfo prints them.
    enum Timing : unsigned {
        kReadData,
        kReadDataOnProc,
        kReadAhead,
        kReadAheadOnProc,
        kWriteData,
        kWriteDataOnProc,
        kClusterRangePopulateOnProc,
        kTimingCount
    };

    // The lookup table addresses this many sectors beyond each LUN's end.
    static constexpr UINT32 kLunMargin = 128;

    static CATManager* GetInstance();

    // Initialises the lookup table.
    StatusCode Initialize() override;
    // The CATM table loaded and applied, then the lookup table loaded; the
    // loaded flag is set only when both succeed.
    StatusCode LoadDiskPack() override;
    // Unloads the lookup table, whatever that answers, and clears the flag.
    StatusCode UnloadDiskPack() override;
    StatusCode internalConsistencyCheck(std::ostream& os) override;
    StatusCode externalConsistencyCheck(std::ostream& os) override;

    // Reads, checks and applies the CATM table: the pack's default maximum
    // LBA is set and its LUN size posted to the event log. A pack without
    // the table gets a fresh one only while its disks are being cleared;
    // outside that, a missing entry is CorruptedZone0Entry and a table never
    // written BadSignature. BadMetadata for an entry of an unknown version,
    // BadMetadataCRC for a damaged table, or the read's failure.
    [[nodiscard]] StatusCode Load();
    // Checks the table in memory: BadSignature for a foreign or missing
    // signature, BadMetadataCRC for a CRC mismatch. A version-1 table is
    // rewritten as version 2 whatever its CRC, and passes.
    [[nodiscard]] StatusCode Validate();
    // Writes a fresh table sized by "maxlunsize", first making the Zone-0
    // entry when `create`; only while the disks are being cleared (else an
    // assertion failure).
    void InitializeCATM(bool create);

    // The seven timings and then the lookup table's; with `reset` the
    // timings are cleared and not printed.
    void PerfInfo(std::ostream& os, bool summary, bool reset);
    // The statistics have no report of their own.
    void ClearStats() {}
    void StatsShow(std::ostream&, bool) {}

    // The lookup table's Complete of a lookup's entries.
    [[nodiscard]] StatusCode CATEntryComplete(CATEntries& entries, IOTracker& iot, bool update);

    bool IsLoaded() const { return mLoaded; }
    CATLookupTable& GetCATLookupTable() { return mLookupTable; }
    const catm::Table& GetCATMTable() const { return *mTable; }

    // Console settings, off at start and kept in memory only; single bytes
    // read without a lock. An overwrite may get its own clusters back also
    // outside a physical transactional tier, and from the other pool's
    // zones; a reused overwrite may leave its CAT entries' timestamps; host
    // reclaims may be dropped (shown only).
    bool mayOverwriteOutsidePT = false;
    bool mayOverwriteAcrossPools = false;
    bool maySkipTimestampUpdatesOnOverwrite = false;
    bool dropHostReclaims = false;

    CatStats mStats;
    PerfAccumulator mTimings[kTimingCount];
    PerfLog::IOStat mReadStats;
    PerfLog::IOStat mReadAheadStats;
    PerfLog::IOStat mWriteStats;
    // At most one write-path disk-error warning a minute, asked under the
    // warning lock.
    WarnLimiter mWarnLimiter;
    ReentrantLockObject mWarningLock{"warning lock", 90};

    // Cluster population.
    // Runs of one population at most: one for each of the most entries a
    // lookup takes.
    static constexpr UINT32 kMaxPopulateRuns =
        (((4 * ((576 * 1024) / (1 << (9)))) / ((1 << (12)) / (1 << (9))) + 2) * 8);
    // Free runs of one ClusterRangeCheck allocation at most.
    static constexpr UINT32 kMaxCheckFreeRuns = kMaxPopulateRuns / 4;
    // A request of at most this many sectors is a small write, whose
    // clusters the transactional pool is asked for first.
    static constexpr UINT32 kSmallWriteSectors = 64;
    // The clusters of one host range, newly mapping its unmapped host
    // clusters (newClusters of them): runs receives the range's clusters in
    // host order, merged into runs. lba is not changed.
    [[nodiscard]] StatusCode ClusterRangeCheck(UINT32 lun, UINT64& lba, UINT32 numSectors, struct ClusterRun* runs,
                                               UINT32& numberOfRuns, UINT32& newClusters);
    // Clusters for every host cluster of every request of the element, the
    // mapped ones reallocated; numClusters receives the host clusters
    // populated (0 when the very same clusters were kept as they stood),
    // each request's status its own outcome.
    [[nodiscard]] StatusCode ClusterRangePopulate(class PostWriteElem& pwe, UINT32& numClusters,
                                                  struct ClusterRun* runs, UINT32& numberOfRuns,
                                                  struct ClusterRun* extraRuns);
    // Overwrites the CAT entry of the host cluster that holds lba.
    [[nodiscard]] StatusCode WriteCLT(UINT32 lun, UINT64 lba, UINT32 zone, UINT32 cluster, UINT8 timestamp,
                                      UINT16 hashKey);
    // What the cluster pools show when the runs of a population are in trouble.
    class CATMPopulateAllocDebugContext;

    // Reports and scans over the lookup table (CatManagerScans.cpp). None
    // of them changes a CAT entry: they read through read lookups, 128
    // entries at a time, and complete them unwritten.
    // The CATM table, the allocation counts and the lookup table's dump.
    std::ostream& Dump(std::ostream& os, bool verbose) const;
    // The entries of `count` host clusters of the LUN from lba (a cluster's
    // first sector); fromdisk only changes the header's wording.
    void DumpCLTCommand(UINT32 lun, UINT64 lba, UINT32 count, bool fromdisk, std::ostream& os);
    // Every mapped cluster of every LUN checked against its redundancy.
    void ScanCLTVerifyRedundancy(std::ostream& os);
    // The runs of initialised entries of a LUN (kAllLuns: of all); with a
    // zone other than 0, the LBAs mapped to that zone's cluster instead.
    static constexpr UINT32 kAllLuns = 0xFFFFFFFF;
    void ScanCLT(UINT32 lun, std::ostream& os, UINT32 zone, UINT32 cluster);
    // The LBA ranges of the LUN from lba on, over `sectors` sectors, whose
    // clusters follow each other in one zone; with firstOnly, the first
    // such range only.
    void ScanContigLBAs(std::ostream& os, UINT32 lun, UINT64 lba, UINT32 sectors, bool firstOnly = false);

    // The host read path (CatManagerRead.cpp).
    // Durations, in microseconds, above which a read and a read-ahead warn.
    static constexpr UINT32 kLongReadUs = 8000000;
    static constexpr UINT32 kLongReadAheadUs = 4000000;
    // The request's range, locked for it in the host data cache (its
    // pCto), read into its read window, misses filled through the CAT. The
    // ranges are released unless the request keeps them (DOLOCKS), and
    // always after a failure; the result is also the request's status.
    StatusCode ReadData(class ClientRequest& request);
    // Locks the request's range in the host data cache, then ReadData; a
    // failed lock is returned with nothing locked and the request's status
    // as it was.
    StatusCode LockAndReadData(class ClientRequest& request);
    // A read-ahead into the host data cache, timed and counted.
    void ReadAhead(struct _readahead_element& element, IOTracker& iot);
    // Host writes and unmaps (CatManagerWrite.cpp, CatManagerUnmap.cpp).
    static constexpr UINT32 kWriteLimitUs = 3000000;
    static constexpr UINT32 kUnmapLimitUs = 9000000;
    // Writes back every entry of an element whose cached ranges the caller
    // locked (LockRangeMultiple) and releases them; with unlockInterlock
    // also its interlock ranges. A failure is every entry's that was
    // still Success.
    [[nodiscard]] StatusCode WriteData(class PostWriteElem& pwe, bool unlockInterlock);
    // Writes back one request whose range the caller locked, releases the
    // range and stores the result in the request; the first bool is unused.
    [[nodiscard]] StatusCode WriteData(class ClientRequest& request, bool, bool unlockInterlock);
    // Adds the request's data to the host cache, locks its whole clusters
    // in the interlock and the cache, writes them back (or, for an UNMAP
    // request, reclaims the whole clusters inside it) and drops the
    // request's range from the cache. Takes one reference of the caller's
    // on the write store, whatever it returns.
    [[nodiscard]] StatusCode LockAndWriteData(ClientRequest& request);
    // Reclaims the whole clusters inside the request's range, releases its
    // cached ranges (and with unlockInterlock its interlock) and stores the
    // result in the request: the first reclaim failure, else Success. The
    // caller holds both over the cluster-rounded range.
    [[nodiscard]] StatusCode UnmapData(ClientRequest& request, bool, bool unlockInterlock);
    // The whole host clusters of [first, end) (cluster boundaries) reclaimed
    // as a host's release, in chunks of the table's limit; the first
    // failing chunk's status, the others reclaimed all the same.
    [[nodiscard]] StatusCode ReclaimHostClusters(UINT32 lun, UINT64 first, UINT64 end);
    // The lookup table's reclaim; a host's release (ReclaimedByHost) zeroes
    // any page-cache copy first.
    [[nodiscard]] StatusCode ClusterRangeReclaim(UINT32 lun, UINT64& lba, UINT32 numSectors, UINT32& emptyCount,
                                                 bool checkAge, UINT8 tick, UINT32& youngCount,
                                                 CATLookupTable::ReclaimMethod method);
    // A range found free in a file-system bitmap: with ReclaimedAsFree only
    // clusters old enough for `tick`, with any other method all of them.
    [[nodiscard]] StatusCode ClusterRangeReclaim(UINT32 lun, UINT64& lba, UINT32 numSectors, UINT8 tick,
                                                 UINT32& youngCount, UINT32& emptyCount,
                                                 CATLookupTable::ReclaimMethod method);
    // A range the host deallocated, whatever its age.
    [[nodiscard]] StatusCode ClusterRangeReclaim(UINT32 lun, UINT64& lba, UINT32 numSectors, UINT32& emptyCount);
    // What a write or unmap of one request shows in the diagnostics while
    // it runs.
    class CATMWriteDataContext : public DiagnosticContext {
    public:
        explicit CATMWriteDataContext(const ClientRequest& request);
        ~CATMWriteDataContext() override { Unregister(); }
        void DisplayContext(std::ostream& os) override;

    private:
        const ClientRequest& mRequest;
        UINT32 mLun;
        UINT64 mLba;
        UINT32 mLength;
    };

private:
    CATManager();

    // The Zone-0 entry's copy, made first when it was never created; false
    // (the status set) when the load cannot go on.
    bool FindEntry(Zone0UserInfo& entry, StatusCode& status);
    [[nodiscard]] StatusCode ReadTable(const Zone0UserInfo& entry);
    // Version 1 rewritten as version 2, in a transaction of its own.
    void UpgradeTable();
    // Posts the default LUN size of `maxLba` to the event log.
    static void PostDefaultLunSize(UINT64 maxLba);

    bool mLoaded = false;
    CATLookupTable mLookupTable;
    std::unique_ptr<catm::Table> mTable;
};

// Dump with verbose set.
std::ostream& operator<<(std::ostream& os, const CATManager& manager);
