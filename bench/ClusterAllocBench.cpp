// The cluster allocator's cost over what it stands for, on a new pack of
// two image disks loaded by the cluster manager: allocate-and-free pairs
// of 8, 144 and 4,700 clusters and aligned 144-cluster reallocations, on
// one thread and on four, their bitmap sectors cached, beside a
// mutex-guarded ordered set's take and put of the same runs; and the pairs
// committed, beside pwrite of the same bitmap sectors to both copies'
// places on the images; and a reload of the pack, whose initial scans read
// N zones' bitmaps, beside pread and a byte scan of the same sectors.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/BenchCores.h"
#include "bench/BenchPack.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/clustermanager/BitmapRange.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/MetaDataTracker.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "tests/support/Eventually.h"

namespace {

constexpr int kMaxThreads = 4;
constexpr UINT32 kAnyRuns = 0xFFFFFFFF;
constexpr unsigned kRunArray = 1156;
constexpr UINT32 kAligned = 144; // 576 KiB of 4 KiB clusters
constexpr unsigned long kSector = 512;

ClusterManager& manager() { return *ClusterManager::GetInstance(); }
ClusterManager::ClusterPool& bulk() { return manager().GetPool(ClusterManager::CM_BULK_POOL); }

bool readyPack(benchmark::State& state) { return benchpack::ready(state, benchpack::clusterPack()) != nullptr; }

// A timed loop's time kept by the benchmark itself (manual time), for loops
// that leave their commits out: pausing the library's timer costs a read
// of the thread's processor clock, a system call of about 0.45 us, at
// every resumption, inside the timed window. This clock runs from the
// first iteration to the end of the last, as the library's real time
// does, less what is paused; both sides of a row keep it.
class LoopClock {
public:
    explicit LoopClock(benchmark::State& state) : mState(state) {}

    // Before the loop: the clock starts with the first iteration.
    void start() { resume(); }
    // At the end of every iteration: the last one stops the clock.
    void iterationDone()
    {
        if (++mIterations == mState.max_iterations) {
            pause();
        }
    }
    void pause() { mState.SetIterationTime(std::chrono::duration<double>(Clock::now() - mMark).count()); }
    void resume() { mMark = Clock::now(); }

private:
    using Clock = std::chrono::steady_clock;

    benchmark::State& mState;
    benchmark::IterationCount mIterations = 0;
    Clock::time_point mMark;
};

// A thread's transactions while its windows stay cached: alone, one
// tracker takes kPairsPerCommit operations before it commits, so that the
// journal's hand-off at each commit does not stand for the allocator. In
// a timed loop of cached operations those commits are left out of its
// loop clock: what they cost is the committed benchmark's to measure.
// A transaction locks its windows in ascending order, so operations that
// may go on to windows below those they hold (`movesDown`: a reallocation's
// new run), and any beside other threads, whose allocations land anywhere,
// are each their own transaction, as each write-back's is (a thread at the
// run's end would also keep its locks from the others still running).
// `movesDown` also serves any caller that wants each operation committed
// alone.
constexpr unsigned kPairsPerCommit = 64;
class Batch {
public:
    explicit Batch(bool flush, benchmark::State* timed = nullptr, bool movesDown = false, LoopClock* clock = nullptr)
        : mType(flush ? IOTracker::WRITE : IOTracker::READ),
          mEach(flush || movesDown || (timed != nullptr && timed->threads() > 1) ? 1 : kPairsPerCommit), mClock(clock)
    {
    }
    ~Batch() { (void)finish(); }

    IOTracker& tracker()
    {
        if (!mTracker.has_value()) {
            mTracker.emplace(mType);
        }
        return *mTracker;
    }
    // One operation done; true unless its commit failed.
    bool done() { return ++mDone % mEach != 0 || finishUntimed(); }
    bool finish()
    {
        const bool committed = !mTracker.has_value() || mTracker->commit().ok();
        mTracker.reset();
        return committed;
    }

private:
    bool finishUntimed()
    {
        if (mClock == nullptr) {
            return finish();
        }
        mClock->pause();
        const bool committed = finish();
        mClock->resume();
        return committed;
    }

