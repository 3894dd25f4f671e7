// The metadata journal on four image disks over the real kernel (the
// region tests' stack): a commit's latency against memcpy of its bytes into
// journal memory; how long a commit keeps lJ2Soft from others; the spill of
// a journalette's worth of 4 KiB writes, contiguous and scattered, against
// the disk manager writing the same blocks itself; and forceFlush, idle and
// while four threads commit.
//
// A program of its own (zelko_bench_j2): the stack holds its disk manager.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/ClockRead.h"
#include "bench/RatioTable.h"
#include "ixo/diskmanager/DiskManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/metajournal/J2Records.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"

namespace {

constexpr unsigned kDisks = 4;
constexpr UINT64 kSectors = 1ull << 24;
constexpr UINT32 kBlockBytes = 4096;
constexpr uintptr_t kPageBytes = 4096;
constexpr UINT64 kBlockSectors = kBlockBytes / 512;
// The benchmarks' writes stay clear of the pack's own records at the start
// of each disk.
constexpr UINT64 kFirstLba = 1ull << 20;
constexpr int kPriority = 100;
constexpr int kSamples = 200;
// The largest set BM_J2Commit commits.
constexpr unsigned kMostWrites = 64;
// A journalette's payload in 4 KiB blocks, on each disk.
constexpr unsigned kJournaletteBlocks = j2PayloadSize / kBlockBytes;

using Clock = std::chrono::steady_clock;

[[maybe_unused]] const bool kCommitTarget = benchratio::setTarget("BM_J2Commit", benchratio::withinTimes(10, "memcpy"));
std::string commitRun(int writes, int slots)
{
    return "BM_J2Commit/" + std::to_string(writes) + "/" + std::to_string(slots) +
           "/iterations:" + std::to_string(kSamples) + "/manual_time";
}
[[maybe_unused]] const bool kCommit64OneTarget =
    benchratio::setTarget(commitRun(64, 1), benchratio::withinTimes(2, "memcpy"));
[[maybe_unused]] const bool kCommit64FourTarget =
    benchratio::setTarget(commitRun(64, 4), benchratio::withinTimes(2, "memcpy"));
[[maybe_unused]] const bool kSpillTarget =
    benchratio::setTarget("BM_J2Spill", benchratio::atLeastPercent(80, "WriteData"));

J2Manager& j2() { return *J2Manager::GetInstance(); }

// The stack's disks flushed, as the journal flushes the disks it wrote.
StatusCode flushDisks()
{
    StatusCode statuses[maxDisks];
    return DiskManager::GetInstance()->FlushSpecificDrives((1u << kDisks) - 1, statuses);
}

using benchclock::secondsSince;

// The journal memory lies on a sparse nvram.img: the first store to each
// page would fault and allocate the file's block, and a store after the
// host wrote the page back faults to make it writable again, neither of
// which the battery-backed memory it stands for ever does. The pages of
// the range are made present and writable, their contents unchanged.
bool makeWritable(const UINT8* at, size_t bytes)
{
    const auto start = reinterpret_cast<uintptr_t>(at);
    const uintptr_t page = start & ~uintptr_t(kPageBytes - 1);
    return madvise(reinterpret_cast<void*>(page), start - page + bytes, MADV_POPULATE_WRITE) == 0;
}

class BenchStack {
public:
    static BenchStack& get()
    {
        static BenchStack* bench = new BenchStack; // lives to the end of the run
        return *bench;
    }
    bool ready() const { return mReady; }

private:
    BenchStack()
    {
        std::vector<regionstack::Disk> disks;
        for (unsigned slot = 0; slot < kDisks; ++slot) {
            disks.push_back({slot, kSectors});
        }
        mStack = std::make_unique<regionstack::RegionStack>(disks);
        mStack->start();
        mReady = !::testing::Test::HasFailure() && populateJournal();
    }

    static bool populateJournal()
    {
        const J2SoftJournal& journal = j2().softJournal();
        for (unsigned b = 0; b < maxBufs; ++b) {
            for (unsigned d = 0; d < maxDisks; ++d) {
                if (!makeWritable(journal.buffers[b][d].journalette, j2JournaletteSize)) {
                    return false;
                }
            }
        }
        return true;
    }

