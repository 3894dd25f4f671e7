// Region I/O under allocation: 4 KiB reads and writes at random places of
// allocated regions of logical disk 0, through the region manager, while
// background threads allocate and free regions of logical disk 1 in
// transactions of their own: none, 200 transactions a second, or as fast
// as they go. Every region transfer holds "RMldMapLock"
// shared; every allocation or free holds it exclusively until its
// transaction commits (its metadata reaching the disk), so transfers wait
// behind commits. Each is set beside the same bytes at the same LBAs
// through the disk manager alone, under the same background load. The
// counters give the 99th percentile of the transfers, and the allocators'
// transactions per second, exclusive hold and wait for "RMldMapLock".
//
// The stack is the region tests' (kernel, two disks and the managers up to
// the region manager): it has a program of its own (zelko_bench_region), as
// a disk manager already brought up by another benchmark cannot take it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioTable.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/regionmanager/RegionManager.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"

namespace {

constexpr UINT16 kIoDisk = 0;
constexpr UINT16 kAllocationDisk = 1;
constexpr UINT32 kServiceMicroseconds = 200;
constexpr UINT32 kIoBytes = 4096;
constexpr UINT16 kIoRegions = 16;
// Regions each background transaction takes, and then gives back.
constexpr UINT16 kRegionsPerTransaction = 4;
constexpr int kAllocators = 2;
// The background's pace, all allocators together: none, a steady load, and
// as fast as they go (the map lock then held most of the time).
constexpr int kUnpaced = -1;
constexpr int kPriority = 100;
constexpr int kIterations = 2000;

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The pack, made once a run: two disks, regions of logical disk 0 for the
// transfers.
class BenchRegions {
public:
    static BenchRegions& get()
    {
        static BenchRegions* regions = new BenchRegions; // lives to the end of the run
        return *regions;
    }

    bool ready() const { return mReady; }
    const std::vector<UINT32>& ioRegions() const { return mIoRegions; }
    unsigned ioSlot() const { return mIoSlot; }
    // Without the map lock: the baseline must not wait for it, and the
    // disk's geometry does not change during the run.
    UINT64 lbaOf(UINT32 region, UINT32 offset) const { return RegionManager::calcOnDiskLBA(mIoMap, region, offset); }

private:
    BenchRegions()
    {
        if (DiskManager::Created() != nullptr) {
            return; // another benchmark's disks are up
        }
        mStack = std::make_unique<regionstack::RegionStack>(regionstack::disksInSlots(2));
        mIoRegions.resize(kIoRegions);
        mStack->start();
        regionstack::onProcessThread([this] {
            mIoMap = RegionManager::GetInstance()->FindLogicalDisk(kIoDisk);
            if (mIoMap == nullptr || RegionManager::GetInstance()->FindLogicalDisk(kAllocationDisk) == nullptr) {
                return;
            }
            for (unsigned slot = 0; slot < 2; ++slot) {
                mStack->disks().latency(mStack->slotOf(UINT16(slot)), kServiceMicroseconds);
            }
            mIoSlot = mStack->slotOf(kIoDisk);
            IOTracker iot(IOTracker::WRITE);
            mReady =
                RegionManager::GetInstance()->AllocateRegions(kIoDisk, kIoRegions, mIoRegions.data(), false, iot).ok();
            (void)iot.commit(); // the allocation's status decides
        });
    }

    std::unique_ptr<regionstack::RegionStack> mStack;
    std::vector<UINT32> mIoRegions;
    const LogicalDiskMap* mIoMap = nullptr;
    unsigned mIoSlot = 0;
    bool mReady = false;
};

// A transfer's place: a region of the set and a 4 KiB-aligned offset in it,
// the same sequence on both sides.
class RandomPlaces {
public:
    explicit RandomPlaces(const std::vector<UINT32>& regions) : mRegions(regions) {}

