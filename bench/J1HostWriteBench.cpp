// Host writes along the journal's whole path, on a new pack of four image
// disks with the CAT, the host LBA cache and the journal loaded: each
// write taken as a transport takes it (j1Allocate, the data copied in,
// CreateStore, allocateTag, answered at once) and handed to
// WriteJournal::ProcessHostWrite, while the drain threads coalesce and
// stand-in write workers write the elements back to the images.
//
// - BM_J1HostWriteAck: 4 KiB random writes on 1 and 4 threads, IOPS and
//   the p50 and p99 of one write's time until its handler returns; beside
//   the same path without ProcessHostWrite (the tag and the buffer given
//   back at once).
// - BM_J1HostWriteDrain: 1 MiB sequential writes (two 512 KiB journal
//   requests, the largest J1 buffer pair) until J1 has drained to the
//   disks, MB/s, with the tags per element and the flushes per GiB; beside
//   CATManager::LockAndWriteData of the same bytes and a flush. Once the
//   writes stop, what is left below the bulk list's busy threshold (12 to
//   15 MiB here) leaves one element per idle tick, and J1's empty flush
//   sleeps a tick first: a tail of about 120 ms whatever the run's length.
//   The 64 MiB run shows that tail, timed until J1 is empty. The 512 MiB
//   run, which the target is about, is the sustained rate: timed until the
//   bulk list is no longer busy, after which only that idle-paced tail is
//   left, and scaled from the bytes drained by then to all of them;
//   "to_empty_ms" is its time until J1 is empty, tail included.
//
// When the journal's buffers run out, the kernel asks the process to flush
// the disks on its management queue; a reader of that queue flushes as the
// process's transport does, or the kernel's sender would wait for ever on
// the full queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "abi/kernelRtpObjects.h"
#include "abi/kernelRtpRecords.h"
#include "abi/objectNames.h"
#include "bench/BenchPack.h"
#include "bench/ClockRead.h"
#include "bench/RatioTable.h"
#include "bench/StartBarrier.h"
#include "ixo/cat/CATManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/writejournal/J1Replay.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/J1TagList.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteJournal.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/vx/msgQLib.h"
#include "tests/support/J1Harness.h"
#include "tests/support/J1HarnessHost.h"
#include "tests/support/J1HarnessKernel.h"