    std::unique_ptr<regionstack::RegionStack> mStack;
    bool mReady = false;
};

bool stackReady(benchmark::State& state)
{
    if (!BenchStack::get().ready()) {
        state.SkipWithError("the region stack did not come up");
        return false;
    }
    return true;
}

// The bytes every write sends, held by one store that windows share; the
// store is made at the first write, once the stack's pools are up.
class Source {
public:
    Source() { memset(mData, 0x5A, sizeof mData); }
    ~Source()
    {
        if (mStore != nullptr) {
            mStore->DecRef();
        }
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const UINT8* data() const { return mData; }
    StatusCode write(unsigned slot, UINT64 lba, IOTracker* journalled)
    {
        if (mStore == nullptr) {
            mStore = new DataStore(mData, kBlockBytes, DataStore::Normal);
        }
        DataWindow window;
        window.add(*mStore, 0, kBlockBytes);
        DiskManager* dm = DiskManager::GetInstance();
        if (journalled == nullptr) {
            return dm->WriteData(static_cast<unsigned short>(slot), window, lba, 0);
        }
        IOTracker meta(*journalled);
        meta.mFlags |= IOTracker::kMeta;
        return dm->WriteData(static_cast<unsigned short>(slot), window, lba, meta, 0);
    }

private:
    alignas(512) UINT8 mData[kBlockBytes];
    DataStore* mStore = nullptr;
};

// One set of `writes` 4 KiB writes spread over the first `slots` disks,
// from `lba` on; the commit's status.
StatusCode commitSet(Source& source, unsigned writes, unsigned slots, UINT64 lba)
{
    IOTracker iot(IOTracker::WRITE);
    for (unsigned i = 0; i < writes; ++i) {
        const StatusCode staged = source.write(i % slots, lba + (i / slots) * kBlockSectors, &iot);
        if (staged.failed()) {
            return staged;
        }
    }
    return iot.commit();
}

void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tJ2Bench", kPriority, body); }

// Each sample as one iteration's time, with the median, the 99th
// percentile and the longest beside the mean.
void reportSamples(benchmark::State& state, std::vector<double> seconds)
{
    size_t i = 0;
    for (auto _ : state) {
        state.SetIterationTime(seconds[i++ % seconds.size()]);
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["median_us"] = seconds[seconds.size() / 2] * 1e6;
    state.counters["p99_us"] = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] * 1e6;
    state.counters["max_us"] = seconds.back() * 1e6;
}

// How long `step` takes; negative when it fails.
double timed(const std::function<StatusCode()>& step)
{
    const Clock::time_point start = Clock::now();
    return step().failed() ? -1 : secondsSince(start);
}

// Threads of the process, each committing sets of `writes` 4 KiB writes
// on its own disk (or writing them plainly) until stopped.
class Committers {
public:
    Committers(unsigned threads, unsigned writes, bool journalled)
    {
        for (unsigned t = 0; t < threads; ++t) {
            mThreads.push_back(std::make_unique<threadtest::Runner>("tJ2BenchLoad", kPriority, [=, this] {
                Source source;
                for (UINT64 n = 0; !mStop; ++n) {
                    const UINT64 lba = kFirstLba + (n % 4096) * writes * kBlockSectors;
                    const bool failed = journalled ? commitSet(source, writes, 1, lba).failed()
                                                   : source.write(t, lba, nullptr).failed();
                    mFailed = mFailed || failed;
                    ++mDone;
                }
            }));
        }
    }
    ~Committers() { stop(); }
    Committers(const Committers&) = delete;
    Committers& operator=(const Committers&) = delete;

