// The host-data cache's cost over the zones it reads and writes, on a new
// pack of four image disks with the cluster manager, the CAT manager and
// the host LBA cache (its prefill workers running) loaded and LUN 0 made.
// The first GiB of LUN 0 is written once through the CAT's write path: its
// first 256 MiB in order (contiguous clusters), the next 256 MiB one
// cluster at a time in a shuffled order (clusters scattered), the rest in
// order again.
//
// Sequential 128 KiB and 1 MiB reads of either 256 MiB through
// CATManager::LockAndReadData, with and without the read-ahead decision
// before each read as the host request path makes it, each pass starting
// from an empty cache; beside ZoneManager::ReadData of the same clusters
// (their runs in the zones, looked up before the loop). "no_zone_read" is
// the share of reads that needed no zone read of their own, "zone_reads"
// the zone reads of one read and "zone_us" their microseconds (the
// baseline reads the same runs, into one window that each read frees for
// the next; the cache into its own blocks, which it keeps); "uber_hits" and
// "uber_misses" the prefill stream's counts over the run. Beside the
// contiguous rows without read-ahead, the zone reads of the same runs into
// pool blocks kept over the pass as the cache keeps its own (no target: what
// keeping the data costs the zone reads).
//
// Random 4 KiB reads (over the written GiB, each of a cluster not read
// before) and writes at 1, 4 and 16 threads, with p50 and p99 in
// microseconds, the shares of the CAT, the zones and the allocation in the
// tracker's and the CAT's timings and the cache's hit share; beside the
// zone layer's read or write of the same clusters. The write-back of
// post-write elements locked by LockRangeMultiple and written by
// CATManager::WriteData, beside the zone writes of their clusters. A
// scanner pass over the first GiB, beside reading its CAT sectors from
// their zones.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "bench/BenchPack.h"
#include "bench/RatioTable.h"
#include "ixo/cat/CATEntries.h"
#include "ixo/cat/CATMScanner.h"
#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/ThreadRunner.h"