namespace {

constexpr unsigned kPackDisks = 4;
constexpr UINT32 kLun = 0;
constexpr UINT64 kLunMaxLba = (1ull << 21) - 1;
constexpr UINT32 kRandomSectors = 8;
// 1 MiB writes as two requests of the largest J1 buffer pair.
constexpr UINT32 kSequentialSectors = 1024;
// The runs' lengths: the tail shown, and the sustained rate.
constexpr int kTailMiB = 64;
constexpr int kSustainedMiB = 512;
constexpr double kGiB = 1024.0 * 1024 * 1024;

// The process's end of the management queue, for the rest of the
// program: each disk-flush notice flushes J1's disks as a request of the
// kernel's; the other messages are not expected here and are dropped.
int readManagementQueue(int arg)
{
    MSG_Q_ID queue = reinterpret_cast<MSG_Q_ID>(static_cast<intptr_t>(arg));
    static std::vector<char> message(zelko::abi::kMgmtQueueMessageSize);
    for (;;) {
        const ssize_t got = vx::msgQReceive(queue, message.data(), message.size(), WAIT_FOREVER);
        qvCmdBlock cmd{};
        if (got < static_cast<ssize_t>(sizeof cmd)) {
            continue;
        }
        memcpy(&cmd, message.data(), sizeof cmd);
        if ((cmd.flags & QV_CMD_FLUSH_DISKS) != 0) {
            (void)J1Tag::GetInstance()->FlushDisks(LxRequest); // the next notice asks again
        }
    }
}

bool startManagementReader()
{
    // The kernel's start-up makes its management queues before the process
    // starts; the journal's stand-in kernel does not.
    if (kernelRtpInterfaceInit() != 0) {
        return false;
    }
    MSG_Q_ID queue = vx::msgQOpen(zelko::abi::kQvToRtpQName, 0, 0, 0, 0, nullptr);
    // A thread of the process's own kind: the flush raises its priority
    // through the thread records.
    int tid = 0;
    return queue != nullptr &&
           vxworks_thread_create_custom(&tid, "tBenchMgmt", reinterpret_cast<FUNCPTR>(&readManagementQueue),
                                        static_cast<int>(reinterpret_cast<intptr_t>(queue)), 100, 64 * 1024) == 0;
}

// The journal started and loaded as the system's start-up and pack load do.
// The pack's start has already started the NVRAM service under the metadata
// journal: starting it again would clear that journal under the pack. The
// system starts synchronous, and the utilisation daemon leaves a pack that
// is not full asynchronous: writes answered at once, the drains coalescing.
bool loadJournal()
{
    const bool loaded = benchpack::loadCatWithLunZero(kLunMaxLba) && j1harness::startKernelJournal() &&
                        startManagementReader() && J1Tag::GetInstance()->Initialize(false).ok() &&
                        WriteJournal::GetInstance()->Initialize().ok() && J1Tag::GetInstance()->LoadDiskPack().ok() &&
                        WriteJournal::GetInstance()->LoadDiskPack().ok() &&
                        WriteJournal::GetInstance()->LoadDiskPack2().ok();
    TopEnd::GetInstance()->clearSynchronous();
    return loaded;
}

const j1harness::WriteLog& log()
{
    static const j1harness::WriteLog discarded("/dev/null");
    return discarded;
}

// The host path and its workers, for the rest of the program.
struct Path {
    j1harness::WriteWorkers& workers = *new j1harness::WriteWorkers;
    j1harness::HostPath& path = *new j1harness::HostPath(*WriteJournal::GetInstance()->pJ1MemoryPool, log());
};

bool ready(benchmark::State& state)
{
    return benchpack::readyLaidAsNew(state, benchpack::clusterPack(kPackDisks), loadJournal,
                                     "the CAT or the journal could not be loaded");
}

Path& path()
{
    static Path* made = new Path;
    return *made;
}

std::atomic<UINT32> serials{0};

j1harness::HostWrite randomWrite(std::mt19937& random)
{
    const UINT64 clusters = (kLunMaxLba + 1) / kRandomSectors;
    return {kLun, (random() % clusters) * kRandomSectors, kRandomSectors};
}

// The p50 and p99 of the run's write times, in microseconds.
void reportLatencies(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] = benchmark::Counter(micros[micros.size() * 99 / 100], benchmark::Counter::kAvgThreads);
    state.counters["IOPS"] = benchmark::Counter(static_cast<double>(micros.size()), benchmark::Counter::kIsRate);
}

template <class Write>
void timedWrites(benchmark::State& state, const Write& write)
{
    std::mt19937 random(state.thread_index() + 1);
    std::vector<double> micros;
    benchstart::startTogether(state);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!write(randomWrite(random), ++serials)) {
            state.SkipWithError("a write was refused");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    reportLatencies(state, micros);
}

void BM_J1HostWriteAck(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    Path& host = path();
    timedWrites(state, [&](const j1harness::HostWrite& w, UINT32 serial) { return host.path.submit(w, serial); });
}
BENCHMARK(BM_J1HostWriteAck)->Threads(1)->Threads(4)->UseRealTime();

// The transport's steps alone, everything given back at once.
void BM_J1HostWriteAck_Baseline(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    WJMemoryPool& pool = *WriteJournal::GetInstance()->pJ1MemoryPool;
    timedWrites(state, [&](const j1harness::HostWrite& w, UINT32 serial) {
        ClientRequest request(IOTracker::WRITE);
        J1ReplayTag* tag = j1harness::takeIntoJournal(pool, w, serial, request);
        if (tag == nullptr) {
            return false;
        }
        request.flags |= ClientRequest::RESP;
        log().append(j1harness::ackedWrite(w, serial, *tag));
        J1Replay::GetInstance()->abortTag(*tag);
        request.writeStore->DecRef();
        return true;
    });
}
BENCHMARK(BM_J1HostWriteAck_Baseline)->Threads(1)->Threads(4)->UseRealTime();

// Both drain benchmarks' runs, one whole pass each.
void drainRuns(benchmark::internal::Benchmark* runs)
{
    runs->Arg(kTailMiB)
        ->Arg(kSustainedMiB)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime();
}

using benchclock::secondsSince;