    IOTracker::iotType mType;
    unsigned mEach;
    LoopClock* mClock;
    unsigned mDone = 0;
    std::optional<IOTracker> mTracker;
};

// One operation before the timed loop, which brings its windows into the
// cache; committed, so that no thread holds their locks at the start line.
// Each of its steps is its own transaction: a free that waits for the
// parsing lock while its transaction still holds the allocation's window
// would wait for ever on a parse that holds that lock and waits for the
// window.
template <class Operation>
bool warmUp(Operation operation)
{
    Batch warm(false, nullptr, true);
    return operation(warm) && warm.finish();
}

// The thread's array for the runs of one call, as large as the CAT's: its
// 14 KiB are set up once, not zeroed inside every timed operation.
ClusterRun* runArray()
{
    thread_local ClusterRun runs[kRunArray];
    return runs;
}

// One allocation and the free of its runs.
bool allocateAndFree(UINT32 clusters, Batch& batch)
{
    ClusterRun* runs = runArray();
    unsigned long numRuns = 0;
    if (bulk().AllocateClusters(clusters, 0, kAnyRuns, numRuns, runs, batch.tracker()).failed() || !batch.done()) {
        return false;
    }
    (void)manager().DeallocateClusterRuns(runs, numRuns, batch.tracker(), nullptr, false); // always Success
    return batch.done();
}

// The pairs' timed loop, a manual-time row's.
void allocationsAndFrees(benchmark::State& state, LoopClock& clock)
{
    if (!readyPack(state)) {
        return;
    }
    const benchcores::OwnCore bound(state);
    const auto clusters = static_cast<UINT32>(state.range(0));
    if (!warmUp([clusters](Batch& warm) { return allocateAndFree(clusters, warm); })) {
        state.SkipWithError("an allocation failed");
        return;
    }
    Batch batch(false, &state, false, &clock);
    benchstart::startTogether(state);
    clock.start();
    for (auto _ : state) {
        if (!allocateAndFree(clusters, batch)) {
            state.SkipWithError("an allocation failed");
            return;
        }
        clock.iterationDone();
    }
}

// Beside other threads every operation is committed, out of the timed
// loop: the loop keeps its own time, which leaves those commits out
// without the library's pause and resumption around each.
void BM_ClusterAllocFree(benchmark::State& state)
{
    LoopClock clock(state);
    allocationsAndFrees(state, clock);
}
BENCHMARK(BM_ClusterAllocFree)->Arg(8)->Arg(144)->Arg(4700)->Threads(1)->Threads(kMaxThreads)->UseManualTime();

// The runs a pool would hold, in one ordered set behind one mutex: a take
// cuts the first run long enough, a put files the run back.
class OrderedRuns {
public:
    OrderedRuns()
    {
        for (UINT32 zone = 2; zone < 64; ++zone) {
            mRuns.insert({{zone, 0}, 49152});
        }
    }

    ClusterRun take(UINT32 clusters)
    {
        const std::lock_guard<std::mutex> hold(mLock);
        auto run = mRuns.begin();
        while (run->numberOfClusters < clusters) {
            ++run;
        }
        ClusterRun taken{run->startCluster, clusters};
        ClusterRun rest{{run->startCluster.zone, run->startCluster.cluster + clusters},
                        run->numberOfClusters - clusters};
        mRuns.erase(run);
        if (rest.numberOfClusters > 0) {
            mRuns.insert(rest);
        }
        return taken;
    }