    void next(UINT32& region, UINT32& offset)
    {
        region = mRegions[mRegion(mEngine)];
        offset = mOffset(mEngine) * kIoBytes;
    }

private:
    const std::vector<UINT32>& mRegions;
    std::mt19937 mEngine{20261228};
    std::uniform_int_distribution<size_t> mRegion{0, kIoRegions - 1};
    std::uniform_int_distribution<UINT32> mOffset{0, 87360 * 512 / kIoBytes - 1};
};

// The background: threads that allocate regions of logical disk 1 in one
// transaction and free them in the next, each timing how long it waited
// for the map lock and how long it held it (to its commit).
class Allocators {
public:
    explicit Allocators(int transactionsPerSecond)
        : mPeriod(transactionsPerSecond > 0
                      ? std::chrono::microseconds(2 * kAllocators * 1000000 / transactionsPerSecond)
                      : std::chrono::microseconds(0))
    {
        for (int i = 0; transactionsPerSecond != 0 && i < kAllocators; ++i) {
            mThreads.push_back(std::make_unique<threadtest::Runner>("tRmBenchAlloc", kPriority, [this] { loop(); }));
        }
    }
    ~Allocators() { stop(); }
    Allocators(const Allocators&) = delete;
    Allocators& operator=(const Allocators&) = delete;

    void stop()
    {
        mStop = true;
        for (auto& thread : mThreads) {
            thread->Join();
        }
        mThreads.clear();
    }

    void report(benchmark::State& state, double seconds) const
    {
        std::lock_guard<std::mutex> hold(mLock);
        const double transactions = double(mTransactions);
        state.counters["bg_txn_per_s"] = transactions / seconds;
        state.counters["hold_us_avg"] = transactions == 0 ? 0 : mHeldUs / transactions;
        state.counters["hold_us_max"] = mHeldMaxUs;
        state.counters["wait_us_avg"] = transactions == 0 ? 0 : mWaitedUs / transactions;
        if (mFailed) {
            state.SkipWithError("a background allocation failed");
        }
    }

private:
    // One transaction; false when the region manager refused it.
    template <class Change>
    bool transaction(Change change)
    {
        RegionManager* rm = RegionManager::GetInstance();
        IOTracker iot(IOTracker::WRITE);
        const Clock::time_point asked = Clock::now();
        Clock::time_point granted;
        bool done = false;
        {
            ExtendingLockObject::ExtendingExclusiveLockInstance hold(&rm->GetMapLock(), iot);
            granted = Clock::now();
            done = change(iot).ok();
        }
        (void)iot.commit(); // releases the map lock; the change's status decides
        const Clock::time_point released = Clock::now();
        std::lock_guard<std::mutex> hold(mLock);
        ++mTransactions;
        mWaitedUs += microseconds(granted - asked);
        mHeldUs += microseconds(released - granted);
        mHeldMaxUs = std::max(mHeldMaxUs, microseconds(released - granted));
        return done;
    }

    void loop()
    {
        RegionManager* rm = RegionManager::GetInstance();
        UINT32 regions[kRegionsPerTransaction] = {};
        Clock::time_point next = Clock::now();
        while (!mStop && !mFailed) {
            next += mPeriod;
            std::this_thread::sleep_until(next);
            const bool allocated = transaction([&](IOTracker& iot) {
                return rm->AllocateRegions(kAllocationDisk, kRegionsPerTransaction, regions, false, iot);
            });
            const bool freed = allocated && transaction([&](IOTracker& iot) {
                                   return rm->FreeRegions(kAllocationDisk, kRegionsPerTransaction, regions, iot);
                               });
            mFailed = mFailed || !freed;
        }
    }