namespace {

constexpr unsigned kPackDisks = 4;
constexpr UINT32 kLun = 0;
constexpr UINT64 kSector = 512;
constexpr UINT64 kClusterSectors = 8;
constexpr UINT64 kMiBSectors = (1ull << 20) / kSector;
constexpr UINT64 kRegionSectors = 256 * kMiBSectors;
constexpr UINT64 kContiguous = 0;
constexpr UINT64 kFragmented = kRegionSectors;
// The rest of the written GiB: random writes and write-backs go here.
constexpr UINT64 kFiller = 2 * kRegionSectors;
constexpr UINT64 kWrittenSectors = 4 * kRegionSectors;
constexpr UINT64 kLunMaxLba = 2 * kWrittenSectors - 1;
// The prefill's write requests, in order.
constexpr UINT32 kPrefillRequest = 1024;
// Entries a read lookup of the baselines' maps takes at once.
constexpr UINT32 kLookupClusters = 128;

CATManager& catm() { return *CATManager::GetInstance(); }
HostLbaTracker& tracker() { return *SystemManager::GetInstance()->pHostLbaCacheTracker; }
ZoneManager& zones() { return *ZoneManager::GetInstance(); }

// A store of the cache's pool for `sectors` sectors, as a fill takes one.
DataStore* poolStore(UINT32 sectors)
{
    return tracker().GetMemoryPool()->GetBlocks(static_cast<UINT32>(tracker().BlocksFor(sectors)), true, 10, 3600, 1);
}

// A store of the cache's pool holding `sectors` sectors of a pattern.
DataStore* patternStore(UINT32 sectors, unsigned long seed)
{
    DataStore* store = poolStore(sectors);
    DataWindow window(*store, 0, static_cast<unsigned long>(sectors * kSector));
    (void)window.PatternFill(seed); // the store holds the whole window: cannot fail
    return store;
}

// The request aimed at [lba, lba + sectors) of the LUN.
void aim(ClientRequest& request, UINT64 lba, UINT32 sectors, UINT32 flags)
{
    request.lun = kLun;
    request.lba = lba;
    request.length = sectors;
    request.flags = flags;
}

// A host write as journal replay makes it: the data added to the cache,
// its clusters locked, written back and dropped from the cache.
bool hostWrite(UINT64 lba, UINT32 sectors)
{
    ClientRequest request(IOTracker::WRITE);
    aim(request, lba, sectors, ClientRequest::WRITER);
    request.writeStore = patternStore(sectors, static_cast<unsigned long>(lba));
    return catm().LockAndWriteData(request).ok();
}

bool writeInOrder(UINT64 first, UINT64 end)
{
    for (UINT64 lba = first; lba < end; lba += kPrefillRequest) {
        if (!hostWrite(lba, kPrefillRequest)) {
            return false;
        }
    }
    return true;
}

// The region's clusters written in a shuffled order: the allocator hands
// out clusters in the order asked, so host neighbours land apart.
bool writeShuffled(UINT64 first, UINT64 end)
{
    std::vector<UINT64> clusters((end - first) / kClusterSectors);
    std::iota(clusters.begin(), clusters.end(), first / kClusterSectors);
    std::shuffle(clusters.begin(), clusters.end(), std::mt19937_64(17));
    return std::all_of(clusters.begin(), clusters.end(),
                       [](UINT64 cluster) { return hostWrite(cluster * kClusterSectors, kClusterSectors); });
}

// The CAT manager loaded as on a new pack, LUN 0 made and the host LBA
// cache over it; then the first GiB written.
bool loadHostCache()
{
    if (!benchpack::loadCatWithLunZero(kLunMaxLba)) {
        return false;
    }
    // The prefill workers, as the system's start-up makes them: from core
    // 0, where a new task starts before it binds itself to its own core.
    threadtest::runOnThread(
        "tBenchPrefill", 100, [] { tracker().createPrefillThreads(); }, 0);
    return true;
}

bool ready(benchmark::State& state)
{
    return benchpack::readyLaidAsNew(
        state, benchpack::clusterPack(kPackDisks), loadHostCache, "the LUN could not be written", [] {
            return writeInOrder(kContiguous, kFragmented) && writeShuffled(kFragmented, kFiller) &&
                   writeInOrder(kFiller, kWrittenSectors);
        });
}

// Where a host cluster's data lies in its zone.
struct Place {
    UINT32 zone;
    UINT32 offset; // bytes
};

// The places of the host clusters of [lba, lba + sectors), as the CAT
// holds them now.
bool placesOf(UINT64 lba, UINT64 sectors, std::vector<Place>& places)
{
    places.clear();
    CATLookupTable& table = catm().GetCATLookupTable();
    const std::unique_ptr<WriteCATEntries> buffer(new WriteCATEntries);
    for (UINT64 at = lba; at < lba + sectors; at += kLookupClusters * kClusterSectors) {
        const auto count =
            static_cast<UINT32>(std::min<UINT64>(kLookupClusters, (lba + sectors - at) / kClusterSectors));
        CATEntries entries;
        entries.pWriteCATEntries = buffer.get();
        IOTracker iot(IOTracker::READ);
        if (table.GetCATEntry(entries, kLun, at, count, CATLookupTable::CLT_READ, iot).failed()) {
            return false;
        }
        for (UINT32 i = 0; i < count; ++i) {
            const CATEntry& entry = entries.Entry(i);
            places.push_back(
                {entry.GetZoneNumber(), ClusterManager::GetInstance()->LocateCluster(entry.GetClusterNumber())});
        }
        const bool mapped = std::none_of(buffer->entries, buffer->entries + count,
                                         [](const CATEntry& entry) { return entry.IsUnmapped(); });
        if (table.Complete(entries, iot, false).failed() || !mapped) {
            return false;
        }
    }
    return true;
}

// A zone run of neighbouring clusters, in bytes.
struct ZoneRun {
    UINT32 zone;
    UINT32 offset;
    UINT32 bytes;
};

// The places of `count` host clusters from `first` merged into runs.
std::vector<ZoneRun> runsOf(const std::vector<Place>& places, size_t first, size_t count)
{
    constexpr UINT32 kClusterBytes = kClusterSectors * kSector;
    std::vector<ZoneRun> runs;
    for (size_t i = first; i < first + count; ++i) {
        const Place& p = places[i];
        if (!runs.empty() && runs.back().zone == p.zone && runs.back().offset + runs.back().bytes == p.offset) {
            runs.back().bytes += kClusterBytes;
        } else {
            runs.push_back({p.zone, p.offset, kClusterBytes});
        }
    }
    return runs;
}

// The runs read or written by the zone layer, one window each: a window
// of its own, or the next part of `store` when one is given.
bool zoneIo(const std::vector<ZoneRun>& runs, bool write, ZoneManager::ZMIOType type = ZoneManager::ZMIOUserData,
            DataStore* store = nullptr)
{
    UINT32 at = 0;
    for (const ZoneRun& run : runs) {
        DataWindow window = store != nullptr ? DataWindow(*store, at, run.bytes) : DataWindow(run.bytes, 0, run.bytes);
        at += run.bytes;
        IOTracker iot(write ? IOTracker::WRITE : IOTracker::READ);
        const StatusCode status = write ? zones().WriteData(run.zone, run.offset, window, iot, type)
                                        : zones().ReadData(run.zone, run.offset, window, iot, type);
        if (status.failed()) {
            return false;
        }
    }
    return true;
}

// A host read of the dispatcher's kind (a read transaction).
bool hostRead(UINT64 lba, UINT32 sectors)
{
    ClientRequest request(IOTracker::READ);
    aim(request, lba, sectors, ClientRequest::READER);
    request.iot.mFlags |= IOTracker::kHostRead;
    return catm().LockAndReadData(request).ok();
}

// The read-ahead decision the host request path makes before a read.
void decideReadahead(UINT64 lba, UINT32 sectors)
{
    _readahead_element readahead{};
    (void)tracker().CalculateRequiredReadahead(kLun, lba, sectors, readahead); // always Success
    if (readahead.length != 0) {
        tracker().ScheduleReadahead(readahead);
    }
}

// Until the LUN's prefill stream has no read queued or running: it reads
// on to the end of its region after the last host read, into the rows
// (and the passes) after the one that started it.
void settlePrefill()
{
    for (;;) {
        {
            const HostLbaTracker::StreamHold hold(tracker(), kLun);
            if (tracker().LunState(kLun).uber.outstandingIOs == 0) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The host data of [lba, lba + sectors) and the LUN's read streams gone
// from the cache, once no prefill read can bring any back.
bool dropCached(UINT64 lba, UINT64 sectors)
{
    settlePrefill();
    IOTracker io(IOTracker::WRITE);
    const bool dropped = tracker().InvalidateRange(kLun, lba, static_cast<UINT32>(sectors), io).ok();
    tracker().InvalidateReadAheadWindow(kLun);
    return dropped;
}

UINT64 regionOf(const benchmark::State& state) { return state.range(1) != 0 ? kFragmented : kContiguous; }

// Sequential reads of range(0) KiB over the region of range(1), with the
// read-ahead decision when range(2); each pass from an empty cache.
void BM_HostSequentialRead(benchmark::State& state)
{
    const auto sectors = static_cast<UINT32>(state.range(0) * 1024 / kSector);
    const UINT64 base = regionOf(state);
    const bool readahead = state.range(2) != 0;
    if (!ready(state)) {
        return;
    }
    HostLbaTracker::ReadaheadStats& stats = tracker().readaheadStats;
    const UINT64 hits = stats.uberStreamTotalHits;
    const UINT64 misses = stats.uberStreamTotalMisses;
    UINT64 lba = base + kRegionSectors;
    UINT64 noZoneRead = 0;
    UINT64 zoneReadsTotal = 0;
    UINT64 zoneUsTotal = 0;
    for (auto _ : state) {
        if (lba + sectors > base + kRegionSectors) {
            state.PauseTiming();
            const bool dropped = dropCached(base, kRegionSectors);
            state.ResumeTiming();
            if (!dropped) {
                state.SkipWithError("the cache could not be emptied");
                return;
            }
            lba = base;
        }
        const UINT32 zoneReads = tracker().zoneReadTimings.mSamples;
        const UINT64 zoneUs = tracker().zoneReadTimings.mTotal;
        if (readahead) {
            decideReadahead(lba, sectors);
        }
        if (!hostRead(lba, sectors)) {
            state.SkipWithError("a read failed");
            return;
        }
        const UINT32 reads = tracker().zoneReadTimings.mSamples - zoneReads;
        noZoneRead += reads == 0 ? 1 : 0;
        zoneReadsTotal += reads;
        zoneUsTotal += tracker().zoneReadTimings.mTotal - zoneUs;
        lba += sectors;
    }
    // The rows after this one find none of it cached.
    (void)dropCached(base, kRegionSectors); // nothing holds the region's ranges now
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(iterations * sectors * kSector / 1e6, benchmark::Counter::kIsRate);
    state.counters["no_zone_read"] = static_cast<double>(noZoneRead) / iterations;
    state.counters["zone_reads"] = static_cast<double>(zoneReadsTotal) / iterations;
    state.counters["zone_us"] = static_cast<double>(zoneUsTotal) / iterations;
    state.counters["uber_hits"] = static_cast<double>(stats.uberStreamTotalHits - hits);
    state.counters["uber_misses"] = static_cast<double>(stats.uberStreamTotalMisses - misses);
}
// The same clusters' runs read by the zone layer.
void BM_HostSequentialRead_Baseline(benchmark::State& state)
{
    const auto clusters = static_cast<size_t>(state.range(0) * 1024 / kSector / kClusterSectors);
    std::vector<Place> places;
    if (!ready(state) || !placesOf(regionOf(state), kRegionSectors, places)) {
        state.SkipWithError("the region's clusters could not be looked up");
        return;
    }
    size_t next = places.size();
    for (auto _ : state) {
        if (next + clusters > places.size()) {
            next = 0;
        }
        if (!zoneIo(runsOf(places, next, clusters), false)) {
            state.SkipWithError("a zone read failed");
            return;
        }
        next += clusters;
    }
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * clusters * kClusterSectors * kSector / 1e6,
                           benchmark::Counter::kIsRate);
}

// The same runs read by the zone layer into fresh blocks of the cache's
// pool, each read's blocks kept until the pass ends, as the cache keeps
// what it fills. Beside the baseline this is the price of keeping every
// read (its blocks were last touched a pass ago, far beyond the
// processor's caches); beside the cached read, the cache's own work.
void BM_ZoneReadIntoKeptBlocks(benchmark::State& state)
{
    const auto clusters = static_cast<size_t>(state.range(0) * 1024 / kSector / kClusterSectors);
    std::vector<Place> places;
    if (!ready(state) || !placesOf(kContiguous, kRegionSectors, places)) {
        state.SkipWithError("the region's clusters could not be looked up");
        return;
    }
    std::vector<DataStore*> kept;
    const auto release = [&kept] {
        for (DataStore* store : kept) {
            store->DecRef();
        }
        kept.clear();
    };
    size_t next = places.size();
    for (auto _ : state) {
        if (next + clusters > places.size()) {
            state.PauseTiming();
            release();
            state.ResumeTiming();
            next = 0;
        }
        kept.push_back(poolStore(static_cast<UINT32>(clusters * kClusterSectors)));
        if (!zoneIo(runsOf(places, next, clusters), false, ZoneManager::ZMIOUserData, kept.back())) {
            release();
            state.SkipWithError("a zone read failed");
            return;
        }
        next += clusters;
    }
    release();
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * clusters * kClusterSectors * kSector / 1e6,
                           benchmark::Counter::kIsRate);
}

// A row of the sequential reads or of their baseline.
void sequentialRow(const char* family, void (*body)(benchmark::State&), int64_t kib, int64_t fragmented,
                   int64_t readahead)
{
    benchmark::RegisterBenchmark(family, body)
        ->Args({kib, fragmented, readahead})
        ->ArgNames({"KiB", "fragmented", "readahead"})
        ->UseRealTime();
}

// Each row right before its baseline: the load of a shared machine drifts
// over the seconds that a whole family of rows takes.
[[maybe_unused]] const bool kSequentialRows = [] {
    for (const int64_t kib : {128, 1024}) {
        for (const int64_t fragmented : {0, 1}) {
            for (const int64_t readahead : {0, 1}) {
                sequentialRow("BM_HostSequentialRead", BM_HostSequentialRead, kib, fragmented, readahead);
                sequentialRow("BM_HostSequentialRead_Baseline", BM_HostSequentialRead_Baseline, kib, fragmented,
                              readahead);
                if (fragmented == 0 && readahead == 0) {
                    benchmark::RegisterBenchmark("BM_ZoneReadIntoKeptBlocks", BM_ZoneReadIntoKeptBlocks)
                        ->Arg(kib)
                        ->ArgName("KiB")
                        ->UseRealTime();
                }
            }
        }
    }
    return true;
}();

[[maybe_unused]] const bool kSequentialTarget = benchratio::setTarget(
    "BM_HostSequentialRead", benchratio::atLeastPercent(90, "ZoneManager::ReadData of the same clusters"));

constexpr int kMaxOutstanding = 16;

// One thread's latencies, in microseconds, into p50 and p99 averaged over
// the threads.
class Latencies {
public:
    explicit Latencies(size_t expected) { mUs.reserve(expected); }

    void add(std::chrono::steady_clock::duration took)
    {
        mUs.push_back(std::chrono::duration<double, std::micro>(took).count());
    }

    void report(benchmark::State& state)
    {
        if (mUs.empty()) {
            return;
        }
        std::sort(mUs.begin(), mUs.end());
        state.counters["p50_us"] = benchmark::Counter(mUs[mUs.size() / 2], benchmark::Counter::kAvgThreads);
        state.counters["p99_us"] = benchmark::Counter(mUs[mUs.size() * 99 / 100], benchmark::Counter::kAvgThreads);
    }

private:
    std::vector<double> mUs;
};

// The timings' totals, in microseconds, at one moment.
struct Timings {
    UINT64 request;
    UINT64 cat;
    UINT64 zone;
    UINT64 allocation;
    // The cache's lookups, for the reads.
    UINT64 hits;
    UINT64 misses;

    static Timings ofReads()
    {
        HostLbaTracker& t = tracker();
        return {t.readMissTimings.mTotal, t.catReadTimings.mTotal, t.zoneReadTimings.mTotal, 0,
                t.GetCacheHits(),         t.GetCacheMisses()};
    }
    static Timings ofWrites()
    {
        HostLbaTracker& t = tracker();
        return {catm().mTimings[CATManager::kWriteData].mTotal,
                0,
                t.zmWriteTimings.mTotal,
                t.catAllocateTimings.mTotal,
                0,
                0};
    }
};

// The shares of the CAT, the zones and the allocation in the request
// time since `before`; thread 0 only, after every thread's loop.
void reportShares(benchmark::State& state, const Timings& before, const Timings& after)
{
    const double request = static_cast<double>(after.request - before.request);
    if (request <= 0) {
        return;
    }
    state.counters["cat_share"] = static_cast<double>(after.cat - before.cat) / request;
    state.counters["zone_share"] = static_cast<double>(after.zone - before.zone) / request;
    state.counters["alloc_share"] = static_cast<double>(after.allocation - before.allocation) / request;
    const double lookups = static_cast<double>((after.hits - before.hits) + (after.misses - before.misses));
    if (lookups > 0) {
        state.counters["hit_share"] = static_cast<double>(after.hits - before.hits) / lookups;
    }
}

// Each thread's host clusters of a random row, a sequence of its own.
class RandomClusters {
public:
    RandomClusters(const benchmark::State& state, UINT64 clusters)
        : mRandom(1000u + static_cast<unsigned>(state.thread_index())), mPick(0, clusters - 1)
    {
    }

    UINT64 next() { return mPick(mRandom); }

private:
    std::mt19937_64 mRandom;
    std::uniform_int_distribution<UINT64> mPick;
};

// Host clusters in a shuffled order, drawn in turn by every thread and
// from run to run: none comes twice before the deck goes round.
class Deck {
public:
    explicit Deck(UINT64 cards) : mCards(cards)
    {
        std::iota(mCards.begin(), mCards.end(), UINT64{0});
        std::shuffle(mCards.begin(), mCards.end(), std::mt19937_64(29));
    }

    UINT64 draw() { return mCards[mNext.fetch_add(1, std::memory_order_relaxed) % mCards.size()]; }

private:
    std::vector<UINT64> mCards;
    std::atomic<size_t> mNext{0};
};

constexpr UINT64 kRegionClusters = kRegionSectors / kClusterSectors;
constexpr UINT64 kWrittenClusters = kWrittenSectors / kClusterSectors;

// Where a random row's requests go: `clusters` host clusters from `first`,
// in the order its picks give (indices from 0).
struct Area {
    UINT64 first;
    UINT64 clusters;
};
using Pick = std::function<UINT64()>;

// The written GiB, every read a cluster not read before (until the deck
// goes round), so that reads miss while the cache fills and then evicts;
// the baseline draws the same order from a deck of its own.
constexpr Area kReadArea{0, kWrittenClusters};

Pick readPick(const benchmark::State&, bool baseline)
{
    static Deck measured(kWrittenClusters);
    static Deck plain(kWrittenClusters);
    Deck& deck = baseline ? plain : measured;
    return [&deck] { return deck.draw(); };
}

// The filler region, each thread's clusters at random.
constexpr Area kWriteArea{kFiller / kClusterSectors, kRegionClusters};

Pick writePick(const benchmark::State& state, bool)
{
    auto clusters = std::make_shared<RandomClusters>(state, kWriteArea.clusters);
    return [clusters] { return clusters->next(); };
}

using HostStep = bool (*)(UINT64 lba);

bool readCluster(UINT64 lba) { return hostRead(lba, kClusterSectors); }

bool writeCluster(UINT64 lba) { return hostWrite(lba, kClusterSectors); }

// The area's host clusters as `pick` gives them, through `step`.
void runRandom(benchmark::State& state, const Area& area, const Pick& pick, HostStep step, Timings (*timings)())
{
    if (!ready(state)) {
        return;
    }
    Latencies latencies(1 << 16);
    const Timings before = state.thread_index() == 0 ? timings() : Timings{};
    for (auto _ : state) {
        const UINT64 lba = (area.first + pick()) * kClusterSectors;
        const auto start = std::chrono::steady_clock::now();
        if (!step(lba)) {
            state.SkipWithError("a host request failed");
            return;
        }
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    latencies.report(state);
    if (state.thread_index() == 0) {
        reportShares(state, before, timings());
    }
}

// The same clusters through the zone layer, their places looked up first.
void runRandomBaseline(benchmark::State& state, const Area& area, const Pick& pick, bool write)
{
    static std::vector<Place> places;
    if (!ready(state)) {
        return;
    }
    if (state.thread_index() == 0 && !placesOf(area.first * kClusterSectors, area.clusters * kClusterSectors, places)) {
        places.clear();
    }
    Latencies latencies(1 << 16);
    for (auto _ : state) {
        const UINT64 index = pick();
        const auto start = std::chrono::steady_clock::now();
        if (places.empty() || !zoneIo(runsOf(places, index, 1), write)) {
            state.SkipWithError("a zone request failed");
            return;
        }
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    latencies.report(state);
}

void BM_HostRandomRead4K(benchmark::State& state)
{
    runRandom(state, kReadArea, readPick(state, false), readCluster, Timings::ofReads);
}
BENCHMARK(BM_HostRandomRead4K)->Threads(1)->Threads(4)->Threads(kMaxOutstanding)->UseRealTime();

void BM_HostRandomRead4K_Baseline(benchmark::State& state)
{
    runRandomBaseline(state, kReadArea, readPick(state, true), false);
}
BENCHMARK(BM_HostRandomRead4K_Baseline)->Threads(1)->Threads(4)->Threads(kMaxOutstanding)->UseRealTime();

// The baseline first, while the clusters it looks up are the ones the
// writes then replace.
void BM_HostRandomWrite4K_Baseline(benchmark::State& state)
{
    runRandomBaseline(state, kWriteArea, writePick(state, true), true);
}
BENCHMARK(BM_HostRandomWrite4K_Baseline)->Threads(1)->Threads(4)->Threads(kMaxOutstanding)->UseRealTime();

void BM_HostRandomWrite4K(benchmark::State& state)
{
    runRandom(state, kWriteArea, writePick(state, false), writeCluster, Timings::ofWrites);
}
BENCHMARK(BM_HostRandomWrite4K)->Threads(1)->Threads(4)->Threads(kMaxOutstanding)->UseRealTime();

[[maybe_unused]] const bool kRandomReadTarget = benchratio::setTarget(
    "BM_HostRandomRead4K", benchratio::withinTimes(1.5, "ZoneManager::ReadData of the same clusters"));
[[maybe_unused]] const bool kRandomWriteTarget = benchratio::setTarget(
    "BM_HostRandomWrite4K", benchratio::withinTimes(2, "ZoneManager::WriteData of the same clusters"));

// A write worker's element: kWriteBackEntries requests of 256 KiB, one
// after another, the elements going round the filler region.
constexpr UINT32 kWriteBackEntries = 8;
constexpr UINT32 kWriteBackSectors = 512;
constexpr UINT64 kElementSectors = UINT64{kWriteBackEntries} * kWriteBackSectors;

UINT64 elementLba(UINT64 element) { return kFiller + (element * kElementSectors) % kRegionSectors; }

// The element's data put in the cache, as the journal leaves it.
bool cacheElement(UINT64 lba)
{
    for (UINT32 i = 0; i < kWriteBackEntries; ++i) {
        const UINT64 at = lba + UINT64{i} * kWriteBackSectors;
        IOTracker io(IOTracker::WRITE);
        if (tracker().AddRange(kLun, at, kWriteBackSectors, *patternStore(kWriteBackSectors, at), io).failed()) {
            return false;
        }
    }
    return true;
}

bool writeBack(UINT64 lba)
{
    IOTracker io(IOTracker::WRITE);
    PostWriteElem pwe;
    for (UINT32 i = 0; i < kWriteBackEntries; ++i) {
        pwe.entries[pwe.numEntries++] = {
            kLun, lba + UINT64{i} * kWriteBackSectors, kWriteBackSectors, nullptr, nullptr, StatusCode::Success, &io};
        pwe.totalLength += kWriteBackSectors;
    }
    pwe.setIot = &io;
    return tracker().LockRangeMultiple(pwe, SystemDrivePackInfo.mClusterSectorBits, true, true).ok() &&
           catm().WriteData(pwe, true).ok();
}

void BM_HostWriteBack(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    UINT64 element = 0;
    for (auto _ : state) {
        const UINT64 lba = elementLba(element++);
        state.PauseTiming();
        const bool cached = cacheElement(lba);
        state.ResumeTiming();
        if (!cached || !writeBack(lba)) {
            state.SkipWithError("an element could not be written back");
            return;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kElementSectors * kSector / 1e6, benchmark::Counter::kIsRate);
}

// The elements' clusters written by the zone layer, looked up before each.
void BM_HostWriteBack_Baseline(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    UINT64 element = 0;
    std::vector<Place> places;
    for (auto _ : state) {
        state.PauseTiming();
        const bool found = placesOf(elementLba(element++), kElementSectors, places);
        state.ResumeTiming();
        if (!found || !zoneIo(runsOf(places, 0, places.size()), true)) {
            state.SkipWithError("an element's clusters could not be written");
            return;
        }
    }
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kElementSectors * kSector / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostWriteBack_Baseline)->UseRealTime();
BENCHMARK(BM_HostWriteBack)->UseRealTime();

[[maybe_unused]] const bool kWriteBackTarget = benchratio::setTarget(
    "BM_HostWriteBack", benchratio::atLeastPercent(70, "ZoneManager::WriteData of the same clusters"));

// `scan` on the calling thread holding the scanner's background turn,
// as its own thread does.
bool inScannerTurn(const std::function<StatusCode()>& scan)
{
    BgSched::BackgroundProcess& process = *CATMScanner::GetInstance()->Process();
    process.Group().join();
    BgSched::GetInstance()->start(&process, false, nullptr);
    const bool scanned = scan().ok();
    BgSched::GetInstance()->stop(&process, true, true, nullptr);
    process.Group().leave();
    return scanned;
}

// One scanner pass over the written GiB.
void BM_CatScannerPass(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    CATMScanner& scanner = *CATMScanner::GetInstance();
    bool loaded = false;
    benchpack::onProcessThread([&] { loaded = scanner.LoadDiskPack().ok(); });
    if (!loaded) {
        state.SkipWithError("the scanner did not load");
        return;
    }
    const TargetedCATMScan target{kLun, 0, kWrittenSectors - 1, false};
    for (auto _ : state) {
        // Where a targeted scan starts, as the scanner's loop sets it.
        scanner.currentLUN = target.lun;
        scanner.currentHLBA = target.startLBA;
        scanner.allocatedClustersFound = 0;
        bool scanned = false;
        benchpack::onProcessThread([&] { scanned = inScannerTurn([&] { return scanner.ScanCATEntries(target); }); });
        if (!scanned) {
            state.SkipWithError("the pass failed");
            return;
        }
    }
    state.counters["clusters_found"] = static_cast<double>(scanner.allocatedClustersFound.load());
    state.counters["entries/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * (kWrittenSectors / kClusterSectors), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CatScannerPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pass's CAT sectors read from their zones, 1 MiB at a time.
void BM_CatScannerPass_Baseline(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    CATLookupTable& table = catm().GetCATLookupTable();
    const UINT64 perZone = table.clustersPerCATZone;
    constexpr UINT64 kStep = (1u << 20) / kSector * CATLookupTable::kCatEntriesPerSector; // host clusters
    std::vector<ZoneRun> runs;
    for (UINT64 cluster = 0; cluster < kWrittenSectors / kClusterSectors; cluster += kStep) {
        UINT32 zone = 0;
        if (!table.CltZoneForHlba(kLun, cluster * kClusterSectors, zone)) {
            state.SkipWithError("a CAT zone is missing");
            return;
        }
        const UINT64 clusters = std::min(kStep, kWrittenSectors / kClusterSectors - cluster);
        runs.push_back({zone, static_cast<UINT32>((cluster % perZone) / CATLookupTable::kCatEntriesPerSector * kSector),
                        static_cast<UINT32>(clusters / CATLookupTable::kCatEntriesPerSector * kSector)});
    }
    for (auto _ : state) {
        if (!zoneIo(runs, false, ZoneManager::ZMIOMetadata)) {
            state.SkipWithError("a zone read failed");
            return;
        }
    }
}
BENCHMARK(BM_CatScannerPass_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
