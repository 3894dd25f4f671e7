// The disk path's cost per request: the disk manager's queues over the
// kernel's real disk interface and the simulated disks, each disk model
// holding every command for a set service time. Slot 0's queue is measured
// synchronously (one read at a time, the caller waiting) and asynchronously
// at depths 1, 8 and 30 (the batch queued at once, its group counted down),
// reads at random 4 KiB-aligned LBAs with the queue's reordering off and
// on; the disk manager's parallel read then spans six slots whose service
// times differ. Each is set beside raw image I/O of the same bytes in the
// same run: pread on the image followed by the same service time, the disk
// an ideal one would be (for the parallel read: the slowest disk alone).
// The counters give IOPS and the time per request, and for the parallel
// reads the DiskSGL pool overflows and the slab nodes the asynchronous
// submissions held at most.
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/KernelServices.h"
#include "bench/RatioTable.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskmanager/DiskQueue.h"
#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/LightweightSemaphore.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DiskStack.h"

namespace {

using namespace zelko::abi;

constexpr UINT32 kServiceMicroseconds = 200;
constexpr UINT32 kIoSectors = 8; // 4 KiB
constexpr UINT32 kIoBytes = kIoSectors * 512;
constexpr UINT64 kDiskSectors = 1ull << 21; // 1 GiB, sparse
constexpr unsigned kQueueSlot = 0;
constexpr unsigned kSlots = 6;
// The parallel read's disks, slot 5 the slowest; and its transfer.
constexpr UINT32 kParallelServiceMicroseconds[kSlots] = {100, 120, 140, 160, 180, 200};
constexpr unsigned kSlowestSlot = 5;
constexpr UINT32 kParallelBytes = 64 * 1024;
constexpr int kWorkerPriority = 100;

// Reads at random 4 KiB-aligned LBAs, the same sequence on both sides.
class RandomLbas {
public:
    UINT64 next() { return mDistribution(mEngine) * kIoSectors; }

private:
    std::mt19937_64 mEngine{20261228};
    std::uniform_int_distribution<UINT64> mDistribution{0, kDiskSectors / kIoSectors - 1};
};

// Six disks brought up by the disk manager's pack load, as the unit's
// start-up does it; made once a run.
class BenchDisks {
public:
    static BenchDisks& get()
    {
        static BenchDisks* disks = new BenchDisks; // lives to the end of the run
        return *disks;
    }

    bool ready() const { return mReady; }
    DiskQueue& queue() { return *DiskQueue::ForSlot(kQueueSlot); }
    int imageFd(unsigned slot) const { return mImageFds[slot]; }

    void setServiceTime(unsigned slot, UINT32 microseconds) { mStack.latency(slot, microseconds); }
    void setServiceTimes(UINT32 microseconds)
    {
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            setServiceTime(slot, microseconds);
        }
    }

private:
    BenchDisks()
    {
        benchkernel::install();
        (void)SystemManager::GetInstance(); // the pools, DiskSGL's 144 among them
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            mStack.insert(slot, "rotating", kDiskSectors, "BENCHDISK");
            mImageFds.push_back(-1);
        }
        mStack.start();
        mStack.adapter().recordSent(false);
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            mImageFds[slot] = ::open(mStack.imagePath(slot).c_str(), O_RDONLY | O_CLOEXEC);
        }
        DiskManager* dm = DiskManager::GetInstance();
        mReady = EventManager::GetInstance()->Initialize() && dm->Initialize().ok() && dm->LoadDiskPack(false).ok() &&
                 dm->GetNumberOfReadyDrives() == INT32(kSlots) && DiskQueue::ForSlot(kQueueSlot) != nullptr;
        setServiceTimes(kServiceMicroseconds);
    }

    diskstack::DiskStack mStack;
    std::vector<int> mImageFds;
    bool mReady = false;
};

// One read of the queue with its own list and aligned data.
struct BenchRead : __DiskQReqStruct {
    DiskSGL sgl;
    alignas(32) UINT8 data[kIoBytes];

    void prepare(UINT64 lba)
    {
        command = READ_SGL;
        DLBA = lba;
        size = kIoSectors;
        pieceCount = 1;
        maxTimeOut = DiskQueue::MAX_DM_IO_TIMEOUT;
        submitTicks = vx::tick64Get();
        flags = StatusCode::LastStatusCode;
        myThreadID = 0;
        myCountSem = nullptr;
        sgl.Reset();
        (void)sgl.AddElement(kIoSectors, data);
        buffer = &sgl;
    }
};