    // Between the starts of one thread's allocate-and-free pairs.
    const Clock::duration mPeriod;
    std::vector<std::unique_ptr<threadtest::Runner>> mThreads;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mFailed{false};
    mutable std::mutex mLock;
    UINT64 mTransactions = 0;
    double mWaitedUs = 0;
    double mHeldUs = 0;
    double mHeldMaxUs = 0;
};

// One window over aligned memory of its own.
struct Buffer {
    Buffer() : store(new DataStore(data, kIoBytes, DataStore::Normal))
    {
        window.add(*store, 0, kIoBytes);
        store->DecRef();
    }
    alignas(512) UINT8 data[kIoBytes] = {};
    DataStore* store;
    DataWindow window;
};

// What one side does with a place: the status of the transfer.
using Transfer = StatusCode (*)(UINT32 region, UINT32 offset, DataWindow& window);

StatusCode regionRead(UINT32 region, UINT32 offset, DataWindow& window)
{
    IOTracker iot(IOTracker::READ);
    return RegionManager::GetInstance()->ReadData(kIoDisk, region, offset, window, iot);
}

StatusCode regionWrite(UINT32 region, UINT32 offset, DataWindow& window)
{
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = RegionManager::GetInstance()->WriteData(kIoDisk, region, offset, window, iot);
    (void)iot.commit(); // user data is written at once; the write's status decides
    return status;
}

StatusCode diskRead(UINT32 region, UINT32 offset, DataWindow& window)
{
    const BenchRegions& regions = BenchRegions::get();
    IOTracker iot(IOTracker::READ);
    return DiskManager::GetInstance()->ReadData(regions.ioSlot(), window, regions.lbaOf(region, offset), iot);
}

StatusCode diskWrite(UINT32 region, UINT32 offset, DataWindow& window)
{
    const BenchRegions& regions = BenchRegions::get();
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status =
        DiskManager::GetInstance()->WriteData(regions.ioSlot(), window, regions.lbaOf(region, offset), iot, 0);
    (void)iot.commit();
    return status;
}

// The iterations' transfers run on a thread of the process, under the
// background allocators, each timed; the benchmark then reports those times.
void runTransfers(benchmark::State& state, Transfer transfer)
{
    BenchRegions& regions = BenchRegions::get();
    if (!regions.ready()) {
        state.SkipWithError("the region stack did not come up");
        return;
    }
    std::vector<double> seconds;
    seconds.reserve(kIterations);
    bool failed = false;
    const Clock::time_point started = Clock::now();
    Allocators allocators(static_cast<int>(state.range(0)));
    threadtest::runOnThread("tRmBenchIo", kPriority, [&] {
        auto buffer = std::make_unique<Buffer>();
        RandomPlaces places(regions.ioRegions());
        for (int i = 0; i < kIterations && !failed; ++i) {
            UINT32 region = 0;
            UINT32 offset = 0;
            places.next(region, offset);
            const Clock::time_point start = Clock::now();
            failed = transfer(region, offset, buffer->window).failed();
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    });
    allocators.stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (failed) {
        state.SkipWithError("a transfer failed");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        state.SetIterationTime(seconds[i++ % seconds.size()]);
    }
    std::vector<double> ordered = seconds;
    std::sort(ordered.begin(), ordered.end());
    state.counters["p99_us"] = ordered[ordered.size() * 99 / 100] * 1e6;
    state.SetItemsProcessed(INT64(state.iterations()));
    allocators.report(state, elapsed);
}

void BM_RegionRead(benchmark::State& state) { runTransfers(state, regionRead); }
void BM_RegionRead_Baseline(benchmark::State& state) { runTransfers(state, diskRead); }
void BM_RegionWrite(benchmark::State& state) { runTransfers(state, regionWrite); }
void BM_RegionWrite_Baseline(benchmark::State& state) { runTransfers(state, diskWrite); }

// The argument: the background's allocation transactions per second.
void paces(benchmark::internal::Benchmark* b)
{
    b->ArgName("txn_per_s")->Arg(0)->Arg(200)->Arg(kUnpaced)->Iterations(kIterations)->UseManualTime();
}

BENCHMARK(BM_RegionRead)->Apply(paces);
BENCHMARK(BM_RegionRead_Baseline)->Apply(paces);
BENCHMARK(BM_RegionWrite)->Apply(paces);
BENCHMARK(BM_RegionWrite_Baseline)->Apply(paces);

std::string runName(const char* family, int pace)
{
    return std::string(family) + "/txn_per_s:" + std::to_string(pace) + "/iterations:" + std::to_string(kIterations) +
           "/manual_time";
}

// Unpaced, the transfers mostly wait for commits: measured, no target.
[[maybe_unused]] const bool kTargets =
    benchratio::setTarget(runName("BM_RegionRead", 0), benchratio::withinTimes(1.2, "disk manager I/O")) &&
    benchratio::setTarget(runName("BM_RegionWrite", 0), benchratio::withinTimes(1.2, "disk manager I/O")) &&
    benchratio::setTarget(runName("BM_RegionRead", 200), benchratio::withinTimes(1.5, "disk manager I/O")) &&
    benchratio::setTarget(runName("BM_RegionWrite", 200), benchratio::withinTimes(1.5, "disk manager I/O"));

} // namespace