    void stop()
    {
        mStop = true;
        mThreads.clear();
    }
    bool failed() const { return mFailed; }
    // Waits until the threads have done something, so that what is
    // measured next runs under their load.
    void awaitWork() const
    {
        while (mDone.load() < mThreads.size() && !mFailed) {
            std::this_thread::yield();
        }
    }

private:
    std::atomic<bool> mStop{false};
    std::atomic<bool> mFailed{false};
    std::atomic<UINT64> mDone{0};
    std::vector<std::unique_ptr<threadtest::Runner>> mThreads;
};

// The load the samples of a benchmark run under.
struct Load {
    unsigned threads = 0;
    unsigned writes = 1;
    bool journalled = true;
};

// `count` samples taken on a thread of the process under the load, each
// `sample(n)` timing itself (negative when it failed), as the run's
// iterations; the run fails when a sample or the load did.
void runSamples(benchmark::State& state, int count, Load load, const std::function<double(int)>& sample)
{
    if (!stackReady(state)) {
        return;
    }
    std::vector<double> seconds;
    bool failed = false;
    onProcessThread([&] {
        Committers committers(load.threads, load.writes, load.journalled);
        committers.awaitWork();
        for (int n = 0; n < count && !failed; ++n) {
            seconds.push_back(sample(n));
            failed = seconds.back() < 0;
        }
        committers.stop();
        failed = failed || committers.failed();
    });
    if (failed) {
        state.SkipWithError("a write, commit or flush failed");
        return;
    }
    reportSamples(state, seconds);
}

// Whether a set of `perSlot` 4 KiB writes on each of the first `slots`
// slots would leave one of their journalettes past half full, of control
// room or of payload: what the journal holds is counted, whatever ran
// before.
bool wouldPassHalf(unsigned slots, unsigned perSlot)
{
    const LockObject::ExclusiveLockInstance soft(&j2().lJ2Soft);
    const UINT32 ctrl = sizeof(AtomicSet) + sizeof(J2Transaction) * perSlot;
    const UINT32 payload = perSlot * kBlockBytes;
    for (unsigned slot = 0; slot < slots; ++slot) {
        const J2SoftJournal::Space& free = j2().softJournal().space[slot];
        if (free.ctrl < j2CtrlSize / 2 + ctrl || free.payload < j2PayloadSize / 2 + payload) {
            return true;
        }
    }
    return false;
}

// Sets of range(0) writes on range(1) disks, each sample timing `step`
// on a set staged from `source`, committed by the end of the step. The
// journal is spilled (untimed) before a slot's journalette would pass half
// full: a commit into a journal its disks cannot drain as fast measures
// the disks, not the commit, and a commit that spills on demand meets the
// spill it started last time still running.
using CommitStep = std::function<double(IOTracker& iot, const Source& source, unsigned writes, unsigned slots)>;
void commitSamples(benchmark::State& state, const CommitStep& step)
{
    const auto writes = static_cast<unsigned>(state.range(0));
    const auto slots = static_cast<unsigned>(state.range(1));
    const unsigned perSlot = (writes + slots - 1) / slots;
    Source source;
    runSamples(state, kSamples, {}, [&](int n) {
        if (wouldPassHalf(slots, perSlot) && j2().forceFlush(false).failed()) {
            return -1.0;
        }
        // The spills' disk writes make the host write journal pages back.
        for (unsigned slot = 0; slot < slots; ++slot) {
            const J2SoftJournal::Load& load = j2().softJournal().load[slot];
            if (!makeWritable(load.ctrl, sizeof(AtomicSet) * (perSlot + 2)) ||
                !makeWritable(load.payload, perSlot * kBlockBytes)) {
                return -1.0;
            }
        }
        IOTracker iot(IOTracker::WRITE);
        for (unsigned i = 0; i < writes; ++i) {
            if (source.write(i % slots, kFirstLba + (UINT64(n) * writes + i) * kBlockSectors, &iot).failed()) {
                return -1.0;
            }
        }
        return step(iot, source, writes, slots);
    });
}

void BM_J2Commit(benchmark::State& state)
{
    commitSamples(
        state, [](IOTracker& iot, const Source&, unsigned, unsigned) { return timed([&] { return iot.commit(); }); });
}

// The bytes a commit lays into journal memory, copied to the very places
// it lays them in next: on each slot the set touches, its header and
// records (as zeros, which leave the chain's end where it is) and its
// writes' data; then the set is committed untimed. Those places come to
// the copy as they come to the commit, last read by the spill from other
// processors: a journalette nothing else touches would stay in this
// processor's cache and time a copy the commit never gets.
void BM_J2Commit_Baseline(benchmark::State& state)
{
    static const UINT8 kZeros[sizeof(AtomicSet) + sizeof(J2Transaction) * kMostWrites] = {};
    commitSamples(state, [](IOTracker& iot, const Source& source, unsigned writes, unsigned slots) {
        const double seconds = timed([&] {
            for (unsigned slot = 0; slot < std::min(writes, slots); ++slot) {
                const unsigned records = writes / slots + (slot < writes % slots ? 1 : 0);
                memcpy(j2().softJournal().load[slot].ctrl, kZeros, sizeof(AtomicSet) + sizeof(J2Transaction) * records);
            }
            for (unsigned i = 0; i < writes; ++i) {
                UINT8* const at = j2().softJournal().load[i % slots].payload + (i / slots) * kBlockBytes;
                memcpy(at, source.data(), kBlockBytes);
            }
            benchmark::ClobberMemory();
            return StatusCode(StatusCode::Success);
        });
        return iot.commit().failed() ? -1.0 : seconds;
    });
}

// How long a taker of lJ2Soft waits while four threads commit sets of 4
// writes: a commit's hold, seen from outside.
void BM_J2SoftHold(benchmark::State& state)
{
    runSamples(state, kSamples * 5, {kDisks, 4, true}, [](int) {
        return timed([] {
            LockObject::ExclusiveLockInstance hold(&j2().lJ2Soft);
            return StatusCode(StatusCode::Success);
        });
    });
}

// The blocks of a journalette's worth of 4 KiB writes on each disk: one
// after the other, or scattered over the rest of the disk's 8 GiB.
std::vector<UINT64> spillBlocks(bool scattered)
{
    std::vector<UINT64> blocks(kJournaletteBlocks);
    if (!scattered) {
        std::iota(blocks.begin(), blocks.end(), kFirstLba / kBlockSectors);
        return blocks;
    }
    std::mt19937_64 random(20261230);
    std::uniform_int_distribution<UINT64> place(kFirstLba / kBlockSectors, kSectors / kBlockSectors - 1);
    for (UINT64& block : blocks) {
        block = place(random);
    }
    return blocks;
}

// Sets of 64 writes, committed until every disk's journalette payload is
// full, then forceFlush: until the last block is on its disk.
void BM_J2Spill(benchmark::State& state)
{
    if (!stackReady(state)) {
        return;
    }
    const std::vector<UINT64> blocks = spillBlocks(state.range(0) != 0);
    constexpr unsigned kPerSet = 64;
    bool failed = false;
    for (auto _ : state) {
        J2Manager::Stats before{};
        double seconds = 0;
        onProcessThread([&] {
            failed = j2().forceFlush(false).failed();
            before = j2().stats;
            Source source;
            const Clock::time_point start = Clock::now();
            for (size_t b = 0; b < blocks.size() && !failed; b += kPerSet / kDisks) {
                IOTracker iot(IOTracker::WRITE);
                for (size_t i = b; i < std::min(blocks.size(), b + kPerSet / kDisks); ++i) {
                    for (unsigned slot = 0; slot < kDisks && !failed; ++slot) {
                        failed = source.write(slot, blocks[i] * kBlockSectors, &iot).failed();
                    }
                }
                failed = failed || iot.commit().failed();
            }
            failed = failed || j2().forceFlush(false).failed();
            seconds = secondsSince(start);
        });
        if (failed) {
            state.SkipWithError("a commit or the flush failed");
            return;
        }
        state.SetIterationTime(seconds);
        const J2Manager::Stats& after = j2().stats;
        // The records the spill found, and the disk writes it merged them into.
        const double records = after.numNonOptIo - before.numNonOptIo;
        const double diskWrites = after.numIo - before.numIo;
        state.counters["records"] = records;
        state.counters["disk_writes"] = diskWrites;
        state.counters["merge_ratio"] = diskWrites > 0 ? records / diskWrites : 0;
    }
    state.SetBytesProcessed(INT64(state.iterations()) * INT64(blocks.size() * kDisks * kBlockBytes));
}

// The same blocks written by the disk manager, a thread per disk, then
// every disk flushed.
void BM_J2Spill_Baseline(benchmark::State& state)
{
    if (!stackReady(state)) {
        return;
    }
    const std::vector<UINT64> blocks = spillBlocks(state.range(0) != 0);
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        {
            std::vector<std::unique_ptr<threadtest::Runner>> writers;
            for (unsigned slot = 0; slot < kDisks; ++slot) {
                writers.push_back(std::make_unique<threadtest::Runner>("tJ2BenchDm", kPriority, [&, slot] {
                    Source source;
                    for (size_t i = 0; i < blocks.size() && !failed; ++i) {
                        failed = failed || source.write(slot, blocks[i] * kBlockSectors, nullptr).failed();
                    }
                }));
            }
        }
        onProcessThread([&] { failed = failed || flushDisks().failed(); });
        state.SetIterationTime(secondsSince(start));
    }
    if (failed) {
        state.SkipWithError("a write or the flush failed");
        return;
    }
    state.SetBytesProcessed(INT64(state.iterations()) * INT64(blocks.size() * kDisks * kBlockBytes));
}

// forceFlush with range(0) threads committing single 4 KiB writes.
void BM_J2ForceFlush(benchmark::State& state)
{
    runSamples(state, kSamples / 2, {static_cast<unsigned>(state.range(0)), 1, true},
               [](int) { return timed([] { return j2().forceFlush(false); }); });
}

// The disks' flush alone, under as many threads writing plainly.
void BM_J2ForceFlush_Baseline(benchmark::State& state)
{
    runSamples(state, kSamples / 2, {static_cast<unsigned>(state.range(0)), 1, false},
               [](int) { return timed(flushDisks); });
}

void commitShapes(benchmark::internal::Benchmark* b)
{
    for (int writes : {1, 4, int(kMostWrites)}) {
        for (int slots : {1, 4}) {
            b->Args({writes, slots});
        }
    }
    b->Iterations(kSamples)->UseManualTime();
}

BENCHMARK(BM_J2Commit)->Apply(commitShapes);
BENCHMARK(BM_J2Commit_Baseline)->Apply(commitShapes);
BENCHMARK(BM_J2SoftHold)->Iterations(kSamples * 5)->UseManualTime();
BENCHMARK(BM_J2Spill)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime();
BENCHMARK(BM_J2Spill_Baseline)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime();
BENCHMARK(BM_J2ForceFlush)->Arg(0)->Arg(4)->Iterations(kSamples / 2)->UseManualTime();
BENCHMARK(BM_J2ForceFlush_Baseline)->Arg(0)->Arg(4)->Iterations(kSamples / 2)->UseManualTime();

} // namespace
