// Cluster population's cost over the pools' work it stands on, on a new
// pack of two image disks with the cluster manager loaded and the CAT
// manager's lookup table given one LUN: a post-write element of 64 writes
// of 4 KiB overwritten again and again (each write's host cluster looked
// up, its old cluster collected, new clusters allocated, the old ones
// freed and the entries written back, committed), beside the pools'
// allocation and free of as many clusters, committed.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/BenchPack.h"
#include "bench/RatioTable.h"
#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/system/SystemManager.h"

namespace {

constexpr UINT32 kWrites = PostWriteElem::MAX_SETS;
constexpr UINT32 kClusterSectors = 8;

ClusterManager::ClusterPool& trans() { return ClusterManager::GetInstance()->GetPool(ClusterManager::CM_TRANS_POOL); }

// The pack with the lookup table's area made and LUN 0 given a CAT zone.
bool readyTable(benchmark::State& state)
{
    benchpack::BenchPack* pack = benchpack::ready(state, benchpack::clusterPack());
    if (pack == nullptr) {
        return false;
    }
    static const bool made = [pack] {
        pack->loadAsNew([] {
            CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
            if (table.Initialize(CATLookupTable::kCLTZone0Index, CATLookupTable::CLTSignature).failed()) {
                return false;
            }
            table.pMetaDataTracker = SystemManager::GetInstance()->pMetaDataTracker;
            table.SetGeometry(CATLookupTable::kDefaultChunksPerZone);
            Zone0UserInfo* entry = nullptr;
            if (table.AllocateCATZoneInfoData().failed() || table.GetCLTZone0InfoTable(true, entry).failed()) {
                return false;
            }
            table.Header().lunInfo[0].numberOfZones = 1;
            table.MaxAddressableLba[0] = static_cast<UINT64>(table.clustersPerCATZone) * table.sectorsPerCluster;
            return true;
        });
        return pack->ready();
    }();
    if (!made) {
        state.SkipWithError("the lookup table did not come up");
    }
    return made;
}

PostWriteElem element()
{
    PostWriteElem pwe;
    for (UINT32 i = 0; i < kWrites; ++i) {
        pwe.entries[pwe.numEntries++] = {0,       UINT64{i} * kClusterSectors, kClusterSectors, nullptr,
                                         nullptr, StatusCode::Success,         nullptr};
    }
    return pwe;
}

bool populate()
{
    PostWriteElem pwe = element();
    std::vector<ClusterRun> runs(CATManager::kMaxPopulateRuns);
    std::vector<ClusterRun> extra(CATManager::kMaxPopulateRuns);
    UINT32 numClusters = 0;
    UINT32 numberOfRuns = 0;
    return CATManager::GetInstance()
        ->ClusterRangePopulate(pwe, numClusters, runs.data(), numberOfRuns, extra.data())
        .ok();
}

// `step` once untimed (the first population maps; every later one
// overwrites), then timed in the loop.
void run(benchmark::State& state, bool (*step)(), const char* failure)
{
    if (!readyTable(state) || !step()) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) {
        if (!step()) {
            state.SkipWithError(failure);
            return;
        }
    }
}

void BM_ClusterRangePopulate64(benchmark::State& state) { run(state, populate, "a population failed"); }
BENCHMARK(BM_ClusterRangePopulate64)->UseRealTime();

// The same clusters' allocation and free from the pool a small write asks.
bool allocateAndFree()
{
    ClusterRun runs[CATManager::kMaxCheckFreeRuns];
    unsigned long numRuns = 0;
    IOTracker iot(IOTracker::WRITE);
    const bool allocated =
        trans().AllocateClustersPT(kWrites, 0, CATManager::kMaxCheckFreeRuns, numRuns, runs, iot).ok();
    if (allocated) {
        (void)ClusterManager::GetInstance()->DeallocateClusterRuns(runs, static_cast<UINT32>(numRuns), iot, nullptr,
                                                                   false); // always Success
    }
    return iot.commit().ok() && allocated;
}

void BM_ClusterRangePopulate64_Baseline(benchmark::State& state)
{
    run(state, allocateAndFree, "an allocation failed");
}
BENCHMARK(BM_ClusterRangePopulate64_Baseline)->UseRealTime();

[[maybe_unused]] const bool kPopulateTarget =
    benchratio::setTarget("BM_ClusterRangePopulate64", benchratio::withinTimes(2, "the pools' allocate and free"));

} // namespace