// What an ideal disk of the same service time would cost: the image's
// bytes, then the wait.
void rawRead(int fd, UINT8* data, UINT64 lba, UINT32 bytes = kIoBytes, UINT32 service = kServiceMicroseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(service);
    if (pread(fd, data, bytes, off_t(lba * 512)) != ssize_t(bytes)) {
        return;
    }
    std::this_thread::sleep_until(until);
}

void setReordering(bool on) { (void)consoletest::run({"queueReorder", on ? "on" : "off"}); }

void reportRate(benchmark::State& state, UINT64 ios)
{
    state.SetItemsProcessed(INT64(ios));
    state.counters["IOPS"] = benchmark::Counter(double(ios), benchmark::Counter::kIsRate);
    state.counters["s_per_io"] =
        benchmark::Counter(double(ios), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DiskQueueSyncRead(benchmark::State& state)
{
    BenchDisks& disks = BenchDisks::get();
    if (!disks.ready()) {
        state.SkipWithError("the disks did not come up");
        return;
    }
    setReordering(true);
    auto read = std::make_unique<BenchRead>();
    RandomLbas lbas;
    for (auto _ : state) {
        read->prepare(lbas.next());
        read->myThreadID = vx::taskIdSelf();
        if (!disks.queue().PushToQ(1, read.get()) || read->flags.failed()) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    reportRate(state, state.iterations());
}

void BM_DiskQueueSyncRead_Baseline(benchmark::State& state)
{
    BenchDisks& disks = BenchDisks::get();
    alignas(32) static UINT8 data[kIoBytes];
    RandomLbas lbas;
    for (auto _ : state) {
        rawRead(disks.imageFd(kQueueSlot), data, lbas.next());
    }
    reportRate(state, state.iterations());
}

// Each iteration queues a batch of `depth` reads at once and waits for the
// group; the second argument turns the queue's reordering on (1) or off.
void BM_DiskQueueAsyncRead(benchmark::State& state)
{
    BenchDisks& disks = BenchDisks::get();
    if (!disks.ready()) {
        state.SkipWithError("the disks did not come up");
        return;
    }
    const auto depth = static_cast<UINT32>(state.range(0));
    setReordering(state.range(1) != 0);
    std::vector<std::unique_ptr<BenchRead>> reads;
    for (UINT32 i = 0; i < depth; ++i) {
        reads.push_back(std::make_unique<BenchRead>());
    }
    RandomLbas lbas;
    bool failed = false;
    for (auto _ : state) {
        LightweightSemaphore group(vx::taskIdSelf());
        for (auto& read : reads) {
            read->prepare(lbas.next());
            read->myCountSem = &group;
            (void)disks.queue().PushToQNoWait(1, read.get());
        }
        group.Take(depth);
        for (auto& read : reads) {
            failed = failed || read->flags.failed();
        }
        if (failed) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    setReordering(true);
    reportRate(state, state.iterations() * depth);
}

void BM_DiskQueueAsyncRead_Baseline(benchmark::State& state)
{
    BenchDisks& disks = BenchDisks::get();
    const auto depth = static_cast<UINT32>(state.range(0));
    alignas(32) static UINT8 data[kIoBytes];
    RandomLbas lbas;
    for (auto _ : state) {
        for (UINT32 i = 0; i < depth; ++i) {
            rawRead(disks.imageFd(kQueueSlot), data, lbas.next());
        }
    }
    reportRate(state, state.iterations() * depth);
}

BENCHMARK(BM_DiskQueueSyncRead)->UseRealTime();
BENCHMARK(BM_DiskQueueSyncRead_Baseline)->UseRealTime();
BENCHMARK(BM_DiskQueueAsyncRead)->ArgNames({"depth", "reorder"})->ArgsProduct({{1, 8, 30}, {0, 1}})->UseRealTime();
BENCHMARK(BM_DiskQueueAsyncRead_Baseline)
    ->ArgNames({"depth", "reorder"})
    ->ArgsProduct({{1, 8, 30}, {0, 1}})
    ->UseRealTime();

// The map node each asynchronous submission takes from its core's slab.
using SubmissionNode = STLSlab<sizeof(std::_Rb_tree_node<DiskQueue::SubmittedIOMap::value_type>)>;

UINT32 nodesInUseMax()
{
    UINT32 most = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        most += qvAtomicGet32(&SubmissionNode::Core(c).mMaxAllocated);
    }
    return most;
}

// A platform task of the process's own, as the callers of the disk manager
// are (the benchmark's thread is not one): each job runs there, and its
// time is taken there, without the hand-over.
class Worker {
public:
    Worker()
    {
        (void)vxworks_thread_create(&mTask, "tDmBench", reinterpret_cast<FUNCPTR>(&run),
                                    static_cast<int>(reinterpret_cast<intptr_t>(this)), kWorkerPriority);
    }

    // The job's time in seconds.
    double time(const std::function<void()>& job)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mJob = &job;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mJob == nullptr; });
        return mSeconds;
    }

private:
    static int run(_Vx_usr_arg_t self)
    {
        auto* worker = reinterpret_cast<Worker*>(self);
        std::unique_lock<std::mutex> lock(worker->mMutex);
        for (;;) {
            worker->mChanged.wait(lock, [worker] { return worker->mJob != nullptr; });
            const auto start = std::chrono::steady_clock::now();
            (*worker->mJob)();
            worker->mSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            worker->mJob = nullptr;
            worker->mChanged.notify_all();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    const std::function<void()>* mJob = nullptr;
    double mSeconds = 0;
    int mTask = 0;
};

Worker& worker()
{
    static Worker* one = new Worker;
    return *one;
}

// One 64 KiB read on each of the six slots, waited for together: the wall
// time is the slowest disk's, plus what the batch costs on top.
void BM_ParallelDiskRead(benchmark::State& state)
{
    BenchDisks& disks = BenchDisks::get();
    if (!disks.ready()) {
        state.SkipWithError("the disks did not come up");
        return;
    }
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        disks.setServiceTime(slot, kParallelServiceMicroseconds[slot]);
    }
    std::vector<UINT8> memory(size_t(kSlots) * kParallelBytes + 512);
    auto* base = reinterpret_cast<UINT8*>((reinterpret_cast<uintptr_t>(memory.data()) + 511) & ~uintptr_t(511));
    DataStore* store = new DataStore(base, kSlots * kParallelBytes, DataStore::Normal);
    std::vector<DataWindow> windows(kSlots);
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        windows[slot].add(*store, slot * kParallelBytes, kParallelBytes);
    }
    store->DecRef();
    const UINT32 overflowsBefore = DiskSGL::AllocFromHeap();
    RandomLbas lbas;
    _IORequest requests[kSlots];
    bool failed = false;
    const std::function<void()> read = [&] {
        const UINT64 lba = lbas.next() & ~UINT64(kParallelBytes / 512 - 1);
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            requests[slot] = {UINT16(slot), UINT16(slot), 0, 0, lba, &windows[slot], StatusCode::Success};
        }
        failed = DiskManager::GetInstance()->ParallelDiskRead(requests, kSlots).failed();
    };
    for (auto _ : state) {
        state.SetIterationTime(worker().time(read));
        if (failed) {
            state.SkipWithError("a parallel read failed");
            break;
        }
    }
    disks.setServiceTimes(kServiceMicroseconds);
    state.SetItemsProcessed(INT64(state.iterations()) * kSlots);
    state.counters["sgl_pool_overflows"] = double(DiskSGL::AllocFromHeap() - overflowsBefore);
    state.counters["slab_nodes_max"] = double(nodesInUseMax());
}

