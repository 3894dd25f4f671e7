// The Zone-0 info table among 24 areas in use, on a new pack of two image
// disks: GetEntry beside a plain array read; CreateEntry and EraseEntry,
// each a search of the space map and a rewrite of the table, beside that
// rewrite alone (the table's 4096 bytes written through the zone-metadata
// cache in a transaction of their own).
#include <benchmark/benchmark.h>

#include <array>
#include <functional>

#include "bench/KernelServices.h"
#include "bench/RatioTable.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"
#include "tests/support/Zone0TableSupport.h"
#include "tests/support/ZoneLayout.h"

namespace {

constexpr UINT32 kAreas = 24;
constexpr UINT32 kMeasuredEntry = 40;
constexpr UINT32 kAreaBytes = 16384;

[[maybe_unused]] const bool kGetTarget =
    benchratio::setTarget("BM_Z0ITGetEntry", benchratio::withinTimes(3, "an array read"));
[[maybe_unused]] const bool kCreateTarget =
    benchratio::setTarget("BM_Z0ITCreateEntry", benchratio::withinTimes(1.5, "the table write"));
[[maybe_unused]] const bool kEraseTarget =
    benchratio::setTarget("BM_Z0ITEraseEntry", benchratio::withinTimes(1.5, "the table write"));

void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZ0ITBench", 100, body); }

Zone0InfoTable& table() { return Zone0InfoTable::GetInstance(); }

// The loaded pack with its 24 areas, made once a run.
class BenchTable {
public:
    static BenchTable& get()
    {
        static BenchTable* pack = new BenchTable; // lives to the end of the run
        return *pack;
    }
    bool ready() const { return mReady; }

private:
    BenchTable() : mStack((benchkernel::install(), regionstack::disksInSlots(2)))
    {
        if (DiskManager::Created() != nullptr) {
            return; // another benchmark's disks are up
        }
        onProcessThread([this] { mStack.start(); });
        SystemManager::GetInstance()->setClearDiskRequested(true);
        bool loaded = false;
        onProcessThread([&] {
            ZoneManager* zm = ZoneManager::GetInstance();
            loaded = zm->Initialize().ok() && zm->LoadDiskPack().ok();
            zone0test::writeEmptyTable();
            IOTracker iot(IOTracker::WRITE);
            for (UINT32 entry = 0; entry < kAreas; ++entry) {
                loaded = loaded && table().CreateEntry(entry, 1, kAreaBytes, "BenchAre", iot)->length != 0;
            }
            loaded = loaded && iot.commit().ok() && table().IsLoaded();
        });
        SystemManager::GetInstance()->setClearDiskRequested(false);
        mReady = loaded;
    }

    regionstack::RegionStack mStack;
    bool mReady = false;
};

bool skipWithoutPack(benchmark::State& state)
{
    if (BenchTable::get().ready()) {
        return false;
    }
    state.SkipWithError("no pack");
    return true;
}

void BM_Z0ITGetEntry(benchmark::State& state)
{
    if (skipWithoutPack(state)) {
        return;
    }
    UINT32 index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table().GetEntry(index)->startOffset);
        index = (index + 1) % kAreas;
    }
}
BENCHMARK(BM_Z0ITGetEntry);

void BM_Z0ITGetEntry_Baseline(benchmark::State& state)
{
    static std::array<Zone0UserInfo, Zone0InfoTable::kNumEntries> entries{};
    UINT32 index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(entries[index].startOffset);
        index = (index + 1) % kAreas;
    }
}
BENCHMARK(BM_Z0ITGetEntry_Baseline);

// Creates or erases the measured entry in a transaction of its own, the
// other step outside the timing.
void createOrErase(benchmark::State& state, bool create)
{
    if (skipWithoutPack(state)) {
        return;
    }
    onProcessThread([&] {
        for (auto _ : state) {
            IOTracker iot(IOTracker::WRITE);
            if (create) {
                benchmark::DoNotOptimize(table().CreateEntry(kMeasuredEntry, 1, kAreaBytes, "Measured", iot));
            } else {
                benchmark::DoNotOptimize(table().EraseEntry(kMeasuredEntry, iot));
            }
            benchmark::DoNotOptimize(iot.commit());
            state.PauseTiming();
            IOTracker undo(IOTracker::WRITE);
            if (create) {
                (void)table().EraseEntry(kMeasuredEntry, undo); // a failure shows in the next creation's time
            } else {
                (void)table().CreateEntry(kMeasuredEntry, 1, kAreaBytes, "Measured", undo);
            }
            (void)undo.commit();
            state.ResumeTiming();
        }
    });
}

void BM_Z0ITCreateEntry(benchmark::State& state) { createOrErase(state, true); }
BENCHMARK(BM_Z0ITCreateEntry)->UseRealTime();

void BM_Z0ITEraseEntry(benchmark::State& state) { createOrErase(state, false); }
BENCHMARK(BM_Z0ITEraseEntry)->UseRealTime();

// The table's write alone: its 4096 bytes through the cache, committed.
void tableWrite(benchmark::State& state)
{
    if (skipWithoutPack(state)) {
        return;
    }
    onProcessThread([&] {
        for (auto _ : state) {
            IOTracker iot(IOTracker::WRITE);
            benchmark::DoNotOptimize(table().WriteZ0IT(iot));
            benchmark::DoNotOptimize(iot.commit());
        }
    });
}

void BM_Z0ITCreateEntry_Baseline(benchmark::State& state) { tableWrite(state); }
BENCHMARK(BM_Z0ITCreateEntry_Baseline)->UseRealTime();

void BM_Z0ITEraseEntry_Baseline(benchmark::State& state) { tableWrite(state); }
BENCHMARK(BM_Z0ITEraseEntry_Baseline)->UseRealTime();

} // namespace