    void put(const ClusterRun& run)
    {
        const std::lock_guard<std::mutex> hold(mLock);
        auto next = mRuns.lower_bound(run);
        ClusterRun merged = run;
        if (next != mRuns.end() && next->startCluster.zone == run.startCluster.zone &&
            run.startCluster.cluster + run.numberOfClusters == next->startCluster.cluster) {
            merged.numberOfClusters += next->numberOfClusters;
            mRuns.erase(next);
        }
        mRuns.insert(merged);
    }

private:
    std::mutex mLock;
    std::set<ClusterRun> mRuns;
};

OrderedRuns& orderedRuns()
{
    static OrderedRuns* runs = new OrderedRuns;
    return *runs;
}

void BM_ClusterAllocFree_Baseline(benchmark::State& state)
{
    const benchcores::OwnCore bound(state);
    const auto clusters = static_cast<UINT32>(state.range(0));
    OrderedRuns& runs = orderedRuns();
    LoopClock clock(state);
    benchstart::startTogether(state);
    clock.start();
    for (auto _ : state) {
        const ClusterRun taken = runs.take(clusters);
        benchmark::DoNotOptimize(taken);
        runs.put(taken);
        clock.iterationDone();
    }
}
BENCHMARK(BM_ClusterAllocFree_Baseline)->Arg(8)->Arg(144)->Arg(4700)->Threads(1)->Threads(kMaxThreads)->UseManualTime();

// Each thread's run, moved on by every reallocation: the old one is freed.
bool reallocate(ClusterRun& held, Batch& batch)
{
    ClusterRun* fresh = runArray();
    UINT32 numRuns = 0;
    const StatusCode status =
        bulk().ReallocateClusters(kAligned, 0, kAnyRuns, &held, 1, fresh, numRuns, batch.tracker(),
                                  ClusterManager::ReturnToPool, true, nullptr, nullptr, nullptr, false);
    if (status.failed() || !batch.done() || numRuns != 1) {
        return false;
    }
    held = fresh[0];
    return true;
}

void BM_ClusterRealloc144(benchmark::State& state)
{
    if (!readyPack(state)) {
        return;
    }
    const benchcores::OwnCore bound(state);
    ClusterRun held[1];
    unsigned long numRuns = 0;
    {
        IOTracker iot(IOTracker::WRITE);
        if (bulk().AllocateClusters(kAligned, 0, 1, numRuns, held, iot).failed() || iot.commit().failed()) {
            state.SkipWithError("the first run was not allocated");
            return;
        }
    }
    LoopClock clock(state);
    Batch batch(false, &state, true, &clock);
    benchstart::startTogether(state);
    clock.start();
    for (auto _ : state) {
        if (!reallocate(held[0], batch)) {
            state.SkipWithError("a reallocation failed");
            return;
        }
        clock.iterationDone();
    }
    (void)batch.finish(); // the run's end, not measured
    IOTracker iot(IOTracker::WRITE);
    (void)manager().DeallocateClusterRuns(held, 1, iot, nullptr, false); // always Success
    (void)iot.commit();                                                  // the run's end, not measured
}
BENCHMARK(BM_ClusterRealloc144)->Threads(1)->Threads(kMaxThreads)->UseManualTime();

void BM_ClusterRealloc144_Baseline(benchmark::State& state)
{
    const benchcores::OwnCore bound(state);
    OrderedRuns& runs = orderedRuns();
    ClusterRun held = runs.take(kAligned);
    LoopClock clock(state);
    benchstart::startTogether(state);
    clock.start();
    for (auto _ : state) {
        const ClusterRun fresh = runs.take(kAligned);
        runs.put(held);
        held = fresh;
        clock.iterationDone();
    }
    runs.put(held);
}
BENCHMARK(BM_ClusterRealloc144_Baseline)->Threads(1)->Threads(kMaxThreads)->UseManualTime();

[[maybe_unused]] const bool kAllocTarget1 =
    benchratio::setTarget("BM_ClusterAllocFree", benchratio::withinTimes(5, "ordered-set take and put"));
[[maybe_unused]] const bool kReallocTarget1 =
    benchratio::setTarget("BM_ClusterRealloc144", benchratio::withinTimes(5, "ordered-set take and put"));
[[maybe_unused]] const bool kAllocTargets4 = [] {
    for (const char* clusters : {"8", "144", "4700"}) {
        benchratio::setTarget(std::string("BM_ClusterAllocFree/") + clusters + "/manual_time/threads:4",
                              benchratio::withinTimes(8, "ordered-set take and put"));
    }
    return benchratio::setTarget("BM_ClusterRealloc144/manual_time/threads:4",
                                 benchratio::withinTimes(8, "ordered-set take and put"));
}();

ClusterManager::ClusterPool& trans() { return manager().GetPool(ClusterManager::CM_TRANS_POOL); }

// The most runs a TRANS reallocation of up to 8 clusters may answer with.
constexpr UINT32 kTransRuns = 8;

// Each thread's runs, moved on by every TRANS reallocation: the old ones
// are freed in the same call.
bool reallocateTrans(UINT32 clusters, std::vector<ClusterRun>& held, Batch& batch)
{
    ClusterRun fresh[kTransRuns];
    UINT32 numRuns = 0;
    const StatusCode status = trans().ReallocateClustersPT(
        clusters, 0, kTransRuns, held.empty() ? nullptr : held.data(), static_cast<UINT32>(held.size()), fresh, numRuns,
        batch.tracker(), ClusterManager::ReturnToPool, true, nullptr, nullptr, false);
    if (status.failed() || !batch.done()) {
        return false;
    }
    held.assign(fresh, fresh + numRuns);
    return true;
}

// TRANS reallocations of state.range(0) clusters from the per-zone store,
// each thread on a core of its own; with `oneAtATime`, the threads take
// turns, so that together they stand for one core's rate.
void transReallocations(benchmark::State& state, std::mutex* oneAtATime)
{
    if (!readyPack(state)) {
        return;
    }
    const benchcores::OwnCore bound(state);
    const auto clusters = static_cast<UINT32>(state.range(0));
    std::vector<ClusterRun> held;
    if (!warmUp([clusters, &held](Batch& warm) { return reallocateTrans(clusters, held, warm); })) {
        state.SkipWithError("a TRANS reallocation failed");
        return;
    }
    LoopClock clock(state);
    Batch batch(false, &state, true, &clock);
    benchstart::startTogether(state);
    clock.start();
    for (auto _ : state) {
        std::unique_lock<std::mutex> turn;
        if (oneAtATime != nullptr) {
            turn = std::unique_lock<std::mutex>(*oneAtATime);
        }
        if (!reallocateTrans(clusters, held, batch)) {
            state.SkipWithError("a TRANS reallocation failed");
            return;
        }
        clock.iterationDone();
    }
    (void)batch.finish(); // the run's end, not measured
    IOTracker iot(IOTracker::WRITE);
    (void)manager().DeallocateClusterRuns(held.data(), static_cast<UINT32>(held.size()), iot, nullptr,
                                          false); // always Success
    (void)iot.commit();                           // the run's end, not measured
}

void BM_TransRealloc(benchmark::State& state) { transReallocations(state, nullptr); }
BENCHMARK(BM_TransRealloc)->DenseRange(1, 8)->Threads(1)->Threads(kMaxThreads)->UseManualTime();

// The BULK pool's allocate-and-free pair of the same size.
void BM_TransRealloc_Baseline(benchmark::State& state)
{
    LoopClock clock(state);
    allocationsAndFrees(state, clock);
}
BENCHMARK(BM_TransRealloc_Baseline)->DenseRange(1, 8)->Threads(1)->Threads(kMaxThreads)->UseManualTime();

// Four cores at once against the same four taking turns. A row's time is
// the run's wall time per reallocation of all its threads, so a core's own
// time on four within 1.5 times one core's is a ratio of 1.5 / 4.
void BM_TransReallocScaling(benchmark::State& state) { transReallocations(state, nullptr); }
BENCHMARK(BM_TransReallocScaling)->DenseRange(1, 8)->Threads(kMaxThreads)->UseManualTime();

void BM_TransReallocScaling_Baseline(benchmark::State& state)
{
    static std::mutex* turns = new std::mutex; // lives to the end of the run
    transReallocations(state, turns);
}
BENCHMARK(BM_TransReallocScaling_Baseline)->DenseRange(1, 8)->Threads(kMaxThreads)->UseManualTime();

[[maybe_unused]] const bool kTransTargets =
    benchratio::setTarget("BM_TransRealloc", benchratio::withinTimes(2, "BULK pairs of the same size")) &&
    benchratio::setTarget("BM_TransReallocScaling", benchratio::withinTimes(1.5 / kMaxThreads, "one core at a time"));

void BM_ClusterAllocFreeCommitted(benchmark::State& state)
{
    if (!readyPack(state)) {
        return;
    }
    const auto clusters = static_cast<UINT32>(state.range(0));
    Batch batch(true);
    for (auto _ : state) {
        if (!allocateAndFree(clusters, batch)) {
            state.SkipWithError("an allocation failed");
            return;
        }
    }
}
BENCHMARK(BM_ClusterAllocFreeCommitted)->Arg(8)->Arg(144)->Arg(4700)->UseRealTime();

// The bitmap windows that one allocation of `clusters` writes, as their
// copies' places on the images.
std::vector<std::pair<int, off_t>> windowPlaces(UINT32 clusters, UINT32& windowBytes)
{
    ClusterRun runs[kRunArray];
    unsigned long numRuns = 0;
    std::vector<std::pair<int, off_t>> places;
    IOTracker iot(IOTracker::WRITE);
    if (bulk().AllocateClusters(clusters, 0, kAnyRuns, numRuns, runs, iot).failed()) {
        return places;
    }
    BitmapRangeList windows;
    for (UINT32 i = 0; i < numRuns; ++i) {
        (void)windows.AddRun(manager().ClusterBitmaps(), runs[i], i, false, true); // placed just now
    }
    (void)manager().DeallocateClusterRuns(runs, numRuns, iot, nullptr, false); // always Success
    (void)iot.commit();                                                        // not measured
    for (const BitmapRange& window : windows) {
        windowBytes = window.mSectorCount * kSector;
        const unsigned long offset = window.mStartSector * kSector;
        for (const auto& place : benchpack::clusterPack().imagePlaces(window.mCbmZone, offset)) {
            places.push_back(place);
        }
    }
    return places;
}

void BM_ClusterAllocFreeCommitted_Baseline(benchmark::State& state)
{
    if (!readyPack(state)) {
        return;
    }
    UINT32 windowBytes = 0;
    const auto places = windowPlaces(static_cast<UINT32>(state.range(0)), windowBytes);
    if (places.empty()) {
        state.SkipWithError("no window placed");
        return;
    }
    // The sectors' own bytes: the pack stays as it is.
    std::vector<UINT8> bytes(windowBytes);
    if (pread(places[0].first, bytes.data(), bytes.size(), places[0].second) != static_cast<ssize_t>(bytes.size())) {
        state.SkipWithError("pread failed");
        return;
    }
    for (auto _ : state) {
        for (int write = 0; write < 2; ++write) { // the allocation's and the free's
            for (const auto& [fd, at] : places) {
                if (pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
                    state.SkipWithError("pwrite failed");
                    return;
                }
            }
        }
    }
}
BENCHMARK(BM_ClusterAllocFreeCommitted_Baseline)->Arg(8)->Arg(144)->Arg(4700)->UseRealTime();

[[maybe_unused]] const bool kCommitTarget =
    benchratio::setTarget("BM_ClusterAllocFreeCommitted", benchratio::withinTimes(2, "pwrite of its sectors"));

// ---- pack load: the initial scan ----

// BULK owns `zones` zones (at least, unless exactly), each with a cluster
// allocated: a scan parses it and gives none back.
bool ownZones(UINT32 zones, bool exactly)
{
    bool owned = true;
    benchpack::onProcessThread([&] {
        while (owned && bulk().OwnedZones().size() < zones) {
            UINT32 zone = 0;
            owned = bulk().AddNewZone(&zone, -1).ok() && zone != 0;
            IOTracker iot(IOTracker::WRITE);
            owned = owned && manager().SetClusterState({{zone, 0}, 1}, true, iot).ok() && iot.commit().ok();
        }
        owned = owned && (!exactly || bulk().OwnedZones().size() == zones);
    });
    return owned;
}

// The first copy's place of the bitmap window of each of BULK's first
// `zones` zones, and its bytes.
std::vector<std::pair<int, off_t>> zoneBitmapPlaces(UINT32 zones, UINT32& windowBytes)
{
    std::vector<std::pair<int, off_t>> places;
    const UINT32 clusters = static_cast<UINT32>(manager().GetClustersPerZone());
    const std::vector<UINT32> owned = bulk().OwnedZones();
    for (const UINT32 zone : std::vector<UINT32>(owned.begin(), owned.begin() + zones)) {
        BitmapRangeList windows;
        (void)windows.AddRun(manager().ClusterBitmaps(), {{zone, 0}, clusters}, 0, false, true);
        for (const BitmapRange& window : windows) {
            windowBytes = window.mSectorCount * kSector;
            places.push_back(
                benchpack::clusterPack().imagePlaces(window.mCbmZone, window.mStartSector * kSector).front());
        }
    }
    return places;
}

// Far beyond a scan of 16 zones' bitmaps (a few milliseconds).
constexpr std::chrono::seconds kScanLimit{30};

// Whether `reached` came true within the limit; polled without sleeping,
// as it ends a timed iteration.
template <typename Condition>
bool awaitScan(const Condition& reached)
{
    const auto deadline = std::chrono::steady_clock::now() + kScanLimit;
    while (!reached()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A forced scan of BULK's N zones on its own thread, their bitmaps read
// from the disks: the initial scan's work per zone at pack load. (The
// load itself polls for the scan's end once a second.)
void BM_ClusterPackLoad(benchmark::State& state)
{
    const auto zones = static_cast<UINT32>(state.range(0));
    if (!readyPack(state) || !ownZones(zones, true)) {
        state.SkipWithError("the pack did not come up with its zones");
        return;
    }
    SystemManager* system = SystemManager::GetInstance();
    UINT32* scans = &ClusterManager::m_zone_scan_bitmap_bits.mSamples;
    for (auto _ : state) {
        state.PauseTiming();
        MetaDataTracker::FlushMadeCache(system->pMetaDataTracker, "pMetaDataTracker");
        // The last scan counts itself before it clears its flag, and a scan
        // asked for while the flag is up is skipped.
        if (!testwait::eventually([] { return !manager().IsPoolBusy(ClusterManager::CM_BULK_POOL); }, kScanLimit)) {
            state.SkipWithError("the last scan did not end");
            return;
        }
        const UINT32 before = __atomic_load_n(scans, __ATOMIC_ACQUIRE);
        state.ResumeTiming();
        manager().InitiateBackgroundScan(ClusterManager::CM_BULK_POOL, false, true);
        if (!awaitScan([&] { return __atomic_load_n(scans, __ATOMIC_ACQUIRE) != before; })) {
            state.SkipWithError("a forced scan parsed no bitmap");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * zones);
}
BENCHMARK(BM_ClusterPackLoad)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same zones' bitmap sectors read from the images and scanned byte by
// byte for free clusters.
void BM_ClusterPackLoad_Baseline(benchmark::State& state)
{
    const auto zones = static_cast<UINT32>(state.range(0));
    if (!readyPack(state) || !ownZones(zones, false)) {
        state.SkipWithError("the pack did not come up with its zones");
        return;
    }
    UINT32 windowBytes = 0;
    const auto places = zoneBitmapPlaces(zones, windowBytes);
    std::vector<UINT8> bytes(windowBytes);
    for (auto _ : state) {
        UINT64 free = 0;
        for (const auto& [fd, at] : places) {
            if (pread(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
                state.SkipWithError("pread failed");
                return;
            }
            for (const UINT8 byte : bytes) {
                free += byte != 0xFF ? 1 : 0;
            }
        }
        benchmark::DoNotOptimize(free);
    }
    state.SetItemsProcessed(state.iterations() * zones);
}
BENCHMARK(BM_ClusterPackLoad_Baseline)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// One bound for both sizes: the scan's time grows with N as the reads do.
[[maybe_unused]] const bool kPackLoadTarget =
    benchratio::setTarget("BM_ClusterPackLoad", benchratio::withinTimes(8, "pread and byte scan of the bitmaps"));

} // namespace
