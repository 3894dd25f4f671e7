// One reallocation's arguments and what it has decided so far, shared by
// the BULK and TRANS forms: both choose runs their own way and then commit
// the bitmaps the same way.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/DiagnosticHandler.h"

// Registered while a reallocation runs, for the diagnostics report.
class CMReallocateContext : public DiagnosticContext {
public:
    CMReallocateContext(UINT32 reqClusters, UINT32 numSrcRuns, ClusterManager::CM_POOL pool);
    ~CMReallocateContext() override;

    void SetRanges(const BitmapRangeList* ranges) { mRanges = ranges; }
    void DisplayContext(std::ostream& os) override;

private:
    UINT32 mReqClusters;
    UINT32 mNumSrcRuns;
    ClusterManager::CM_POOL mPool;
    const BitmapRangeList* mRanges = nullptr;
};

// How a form of reallocation names its bitmap commit's steps in the traces
// and the operation log.
struct CommitLabels {
    const char* caller;     // the operation in the traces
    const char* rangeTrace; // a run whose bitmap window cannot be found
    const char* rangeDstError;
    const char* rangeSrcError;
    const char* loadError;
    const char* allocDst;
    const char* deallocSrc;
};

struct ClusterManager::ClusterPool::ReallocCall {
    // What became of one source run in the bitmap commit.
    struct SourceOutcome {
        // Found (partly) free already: it may be held in a bucket, so its
        // parser files it again, not this call. Or left out of the commit.
        bool faulty = false;
        bool prevAllocated = false;
        bool nextAllocated = false;
        // Bits this call cleared.
        UINT32 cleared = 0;
    };

    UINT32 reqClusters;
    UINT32 belowZone;
    UINT32 maxRuns;
    const ClusterRun* srcRuns;
    UINT32 numSrcRuns;
    ClusterRun* dstRuns;
    UINT32& numDstRuns;
    IOTracker& tracker;
    bool returnToPool;
    CMAllocDebugContext* debugContext;
    const ClusterRun* prevRun;
    bool rangesExtended;
    const CommitLabels& labels;

    bool smallRuns = false;
    bool aligned = false;
    UINT32 alignmentUnit = 0;
    UINT32 remaining = 0;
    // Small-runs mode: the part of the first run that counts.
    UINT32 firstUse = 0;
    std::optional<ClusterRun> frontExcess{};
    std::optional<ClusterRun> backExcess{};
    BitmapRangeList ranges{};
    // Every source run's outcome, cleared; most calls free a run or two,
    // whose outcomes stay in the call rather than on the heap.
    void ClearSources()
    {
        inlineSources.fill(SourceOutcome{});
        if (numSrcRuns > kInlineSources) {
            moreSources.assign(numSrcRuns, SourceOutcome{});
        }
    }
    SourceOutcome& Source(UINT32 k) { return numSrcRuns > kInlineSources ? moreSources[k] : inlineSources[k]; }
    const SourceOutcome& Source(UINT32 k) const
    {
        return numSrcRuns > kInlineSources ? moreSources[k] : inlineSources[k];
    }
    static constexpr UINT32 kInlineSources = 8;
    std::array<SourceOutcome, kInlineSources> inlineSources{};
    std::vector<SourceOutcome> moreSources{};
    // The operation log's next destination and source slots.
    UINT32 dstLogSlot = 0;
    UINT32 srcLogSlot = 0;
};
