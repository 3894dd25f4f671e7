// Transfers by logical disk: 4 KiB reads through the disk pack manager
// (readData, and readDataParallel of two copies on two disks) on eight
// threads, while a ninth takes the DIS lock exclusively in a loop, as hot
// plug and expunge take it. Each is set beside the same reads through the
// disk manager by slot under the same ninth thread: the manager's part is
// the look-up under the shared lock.
//
// The stack is the region tests' (kernel, four sparse disks, the managers
// up to the region manager): a program of its own (zelko_bench_pack).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioTable.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"

namespace {

constexpr unsigned kDisks = 4;
constexpr int kReaders = 8;
constexpr int kReadsPerThread = 500;
constexpr UINT32 kIoBytes = 4096;
constexpr UINT32 kServiceMicroseconds = 100;
constexpr int kPriority = 100;
constexpr std::chrono::microseconds kHolderPause{100};
// Where the reads fall: the first 8 GiB of each disk, 4 KiB aligned.
constexpr UINT64 kSpanSectors = 1ull << 24;

using Clock = std::chrono::steady_clock;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

class BenchPack {
public:
    static BenchPack& get()
    {
        static BenchPack* bench = new BenchPack; // lives to the end of the run
        return *bench;
    }

    bool ready() const { return mReady; }
    UINT16 slotOf(UINT16 ld) const { return mSlots[ld]; }

private:
    BenchPack()
    {
        if (DiskManager::Created() != nullptr) {
            return; // another benchmark's disks are up
        }
        mStack = std::make_unique<regionstack::RegionStack>(regionstack::disksInSlots(kDisks));
        mStack->start();
        for (UINT16 ld = 0; ld < kDisks; ++ld) {
            mSlots[ld] = static_cast<UINT16>(mStack->slotOf(ld));
            mStack->disks().latency(mSlots[ld], kServiceMicroseconds);
        }
        mReady = true;
    }

    std::unique_ptr<regionstack::RegionStack> mStack;
    UINT16 mSlots[kDisks] = {};
    bool mReady = false;
};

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

using Buffers = std::array<Buffer, 2>;

// One reader's read of its disk `ld` at `lba` (the next disk holds the
// second copy); the status.
using Read = StatusCode (*)(UINT16 ld, UINT64 lba, Buffers& buffers);

StatusCode packRead(UINT16 ld, UINT64 lba, Buffers& buffers)
{
    IOTracker iot(IOTracker::READ);
    return pack().readData(ld, buffers[0].window, lba, iot);
}

StatusCode diskRead(UINT16 ld, UINT64 lba, Buffers& buffers)
{
    IOTracker iot(IOTracker::READ);
    return DiskManager::GetInstance()->ReadData(BenchPack::get().slotOf(ld), buffers[0].window, lba, iot);
}

void fillPair(_IORequest (&requests)[2], UINT16 ld, UINT64 lba, Buffers& buffers)
{
    for (int i = 0; i < 2; ++i) {
        requests[i] = _IORequest{};
        requests[i].ld = static_cast<UINT16>((ld + i) % kDisks);
        requests[i].slot = BenchPack::get().slotOf(requests[i].ld);
        requests[i].lba = lba;
        requests[i].window = &buffers[i].window;
        requests[i].status = StatusCode::Success;
    }
}

StatusCode packParallelRead(UINT16 ld, UINT64 lba, Buffers& buffers)
{
    _IORequest requests[2];
    fillPair(requests, ld, lba, buffers);
    IOTracker iot(IOTracker::READ);
    return pack().readDataParallel(requests, 2, iot);
}

StatusCode diskParallelRead(UINT16 ld, UINT64 lba, Buffers& buffers)
{
    _IORequest requests[2];
    fillPair(requests, ld, lba, buffers);
    return DiskManager::GetInstance()->ParallelDiskRead(requests, 2);
}

// The ninth thread: the DIS lock held exclusively and let go, over and
// over, a short pause between holds (a hot plug, an expunge or a record
// update every 100 microseconds, far more often than a unit sees them).
class ExclusiveHolder {
public:
    ExclusiveHolder()
        : mThread("tDpmBenchDis", kPriority, [this] {
              while (!mStop) {
                  {
                      ExtendingLockObject::ExclusiveLockInstance hold(&pack().GetPackLock());
                      ++mHolds;
                  }
                  std::this_thread::sleep_for(kHolderPause);
              }
          })
    {
    }
    ~ExclusiveHolder()
    {
        mStop = true;
        mThread.Join();
    }
    ExclusiveHolder(const ExclusiveHolder&) = delete;
    ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;

    UINT64 holds() const { return mHolds; }

private:
    std::atomic<bool> mStop{false};
    std::atomic<UINT64> mHolds{0};
    threadtest::Runner mThread;
};

// Eight readers on threads of the process, each on its own disk in turn;
// every iteration stands for one read of the whole run's mean time.
void runReads(benchmark::State& state, Read read)
{
    if (!BenchPack::get().ready()) {
        state.SkipWithError("the region stack did not come up");
        return;
    }
    std::atomic<bool> failed{false};
    double seconds = 0;
    UINT64 holds = 0;
    {
        ExclusiveHolder holder;
        const Clock::time_point start = Clock::now();
        {
            std::vector<std::unique_ptr<threadtest::Runner>> readers;
            for (int r = 0; r < kReaders; ++r) {
                readers.push_back(std::make_unique<threadtest::Runner>("tDpmBenchIo", kPriority, [&, r] {
                    auto pair = std::make_unique<Buffers>();
                    std::mt19937 engine(20261229 + r);
                    std::uniform_int_distribution<UINT64> place(0, kSpanSectors / 8 - 1);
                    for (int i = 0; i < kReadsPerThread && !failed; ++i) {
                        const auto ld = static_cast<UINT16>((r + i) % kDisks);
                        failed = failed || read(ld, place(engine) * 8, *pair).failed();
                    }
                }));
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        holds = holder.holds();
    }
    if (failed) {
        state.SkipWithError("a read failed");
        return;
    }
    const double perRead = seconds / (kReaders * kReadsPerThread);
    for (auto _ : state) {
        state.SetIterationTime(perRead);
    }
    state.counters["exclusive_holds"] = static_cast<double>(holds);
    state.SetItemsProcessed(INT64(state.iterations()));
}

void BM_PackReadData(benchmark::State& state) { runReads(state, packRead); }
void BM_PackReadData_Baseline(benchmark::State& state) { runReads(state, diskRead); }
void BM_PackReadDataParallel(benchmark::State& state) { runReads(state, packParallelRead); }
void BM_PackReadDataParallel_Baseline(benchmark::State& state) { runReads(state, diskParallelRead); }

void reads(benchmark::internal::Benchmark* b) { b->Iterations(kReaders * kReadsPerThread)->UseManualTime(); }

BENCHMARK(BM_PackReadData)->Apply(reads);
BENCHMARK(BM_PackReadData_Baseline)->Apply(reads);
BENCHMARK(BM_PackReadDataParallel)->Apply(reads);
BENCHMARK(BM_PackReadDataParallel_Baseline)->Apply(reads);

[[maybe_unused]] const bool kTargets =
    benchratio::setTarget("BM_PackReadData", benchratio::withinTimes(1.2, "disk manager reads")) &&
    benchratio::setTarget("BM_PackReadDataParallel", benchratio::withinTimes(1.2, "disk manager reads"));

} // namespace