// The slowest disk alone, as an ideal disk would serve it.
void BM_ParallelDiskRead_Baseline(benchmark::State& state)
{
    BenchDisks& disks = BenchDisks::get();
    std::vector<UINT8> memory(kParallelBytes + 32);
    auto* data = reinterpret_cast<UINT8*>((reinterpret_cast<uintptr_t>(memory.data()) + 31) & ~uintptr_t(31));
    RandomLbas lbas;
    const std::function<void()> read = [&] {
        const UINT64 lba = lbas.next() & ~UINT64(kParallelBytes / 512 - 1);
        rawRead(disks.imageFd(kSlowestSlot), data, lba, kParallelBytes, kParallelServiceMicroseconds[kSlowestSlot]);
    };
    for (auto _ : state) {
        state.SetIterationTime(worker().time(read));
    }
    state.SetItemsProcessed(INT64(state.iterations()));
}

BENCHMARK(BM_ParallelDiskRead)->UseManualTime();
BENCHMARK(BM_ParallelDiskRead_Baseline)->UseManualTime();

// The queue's hand-over to its request thread, the kernel's disk path and
// the completion come on top of the disk's own time.
[[maybe_unused]] const bool kSyncTarget =
    benchratio::setTarget("BM_DiskQueueSyncRead", benchratio::withinTimes(1.5, "raw image I/O"));
[[maybe_unused]] const bool kAsyncTarget =
    benchratio::setTarget("BM_DiskQueueAsyncRead", benchratio::withinTimes(1.5, "raw image I/O"));
// Six disks at once cost little more than the slowest of them.
[[maybe_unused]] const bool kParallelTarget =
    benchratio::setTarget("BM_ParallelDiskRead", benchratio::withinTimes(1.5, "the slowest disk"));

} // namespace
