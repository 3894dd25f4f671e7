// The zone metadata cache's cost over what it stands on, on a Mirrored
// metadata zone of two image disks: a 512-byte ReadThroughCache that hits,
// on one thread and on four (each thread its own units, on a core of its own), beside the range
// cache's lock, look-up and unlock of the unit that holds it; and a 4 KiB
// and a one-sector WriteThroughCache of a cached unit, committed, beside
// ZoneManager::WriteData of the same bytes in a metadata transaction, and
// beside pwrite of those bytes to both copies' places on the images.
#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchCores.h"
#include "bench/BenchPack.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/ZoneLayout.h"

namespace {

using Entry = ZoneTable::ZoneTableEntry;

constexpr unsigned long kSector = 512;
constexpr unsigned long kUnitSectors = 8;
constexpr unsigned long kUnitsPerThread = 64;
constexpr int kMaxThreads = 4;
// The writes' unit, past the readers' units.
constexpr unsigned long kWriteUnit = kMaxThreads * kUnitsPerThread;

// The metadata zone of the program's pack, with the pack's zone-metadata
// cache: added once a run.
class BenchZone {
public:
    static BenchZone& get()
    {
        static BenchZone* zone = new BenchZone; // lives to the end of the run
        return *zone;
    }

    bool ready() const { return mPack.ready(); }
    unsigned long zone() const { return mZone; }
    ZoneMetaDataTracker& cache() const { return mPack.cache(); }
    std::vector<std::pair<int, off_t>> imagePlaces(unsigned long offset) { return mPack.imagePlaces(mZone, offset); }

private:
    BenchZone() : mPack(benchpack::BenchPack::get())
    {
        mPack.loadAsNew([this] {
            ZoneLayout layout;
            return layout.AddZone(Entry::Mirrored, {0, 1}, mZone, ZoneLayout::Entry::MetadataFlag).ok();
        });
    }

