// Parity of 4 and 8 sources of 64 KiB, in software and on the XOR engine
// through the kernel's offload, against memcpy of the same source bytes
// (each source copied over the destination in turn); and the parity of a
// six-column stripe over windows, single and dual (row and diagonal), as a
// stripe write computes it, against memcpy of the stripe's bytes. Bytes
// per second count the source bytes.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "bench/BenchPools.h"
#include "bench/KernelServices.h"
#include "bench/RatioTable.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/zonemanager/XORBlock.h"
#include "ixo/zonemanager/XOREngine.h"
#include "ixo/zonemanager/XORWindow.h"
#include "platform/vx/mmanLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr unsigned long kBlockBytes = 64 * 1024;
constexpr int kProcessPriority = 150;
constexpr unsigned kSourcesMax = 8;

// The blocks are mapped through the platform, as the storage process's
// heap and buffers are on the booted unit (the kernel checks them as it
// checks the process's), and the source table lies on the calling task's
// stack.
struct Blocks {
    explicit Blocks(unsigned count) : count(count)
    {
        for (unsigned i = 0; i < count; ++i) {
            sources[i] = block();
            memset(sources[i], static_cast<int>(i * 37 + 1), kBlockBytes);
        }
        dest = block();
    }
    ~Blocks()
    {
        for (unsigned i = 0; i < count; ++i) {
            release(sources[i]);
        }
        release(dest);
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    static unsigned char* block()
    {
        void* p = vx::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            abort();
        }
        return static_cast<unsigned char*>(p);
    }
    static void release(unsigned char* p) { (void)vx::munmap(p, kBlockBytes); }

    unsigned count;
    unsigned char* sources[kSourcesMax] = {};
    unsigned char* dest;
};

// The engine's calls come from a thread the process knows, through the
// kernel's own system-call routines.
void engineReady()
{
    benchkernel::install();
    vxworks_task_priority_set(vx::taskIdSelf(), kProcessPriority);
}

void setBytes(benchmark::State& state, unsigned sources)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes * sources);
}

// Two- and three-source passes, as the window functions combine them.
void softwareXor(Blocks& b)
{
    // The passes over memory cannot fail.
    unsigned char* const* s = b.sources;
    if (b.count == 4) {
        (void)XORBlock(s[0], s[1], b.dest, kBlockBytes);
        (void)XORBlockAccumulate(s[2], s[3], b.dest, kBlockBytes);
        return;
    }
    (void)XORBlock(s[0], s[1], s[2], b.dest, kBlockBytes);
    (void)XORBlockAccumulate(s[3], s[4], s[5], b.dest, kBlockBytes);
    (void)XORBlockAccumulate(s[6], s[7], b.dest, kBlockBytes);
}

void BM_XorSoftware(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    Blocks blocks(count);
    for (auto _ : state) {
        softwareXor(blocks);
        benchmark::DoNotOptimize(blocks.dest);
        benchmark::ClobberMemory();
    }
    setBytes(state, count);
}
BENCHMARK(BM_XorSoftware)->Arg(4)->Arg(8);

void BM_XorEngine(benchmark::State& state)
{
    engineReady();
    const unsigned count = static_cast<unsigned>(state.range(0));
    Blocks blocks(count);
    for (auto _ : state) {
        if (admaXor(count, blocks.sources, blocks.dest, kBlockBytes).failed()) {
            state.SkipWithError("engine call failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    setBytes(state, count);
}
BENCHMARK(BM_XorEngine)->Arg(4)->Arg(8)->UseRealTime();

void memcpySources(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    Blocks blocks(count);
    for (auto _ : state) {
        for (unsigned i = 0; i < count; ++i) {
            memcpy(blocks.dest, blocks.sources[i], kBlockBytes);
        }
        benchmark::DoNotOptimize(blocks.dest);
        benchmark::ClobberMemory();
    }
    setBytes(state, count);
}
BENCHMARK(memcpySources)->Name("BM_XorSoftware_Baseline")->Arg(4)->Arg(8);
BENCHMARK(memcpySources)->Name("BM_XorEngine_Baseline")->Arg(4)->Arg(8)->UseRealTime();

// Six data columns of 16 KiB stripe blocks, one super stripe line (six
// rows) each, cut from the stripe's data window over 32 KiB memory blocks,
// which the window does not start on.
constexpr unsigned kDataColumns = 6;
constexpr unsigned long kStripeBlockBytes = 16 * 1024;
constexpr unsigned long kColumnBytes = kDataColumns * kStripeBlockBytes;
constexpr unsigned long kStripeBytes = kDataColumns * kColumnBytes;

struct Stripe {
    Stripe()
        : data(kStripeBytes + 4096, 512, kStripeBytes), row(kColumnBytes, 0, kColumnBytes),
          diagonal(kColumnBytes, 0, kColumnBytes)
    {
        (void)data.PatternFill(0x5AA5C33C); // a fill cannot fail
        data.buildStripeWindows(0, kStripeBlockBytes, kStripeBytes / kStripeBlockBytes, columns, kDataColumns, 0);
        for (unsigned c = 0; c < kDataColumns; ++c) {
            pointers[c] = &columns[c];
        }
    }

    DataWindow data;
    DataWindow columns[kDataColumns];
    DataWindow* pointers[kDataColumns];
    DataWindow row;
    DataWindow diagonal;
};

void windowParity(benchmark::State& state, StatusCode (*parity)(Stripe&))
{
    engineReady();
    benchpools::poolsReady();
    Stripe stripe;
    for (auto _ : state) {
        if (parity(stripe).failed()) {
            state.SkipWithError("parity failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStripeBytes);
}

void BM_WindowSingleParity6(benchmark::State& state)
{
    windowParity(state, [](Stripe& s) { return s.row.XOR(s.pointers, kDataColumns); });
}
BENCHMARK(BM_WindowSingleParity6)->UseRealTime();

void BM_WindowDualParity6(benchmark::State& state)
{
    windowParity(state, [](Stripe& s) { return s.row.XOR2D(s.diagonal, s.pointers, kDataColumns, kStripeBlockBytes); });
}
BENCHMARK(BM_WindowDualParity6)->UseRealTime();

// The stripe's bytes in plain memory, each column copied over one
// column-sized destination in turn.
void memcpyStripe(benchmark::State& state)
{
    std::vector<unsigned char> stripe(kStripeBytes, 0x5A);
    std::vector<unsigned char> dest(kColumnBytes);
    for (auto _ : state) {
        for (unsigned c = 0; c < kDataColumns; ++c) {
            memcpy(dest.data(), stripe.data() + c * kColumnBytes, kColumnBytes);
        }
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStripeBytes);
}
BENCHMARK(memcpyStripe)->Name("BM_WindowSingleParity6_Baseline")->UseRealTime();
BENCHMARK(memcpyStripe)->Name("BM_WindowDualParity6_Baseline")->UseRealTime();

[[maybe_unused]] const bool kTargets =
    benchratio::setTarget("BM_XorSoftware", benchratio::atLeastPercent(80, "memcpy")) &&
    benchratio::setTarget("BM_XorEngine", benchratio::atLeastPercent(40, "memcpy")) &&
    benchratio::setTarget("BM_WindowSingleParity6", benchratio::atLeastPercent(40, "memcpy")) &&
    benchratio::setTarget("BM_WindowDualParity6", benchratio::atLeastPercent(20, "memcpy"));

} // namespace
