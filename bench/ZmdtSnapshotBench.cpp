// The zone metadata snapshot's share of the memory pool: building a list
// of 10,000 cached ranges from the prefer-retain list, and re-reading such
// a list into an empty cache, over a range cache on an in-memory disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <list>
#include <vector>

#include "bench/BenchPools.h"
#include "bench/KernelServices.h"
#include "bench/RatioTable.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/rangecache/ZmdtSnapRecords.h"
#include "tests/ixo/rangecache/MemoryDiskTracker.h"

namespace {

using rangecachetest::MemoryDiskTracker;

constexpr UINT32 kRanges = 10000;
constexpr UINT32 kZones = 16;
constexpr UINT32 kFirstZone = 3;
constexpr UINT32 kElements = 8;
// The buffer has 262144 slots for 10000 ranges, so a build has room for the full list and a
// baseline that clears the buffer clears far more slots than it fills.
constexpr UINT32 kMaxEntries = 0x40000;

void ready()
{
    // The pools are made once for the process. The priority record below is thread_local instead,
    // so each thread that calls this gets its own.
    static const bool done = [] {
        benchkernel::install();
        benchpools::poolsReady();
        benchpools::rangeObjectPoolReady();
        return true;
    }();
    benchmark::DoNotOptimize(done);
    thread_local const bool recorded = (vxworks_task_priority_set(0, 100), true);
    benchmark::DoNotOptimize(recorded);
}

// Consecutive ranges go round zones 3 to 18, and the sector moves on by 8 after each full round.
// Range 35 is zone 3 + 35 % 16 = 6 and sector 35 / 16 * 8 = 16, so no two ranges share a zone and
// sector.
UINT32 zoneOf(UINT32 range) { return kFirstZone + range % kZones; }
UINT64 sectorOf(UINT32 range) { return UINT64{range / kZones} * kElements; }

// Leaves the range unlocked again. A failed look-up ends the program, so callers need no check of
// their own.
void lookUp(MemoryDiskTracker& tracker, UINT32 range)
{
    IOTracker io(IOTracker::READ);
    CacheTrackerObject* cto = nullptr;
    if (tracker.LockAndLookupRange(zoneOf(range), sectorOf(range), kElements, cto, io, 0, true, true, false, 0)
            .failed()) {
        abort();
    }
    tracker.UnlockRange(cto, false);
}

// The ranges cached, on the prefer-retain list in range order.
MemoryDiskTracker& retainedTracker()
{
    // Filled on the first call and never deleted, so later runs of the build walk the same list
    // without paying for the look-ups again.
    static MemoryDiskTracker* tracker = [] {
        auto* made = new MemoryDiskTracker(kRanges + 64);
        // Set before the first look-up, so that it holds for every range cached below.
        made->mPreferRetain = true;
        for (UINT32 range = 0; range < kRanges; ++range) {
            lookUp(*made, range);
        }
        return made;
    }();
    return *tracker;
}

ZmdtSnapInfoHeader listHeader()
{
    ZmdtSnapInfoHeader header{};
    header.maxEntries.Set(kMaxEntries);
    header.entrySize.Set(sizeof(ZmdtSnapEntry));
    return header;
}

void BM_ZmdtSnapBuild(benchmark::State& state)
{
    ready();
    MemoryDiskTracker& tracker = retainedTracker();
    std::vector<ZmdtSnapEntry> entries(kMaxEntries);
    BgSched::BackgroundProcess process(BgSched::BGP_ID_ZMDT_SNAP, "ZMDTSnapBench");
    // The process joins its group before it starts and leaves it only after it has stopped, the
    // reverse order.
    process.Group().join();
    process.scheduler->start(&process, false, nullptr);
    for (auto _ : state) {
        // The build gets the header by address, so each pass starts from a new one and not from
        // what the last pass left in it.
        ZmdtSnapInfoHeader header = listHeader();
        UINT32 count = 0;
        // A short list would look like a fast build, so any count but 10000 ends the program.
        if (tracker.GetMemoryPool()->PopulateZmdtSnapBuffer(entries.data(), &count, &header, process).failed() ||
            count != kRanges) {
            abort();
        }
        benchmark::DoNotOptimize(entries.data());
    }
    process.scheduler->stop(&process, true, true, nullptr);
    process.Group().leave();
    state.SetItemsProcessed(state.iterations() * kRanges);
}
BENCHMARK(BM_ZmdtSnapBuild)->Unit(benchmark::kMicrosecond);

// The same entries from a plain list of the ranges into a cleared buffer.
void BM_ZmdtSnapBuild_Baseline(benchmark::State& state)
{
    struct Plain {
        UINT32 zone;
        UINT64 sector;
        UINT32 length;
    };
    std::list<Plain> ranges;
    for (UINT32 range = 0; range < kRanges; ++range) {
        ranges.push_back({zoneOf(range), sectorOf(range), kElements});
    }
    std::vector<ZmdtSnapEntry> entries(kMaxEntries);
    for (auto _ : state) {
        // Clears all 262144 slots on each pass, inside the timed part, although only the first
        // 10000 are written again.
        std::fill(entries.begin(), entries.end(), ZmdtSnapEntry{});
        UINT32 slot = 0;
        for (const Plain& range : ranges) {
            entries[slot++] = ZmdtSnapEntry::Make(range.zone, range.sector, range.length);
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetItemsProcessed(state.iterations() * kRanges);
}
BENCHMARK(BM_ZmdtSnapBuild_Baseline)->Unit(benchmark::kMicrosecond);

[[maybe_unused]] const bool kBuildTarget =
    benchratio::setTarget("BM_ZmdtSnapBuild", benchratio::withinTimes(6, "a walk of a plain list"));

// Says yes for every zone, so that no range is turned down on its zone's account and the restore
// can reach the full count.
class AllZones : public MemoryPool::LRU::ZmdtSnapZones {
public:
    bool Valid(UINT32, IOTracker&) override { return true; }
    bool HoldsMetadata(UINT32, IOTracker&) override { return true; }
};

// An empty cache, and a list of its ranges as a build leaves it.
struct RestoreScene {
    RestoreScene() : tracker(kRanges + 64), entries(kMaxEntries), header(listHeader())
    {
        for (UINT32 range = 0; range < kRanges; ++range) {
            entries[range] = ZmdtSnapEntry::Make(zoneOf(range), sectorOf(range), kElements);
        }
        // Slots 0 to 9999 are filled, so the head is 10000, one past the last entry.
        header.headEntry.Set(kRanges);
    }
    void Empty()
    {
        // Covers the zones that zoneOf gives, 3 to 18. A change to one must be made in the other,
        // or ranges stay cached between passes.
        for (UINT32 zone = kFirstZone; zone < kFirstZone + kZones; ++zone) {
            tracker.ClearSet(zone);
        }
    }

    MemoryDiskTracker tracker;
    std::vector<ZmdtSnapEntry> entries;
    ZmdtSnapInfoHeader header;
};

void BM_ZmdtSnapRestore(benchmark::State& state)
{
    ready();
    RestoreScene scene;
    AllZones zones;
    for (auto _ : state) {
        UINT32 count = 0;
        if (scene.tracker.GetMemoryPool()
                ->PopulateZmdtSnapLruList(scene.entries.data(), &count, scene.header, scene.tracker, zones)
                .failed() ||
            count != kRanges) {
            abort();
        }
        // The cache must be empty before the next pass, or its ranges would already be there.
        // Emptying it is kept out of the time, here and in the baseline.
        state.PauseTiming();
        scene.Empty();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRanges);
}
BENCHMARK(BM_ZmdtSnapRestore)->Unit(benchmark::kMillisecond);

// The cache's own look-ups of the same ranges, each filling a miss.
void BM_ZmdtSnapRestore_Baseline(benchmark::State& state)
{
    ready();
    RestoreScene scene;
    for (auto _ : state) {
        // Takes the ranges in the order of the scene's entries, so both benchmarks fill the cache
        // in the same sequence.
        for (UINT32 range = 0; range < kRanges; ++range) {
            lookUp(scene.tracker, range);
        }
        state.PauseTiming();
        scene.Empty();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRanges);
}
BENCHMARK(BM_ZmdtSnapRestore_Baseline)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const bool kRestoreTarget =
    benchratio::setTarget("BM_ZmdtSnapRestore", benchratio::withinTimes(1.5, "the cache's own look-ups"));

} // namespace
