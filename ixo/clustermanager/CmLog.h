// A pool's ring of its latest allocation operations, printed by the
// "cmlog" command and by the error paths that find the bitmaps wrong.
//
// An operation writes a header record (zone 0, its total clusters, its
// number of runs) and reserves one slot per run after it, labelled "empty";
// as it goes it overwrites each reserved slot with the run's record or an
// error record. A reservation is one atomic step on the index, so writers
// need no lock; the dump holds the pool's m_state_lock shared, and a record
// written meanwhile may print half old, half new.
#pragma once

#include <array>
#include <atomic>
#include <iosfwd>

#include "ixo/clustermanager/ClusterRun.h"
#include "platform/vx/vxTypes.h"

struct CmLogRecord {
    const char* label;
    UINT32 zone;
    UINT32 cluster; // a header's total clusters
    UINT32 count;   // a header's number of runs
    UINT64 time;    // time-base value when written
    int task;
};

// The records' labels; the dump tells an unused slot by its text.
namespace cmlog {
inline constexpr char kNone[] = "none";
inline constexpr char kEmpty[] = "empty";
// headers
inline constexpr char kAllocClus[] = "AllocClus(0,totClus,numRuns)";
inline constexpr char kReallocClus1[] = "ReallocClus1(0,totClus,nDstRun)";
inline constexpr char kReallocClus2[] = "ReallocClus2(0,totClus,nSrcRun)";
inline constexpr char kReallClusPT1[] = "ReallClusPT1(0,totClus,dstRuns)";
inline constexpr char kReallClusPT2[] = "ReallClusPT2(0,totClus,srcRuns)";
// one per run
inline constexpr char kAllocBulk[] = "AllocBulk(run):alloc";
inline constexpr char kReallocBulkDst[] = "ReallocBulk(run):allocDst";
inline constexpr char kReallocBulkSrc[] = "ReallocBulk(run):deallocSrc";
inline constexpr char kAllocTransDst[] = "AllocTrans(run):allocDst";
inline constexpr char kReallocTransDst[] = "ReallocTrans(run):allocDst";
inline constexpr char kReallocTransSrc[] = "ReallocTrans(run):deallocSrc";
// errors, written with values 0
inline constexpr char kBulkBitmapLoadError[] = "ClusBitmapLoadERROR";
inline constexpr char kTransBitmapLoadError[] = "clusBitmapLoadERROR";
inline constexpr char kBitmapRangeError[] = "GetClusBitmapRangeERROR";
inline constexpr char kBitmapRangeDstError[] = "GetClusBitmapRangeDstERROR";
inline constexpr char kBitmapRangeSrcError[] = "GetClusBitmapRangeSrcERROR";
inline constexpr char kRangeDstError[] = "GetClusRangeDstERROR";
inline constexpr char kRangeSrcError[] = "GetClusRangeSrcERROR";
inline constexpr char kLockRangeError[] = "LockClusRangeERROR";
inline constexpr char kTooManyRunsError[] = "TooManyRunsERROR";
} // namespace cmlog

class CmLog {
public:
    static constexpr UINT32 kRecords = 256;

    // Every slot labelled "none".
    CmLog();

    // Writes the header of an operation of totalClusters in `runs` runs and
    // reserves the `runs` slots after it; the answer is the first reserved
    // slot, to be passed to Record (the i-th run's slot is that + i).
    UINT32 Reserve(const char* header, UINT32 totalClusters, UINT32 runs);
    // Two such headers of one operation, the second after the first's
    // slots, in one step and with one reading of the time base: a
    // reallocation's destination and source runs. The answers are their
    // first reserved slots.
    struct Slots {
        UINT32 first;
        UINT32 second;
    };
    Slots Reserve(const char* firstHeader, UINT32 firstRuns, const char* secondHeader, UINT32 secondRuns,
                  UINT32 totalClusters);
    // Overwrites a reserved slot with the run's record.
    void Record(UINT32 slot, const char* label, const ClusterRun& run);
    // Overwrites a reserved slot with an error record (values 0).
    void Record(UINT32 slot, const char* label);

    // Records ever reserved, headers included.
    UINT32 Index() const { return m_cmlog_index.load(std::memory_order_relaxed); }
    // The record `age` slots after the oldest one (0 to 255).
    const CmLogRecord& FromOldest(UINT32 age) const { return m_cmlog[(Index() + age) % kRecords]; }

    // The records from the oldest, one line each, with the unused slots as
    // skip lines; the caller prints the title and holds the lock.
    void Print(std::ostream& os) const;

private:
    // The header at `index` and its runs' slots, labelled "empty".
    void Fill(UINT32 index, const CmLogRecord& header);
    void Write(UINT32 slot, const char* label, UINT32 zone, UINT32 cluster, UINT32 count);

    std::atomic<UINT32> m_cmlog_index{0};
    std::array<CmLogRecord, kRecords> m_cmlog;
};
