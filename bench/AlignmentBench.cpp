// The host-to-adjusted conversion every host request makes, on tables of
// 1, 16 and 128 ranges, beside a lookup of the range's start in a std::map
// of the same size (upper_bound, then the entry before it).
#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <random>

#include "bench/KernelServices.h"
#include "bench/RatioTable.h"
#include "ixo/alignment/AlignmentManager.h"
#include "ixo/alignment/AlignmentTraces.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/system/SystemManager.h"

namespace {

[[maybe_unused]] const bool kTarget =
    benchratio::setTarget("BM_AlignmentGetAdjustedLba", benchratio::withinTimes(2, "a std::map lookup"));

constexpr UINT32 kLookups = 1024;
constexpr UINT64 kRangeStride = 1000003; // odd, so starts fall off the 8-block grid

// The range count's LUN: 1 range on LUN 0, 16 on LUN 1, 128 on LUN 2.
UINT32 lunOf(int ranges) { return ranges == 1 ? 0 : ranges == 16 ? 1 : 2; }

// The manager's tables as a pack load and the partitions' creation leave
// them, built once a run without a store.
AlignmentManager& tables()
{
    static AlignmentManager* const manager = [] {
        (void)SystemManager::GetInstance(); // the lock and tracker pools
        vxworks_task_priority_set(0, 100);
        AlignmentManager* am = AlignmentManager::GetInstance();
        am->InitialiseTables(3);
        IOTracker iot(IOTracker::READ);
        csTraceAllInfo.SetTracing(false); // each change would print its table
        for (UINT32 lun = 0; lun < 3; ++lun) {
            const UINT32 ranges = lun == 0 ? 1 : lun == 1 ? 16 : 128;
            for (UINT64 i = 1; i < ranges; ++i) {
                am->AddLbaRange(lun, i * kRangeStride, kRangeStride, iot);
            }
        }
        csTraceAllInfo.SetTracing(true);
        return am;
    }();
    return *manager;
}

// Host LBAs spread over the ranges, the same in both runs.
const std::array<UINT64, kLookups>& lookups(int ranges)
{
    static std::map<int, std::array<UINT64, kLookups>> sets;
    std::array<UINT64, kLookups>& set = sets[ranges];
    std::mt19937_64 random(7);
    for (UINT64& lba : set) {
        lba = random() % (static_cast<UINT64>(ranges) * kRangeStride);
    }
    return set;
}

void BM_AlignmentGetAdjustedLba(benchmark::State& state)
{
    benchkernel::install();
    const AlignmentManager& am = tables();
    const int ranges = static_cast<int>(state.range(0));
    const UINT32 lun = lunOf(ranges);
    const std::array<UINT64, kLookups>& lbas = lookups(ranges);
    UINT32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(am.GetAdjustedLba(lun, lbas[i]));
        i = (i + 1) % kLookups;
    }
}
BENCHMARK(BM_AlignmentGetAdjustedLba)->Arg(1)->Arg(16)->Arg(128);

void BM_AlignmentGetAdjustedLba_Baseline(benchmark::State& state)
{
    const int ranges = static_cast<int>(state.range(0));
    std::map<UINT64, UINT32> starts;
    for (UINT64 i = 0; i < static_cast<UINT64>(ranges); ++i) {
        starts.emplace(i * kRangeStride, static_cast<UINT32>(i % 8));
    }
    const std::array<UINT64, kLookups>& lbas = lookups(ranges);
    UINT32 i = 0;
    for (auto _ : state) {
        const UINT64 lba = lbas[i];
        benchmark::DoNotOptimize(lba + std::prev(starts.upper_bound(lba))->second);
        i = (i + 1) % kLookups;
    }
}
BENCHMARK(BM_AlignmentGetAdjustedLba_Baseline)->Arg(1)->Arg(16)->Arg(128);

} // namespace