// The time from `start` until the LUN's bulk list is no longer busy, the
// end of the drain under pressure, scaled from the sectors drained by then
// to all `sectors` written: what they take at the sustained rate.
double sustainedSeconds(std::chrono::steady_clock::time_point start, UINT64 sectors)
{
    const J1TagList* list = J1Tag::GetInstance()->FindTagListForLUN(kLun);
    // Slept, not spun: the drain's threads share the host's processors.
    while (list != nullptr && list->BulkBusy(false)) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double seconds = secondsSince(start);
    const UINT64 left = list != nullptr ? list->GetUnprocessedBulkCapacity() : 0;
    return seconds * static_cast<double>(sectors) / static_cast<double>(sectors - std::min(left, sectors - 1));
}

void BM_J1HostWriteDrain(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    Path& host = path();
    const auto mib = static_cast<UINT32>(state.range(0));
    const UINT64 elements = host.workers.elements();
    const UINT64 tags = host.workers.tags();
    const UINT64 flushes = j1harness::replayFlushes();
    const bool sustained = mib == kSustainedMiB;
    double toEmpty = 0;
    UINT64 lba = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (UINT32 i = 0; i < 2 * mib; ++i, lba += kSequentialSectors) {
            if (!host.path.submit({kLun, lba % (kLunMaxLba + 1), kSequentialSectors}, ++serials)) {
                state.SkipWithError("a write was refused");
                return;
            }
        }
        const double underPressure = sustained ? sustainedSeconds(start, 2ull * mib * kSequentialSectors) : 0;
        if (!j1harness::waitForJ1Empty()) {
            state.SkipWithError("J1 did not drain");
            return;
        }
        toEmpty = secondsSince(start);
        state.SetIterationTime(sustained ? underPressure : toEmpty);
    }
    state.counters["to_empty_ms"] = toEmpty * 1e3;
    const double bytes = static_cast<double>(state.iterations()) * mib * 1024 * 1024;
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    const UINT64 drained = host.workers.elements() - elements;
    state.counters["tags_per_element"] =
        static_cast<double>(host.workers.tags() - tags) / static_cast<double>(std::max<UINT64>(drained, 1));
    state.counters["flushes_per_GiB"] = static_cast<double>(j1harness::replayFlushes() - flushes) * kGiB / bytes;
}
BENCHMARK(BM_J1HostWriteDrain)->Apply(drainRuns);

// The same bytes through the CAT's own write path, then the flush.
void BM_J1HostWriteDrain_Baseline(benchmark::State& state)
{
    if (!ready(state)) {
        return;
    }
    // On a cache line, as the disks take a buffer (the journal's are).
    alignas(64) static UINT8 data[kSequentialSectors * j1harness::kSector];
    [[maybe_unused]] static const bool filled = (memset(data, 0x5A, sizeof data), true);
    const auto mib = static_cast<UINT32>(state.range(0));
    // The sustained rate leaves out the closing flush, as the drain's
    // leaves out J1's.
    const bool sustained = mib == kSustainedMiB;
    UINT64 lba = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        double seconds = 0;
        bool written = true;
        benchpack::onProcessThread([&] {
            for (UINT32 i = 0; i < 2 * mib && written; ++i, lba += kSequentialSectors) {
                ClientRequest request(IOTracker::WRITE);
                request.lun = kLun;
                request.lba = lba % (kLunMaxLba + 1);
                request.length = kSequentialSectors;
                request.flags = ClientRequest::WRITER;
                request.writeStore = new DataStore(data, sizeof data, DataStore::Normal);
                written = CATManager::GetInstance()->LockAndWriteData(request).ok();
            }
            seconds = secondsSince(start);
            IOTracker iot(IOTracker::WRITE);
            written = written && DiskPackManager::GetInstance()->flushDisks(iot).ok();
        });
        if (!written) {
            state.SkipWithError("a write failed");
            return;
        }
        state.SetIterationTime(sustained ? seconds : secondsSince(start));
    }
    const double bytes = static_cast<double>(state.iterations()) * mib * 1024 * 1024;
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_J1HostWriteDrain_Baseline)->Apply(drainRuns);

[[maybe_unused]] const bool kAckTarget =
    benchratio::setTarget("BM_J1HostWriteAck", benchratio::withinTimes(3, "the same path without ProcessHostWrite"));
// The target is the sustained rate's; the shorter run is there to show
// the fixed tail beside it.
[[maybe_unused]] const bool kDrainTarget = benchratio::setTarget(
    "BM_J1HostWriteDrain/" + std::to_string(kSustainedMiB) + "/iterations:1/repeats:3/manual_time",
    benchratio::atLeastPercent(70, "CATManager::LockAndWriteData of the same bytes"));

} // namespace