    benchpack::BenchPack& mPack;
    unsigned long mZone = 0;
};

BenchZone* readyZone(benchmark::State& state)
{
    BenchZone& zone = BenchZone::get();
    return benchpack::ready(state, benchpack::BenchPack::get()) == nullptr ? nullptr : &zone;
}

// The first sector of the thread's i-th unit.
UINT64 unitSector(const benchmark::State& state, unsigned long i)
{
    return (UINT64(state.thread_index()) * kUnitsPerThread + i % kUnitsPerThread) * kUnitSectors;
}

// Each of the thread's units in the cache before its timed loop.
bool warm(BenchZone& zone, const benchmark::State& state)
{
    UINT8 sector[kSector];
    for (unsigned long i = 0; i < kUnitsPerThread; ++i) {
        IOTracker iot(IOTracker::READ);
        const auto offset = static_cast<unsigned long>(unitSector(state, i) * kSector);
        if (zone.cache().ReadThroughCache(sector, 1, zone.zone(), offset, iot).failed()) {
            return false;
        }
    }
    return true;
}

// Times `hit` of the thread's units in turn (their first sectors), each
// thread on a core of its own and its units cached first.
template <class Hit>
void timeHits(benchmark::State& state, const Hit& hit)
{
    BenchZone* zone = readyZone(state);
    if (zone == nullptr) {
        return;
    }
    const benchcores::OwnCore bound(state);
    if (!warm(*zone, state)) {
        state.SkipWithError("the units were not cached");
        return;
    }
    unsigned long i = 0;
    benchstart::startTogether(state);
    for (auto _ : state) {
        if (!hit(*zone, unitSector(state, i++))) {
            state.SkipWithError("a look-up failed");
            return;
        }
    }
}

void BM_ZmdtReadHit(benchmark::State& state)
{
    UINT8 sector[kSector];
    timeHits(state, [&](BenchZone& zone, UINT64 unit) {
        IOTracker iot(IOTracker::READ);
        // The unit's second sector: a request inside its unit.
        const auto offset = static_cast<unsigned long>((unit + 1) * kSector);
        const bool read = zone.cache().ReadThroughCache(sector, 1, zone.zone(), offset, iot).ok();
        benchmark::DoNotOptimize(sector);
        return read;
    });
}
BENCHMARK(BM_ZmdtReadHit)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

void BM_ZmdtReadHit_Baseline(benchmark::State& state)
{
    timeHits(state, [](BenchZone& zone, UINT64 unit) {
        IOTracker iot(IOTracker::READ);
        CacheTrackerObject* cto = nullptr;
        if (zone.cache()
                .LockAndLookupRange(zone.zone(), unit, kUnitSectors, cto, iot, 0, true, true, false, 0)
                .failed()) {
            return false;
        }
        zone.cache().UnlockRange(cto, false);
        return true;
    });
}
BENCHMARK(BM_ZmdtReadHit_Baseline)->Threads(1)->Threads(kMaxThreads)->UseRealTime();

[[maybe_unused]] const bool kReadTarget =
    benchratio::setTarget("BM_ZmdtReadHit", benchratio::withinTimes(1.5, "lock-lookup-unlock"));

// The writes' place: the write unit's start.
constexpr unsigned long kWriteOffset = kWriteUnit * kUnitSectors * kSector;

// Times `write` of the argument's count of bytes at kWriteOffset.
template <class Write>
void timeWrites(benchmark::State& state, BenchZone& zone, const Write& write)
{
    const std::vector<UINT8> bytes(state.range(0), 0x5A);
    for (auto _ : state) {
        if (!write(zone, bytes)) {
            state.SkipWithError("a write failed");
            return;
        }
    }
    state.SetBytesProcessed(INT64(state.iterations()) * INT64(bytes.size()));
}

void cachedWrite(benchmark::State& state)
{
    BenchZone* zone = readyZone(state);
    UINT8 unit[kUnitSectors * kSector];
    IOTracker warmer(IOTracker::READ);
    if (zone == nullptr ||
        zone->cache().ReadThroughCache(unit, kUnitSectors, zone->zone(), kWriteOffset, warmer).failed()) {
        state.SkipWithError("the unit was not cached");
        return;
    }
    timeWrites(state, *zone, [](BenchZone& z, const std::vector<UINT8>& bytes) {
        IOTracker iot(IOTracker::WRITE);
        const StatusCode written =
            z.cache().WriteThroughCache(bytes.data(), bytes.size() / kSector, z.zone(), kWriteOffset, iot);
        return iot.commit().ok() && written.ok();
    });
}

void BM_ZmdtWrite_Baseline(benchmark::State& state)
{
    BenchZone* zone = readyZone(state);
    if (zone == nullptr) {
        return;
    }
    timeWrites(state, *zone, [](BenchZone& z, const std::vector<UINT8>& bytes) {
        DataWindow window(bytes.size(), 0, bytes.size());
        DataBuffer source{static_cast<UINT32>(bytes.size()), const_cast<UINT8*>(bytes.data())};
        (void)window.Write(source); // into fresh memory: cannot fail
        // As the cache's write-back sends it: a metadata transaction's write.
        IOTracker iot(IOTracker::WRITE);
        iot.mFlags |= IOTracker::kMeta;
        const StatusCode written =
            ZoneManager::GetInstance()->WriteData(z.zone(), kWriteOffset, window, iot, ZoneManager::ZMIOMetadata);
        return iot.commit().ok() && written.ok();
    });
}

void BM_ZmdtWriteImage_Baseline(benchmark::State& state)
{
    BenchZone* zone = readyZone(state);
    if (zone == nullptr) {
        return;
    }
    const std::vector<std::pair<int, off_t>> places = zone->imagePlaces(kWriteOffset);
    timeWrites(state, *zone, [&](BenchZone&, const std::vector<UINT8>& bytes) {
        for (const auto& [file, at] : places) {
            if (::pwrite(file, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
                return false;
            }
        }
        return true;
    });
}

void writeSizes(benchmark::internal::Benchmark* b) { b->ArgName("bytes")->Arg(4096)->Arg(512)->UseRealTime(); }

BENCHMARK(cachedWrite)->Name("BM_ZmdtWrite")->Apply(writeSizes);
BENCHMARK(BM_ZmdtWrite_Baseline)->Apply(writeSizes);
BENCHMARK(cachedWrite)->Name("BM_ZmdtWriteImage")->Apply(writeSizes);
BENCHMARK(BM_ZmdtWriteImage_Baseline)->Apply(writeSizes);

[[maybe_unused]] const bool kWriteTarget =
    benchratio::setTarget("BM_ZmdtWrite", benchratio::withinTimes(1.3, "ZoneManager::WriteData"));

} // namespace
