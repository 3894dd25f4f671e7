// Cluster population's cost over the pools' work it stands on, on a new
// pack of two image disks with the cluster manager loaded and the CAT
// manager's lookup table given one LUN: a post-write element of 64 writes
// of 4 KiB overwritten again and again (each write's host cluster looked
// up, its old cluster collected, new clusters allocated, the old ones
// freed and the entries written back, committed), beside the pools'
// allocation and free of as many clusters, committed; and the checked
// lookup and completion of 8 and of 4,624 cached entries, read or written
// back and committed, on one thread and on four (each on CAT sectors of its
// own), beside the zone metadata cache's lock and release of the same
// sectors, written back and committed alike; and the reclaim of 578 mapped
// host clusters, beside the free of their clusters.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchCores.h"
#include "bench/BenchPack.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"

namespace {

constexpr UINT32 kWrites = PostWriteElem::MAX_SETS;
constexpr UINT32 kClusterSectors = 8;

ClusterManager::ClusterPool& trans() { return ClusterManager::GetInstance()->GetPool(ClusterManager::CM_TRANS_POOL); }

// The lookup table's area made as on a new pack and LUN 0 given a CAT zone.
bool makeTable()
{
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
}

bool readyTable(benchmark::State& state)
{
    return benchpack::readyLaidAsNew(state, benchpack::clusterPack(), makeTable, "the lookup table did not come up");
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
    // The caller's room for the runs, as a write worker keeps it: made once,
    // not cleared for each population (the pools' side keeps its own on the stack).
    static std::vector<ClusterRun> runs(CATManager::kMaxPopulateRuns);
    static std::vector<ClusterRun> extra(CATManager::kMaxPopulateRuns);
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

CATLookupTable& table() { return CATManager::GetInstance()->GetCATLookupTable(); }

constexpr int kMaxThreads = 4;
// Each thread's host clusters: the entries of 64 CAT sectors, the cache's
// longest natural range, so that no two threads' sectors share a cached
// range or its lock. All lie in the one CAT zone, whose sectors share one
// set of the cache, as concurrent host requests in one zone do.
constexpr UINT64 kLookupSpan = 64 * CATLookupTable::kCatEntriesPerSector;

// One thread's lookups in a row: `count` entries from the first host
// cluster of its span; with `update`, written back and committed.
struct Lookups {
    UINT64 lba;
    UINT32 count;
    bool update;
};

// The entries of `lookups`, their CAT sectors initialised and cached by a
// write lookup first.
bool lookUp(const Lookups& lookups, UINT32 ioType)
{
    std::unique_ptr<WriteCATEntries> buffer(new WriteCATEntries);
    CATEntries entries;
    entries.pWriteCATEntries = buffer.get();
    IOTracker iot(ioType == CATLookupTable::CLT_WRITE ? IOTracker::WRITE : IOTracker::READ);
    UINT64 lba = lookups.lba;
    UINT32 found = 0;
    if (table().ClusterRangeGet(0, lba, lookups.count * kClusterSectors, entries, found, ioType, iot).failed()) {
        return false;
    }
    return table().Complete(entries, iot, lookups.update).ok() &&
           (ioType != CATLookupTable::CLT_WRITE || iot.commit().ok());
}

bool lookUpAsAsked(const Lookups& lookups)
{
    return lookUp(lookups, lookups.update ? CATLookupTable::CLT_WRITE : CATLookupTable::CLT_READ);
}

// The same CAT sectors locked and released in the zone metadata cache;
// with `update`, written back on release and committed as the lookup's
// entries are.
bool lockSectors(const Lookups& lookups)
{
    const UINT32 sectors =
        (lookups.count + CATLookupTable::kCatEntriesPerSector - 1) / CATLookupTable::kCatEntriesPerSector;
    const UINT32 length = (sectors + 7) / 8 * 8;
    const UINT64 first = lookups.lba / kClusterSectors / CATLookupTable::kCatEntriesPerSector;
    UINT32 zone = 0;
    if (!table().CltZoneForHlba(0, lookups.lba, zone)) {
        return false;
    }
    ZoneMetaDataTracker& cache = *SystemManager::GetInstance()->pMetaDataTracker;
    CacheTrackerObject* cto = nullptr;
    IOTracker iot(lookups.update ? IOTracker::WRITE : IOTracker::READ);
    if (cache.LockAndLookupRange(zone, first, length, cto, iot, sectors < 5 ? 8 : 64, true, true, false, 0).failed()) {
        return false;
    }
    const bool written = !lookups.update || cache.WriteRange(*cto, iot).ok();
    cache.UnlockRange(cto, false);
    return written && (!lookups.update || iot.commit().ok());
}

void runLookups(benchmark::State& state, bool (*step)(const Lookups&), bool update)
{
    const benchcores::OwnCore bound(state);
    const Lookups lookups{state.thread_index() * kLookupSpan * kClusterSectors, static_cast<UINT32>(state.range(0)),
                          update};
    if (!readyTable(state) || !lookUp({lookups.lba, lookups.count, false}, CATLookupTable::CLT_WRITE) ||
        !step(lookups)) {
        state.SkipWithError("a lookup failed");
        return;
    }
    benchstart::startTogether(state);
    for (auto _ : state) {
        if (!step(lookups)) {
            state.SkipWithError("a lookup failed");
            return;
        }
    }
}

void BM_ClusterRangeGet(benchmark::State& state, bool update) { runLookups(state, lookUpAsAsked, update); }

void BM_ClusterRangeGet_Baseline(benchmark::State& state, bool update) { runLookups(state, lockSectors, update); }

// Each row on one thread, under the name the read rows always had, and on
// four; the rows with update under "<family>/update".
[[maybe_unused]] const bool kLookupsRegistered = [] {
    using Body = void (*)(benchmark::State&, bool);
    const std::pair<const char*, Body> families[] = {{"BM_ClusterRangeGet", BM_ClusterRangeGet},
                                                     {"BM_ClusterRangeGet_Baseline", BM_ClusterRangeGet_Baseline}};
    for (const auto& [family, body] : families) {
        for (const bool update : {false, true}) {
            const std::string name = std::string(family) + (update ? "/update" : "");
            for (const int threads : {1, kMaxThreads}) {
                benchmark::internal::Benchmark* rows =
                    benchmark::RegisterBenchmark(name.c_str(), body, update)->Arg(8)->Arg(4624)->UseRealTime();
                if (threads > 1) {
                    rows->Threads(threads);
                }
            }
        }
    }
    return true;
}();

constexpr UINT32 kReclaimClusters = CATLookupTable::kMaxReclaimClusters;
// Host clusters reclaimed from, clear of the lookups' and populations'.
constexpr UINT64 kReclaimFirstCluster = kMaxThreads * kLookupSpan;

// The reclaim's host clusters mapped to new clusters, untimed.
bool mapReclaimRange(benchmark::State& state, std::vector<ClusterRun>& runs)
{
    state.PauseTiming();
    runs.assign(CATManager::kMaxPopulateRuns, ClusterRun{});
    UINT64 lba = kReclaimFirstCluster * kClusterSectors;
    UINT32 numberOfRuns = 0;
    UINT32 newClusters = 0;
    const bool mapped =
        CATManager::GetInstance()
            ->ClusterRangeCheck(0, lba, kReclaimClusters * kClusterSectors, runs.data(), numberOfRuns, newClusters)
            .ok();
    runs.resize(numberOfRuns);
    state.ResumeTiming();
    return mapped && newClusters == kReclaimClusters;
}

void BM_ClusterRangeReclaim578(benchmark::State& state)
{
    if (!readyTable(state)) {
        return;
    }
    std::vector<ClusterRun> runs;
    for (auto _ : state) {
        if (!mapReclaimRange(state, runs)) {
            state.SkipWithError("the range could not be mapped");
            return;
        }
        UINT64 lba = kReclaimFirstCluster * kClusterSectors;
        UINT32 empty = 0;
        UINT32 young = 0;
        if (table()
                .ClusterRangeReclaim(0, lba, kReclaimClusters * kClusterSectors, empty, false, 0, young,
                                     CATLookupTable::ReclaimedByHost)
                .failed()) {
            state.SkipWithError("a reclaim failed");
            return;
        }
    }
}
BENCHMARK(BM_ClusterRangeReclaim578)->UseRealTime();

// As many clusters, allocated untimed, freed in one committed transaction.
void BM_ClusterRangeReclaim578_Baseline(benchmark::State& state)
{
    if (!readyTable(state)) {
        return;
    }
    ClusterManager::ClusterPool& bulk = ClusterManager::GetInstance()->GetPool(ClusterManager::CM_BULK_POOL);
    std::vector<ClusterRun> runs(CATManager::kMaxCheckFreeRuns);
    for (auto _ : state) {
        state.PauseTiming();
        unsigned long numRuns = 0;
        IOTracker allocation(IOTracker::WRITE);
        const bool allocated =
            bulk.AllocateClusters(kReclaimClusters, 0, runs.size(), numRuns, runs.data(), allocation).ok() &&
            allocation.commit().ok();
        state.ResumeTiming();
        if (!allocated) {
            state.SkipWithError("an allocation failed");
            return;
        }
        IOTracker iot(IOTracker::WRITE);
        (void)ClusterManager::GetInstance()->DeallocateClusterRuns(runs.data(), static_cast<UINT32>(numRuns), iot,
                                                                   nullptr, false); // always Success
        if (iot.commit().failed()) {
            state.SkipWithError("a commit failed");
            return;
        }
    }
}
BENCHMARK(BM_ClusterRangeReclaim578_Baseline)->UseRealTime();

[[maybe_unused]] const bool kLookupTarget =
    benchratio::setTarget("BM_ClusterRangeGet", benchratio::withinTimes(1.5, "the cache's lock and release"));

[[maybe_unused]] const bool kPopulateTarget =
    benchratio::setTarget("BM_ClusterRangePopulate64", benchratio::withinTimes(2, "the pools' allocate and free"));

} // namespace
