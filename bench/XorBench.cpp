// Parity of 4 and 8 sources of 64 KiB, in software and on the XOR engine
// through the kernel's offload, against memcpy of the same source bytes
// (each source copied over the destination in turn). Bytes per second
// count the source bytes.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

#include "ixo/foundation/ThreadPriority.h"
#include "ixo/zonemanager/XORBlock.h"
#include "ixo/zonemanager/XOREngine.h"
#include "platform/vx/taskLib.h"
#include "tests/ixo/KernelStandIn.h"

namespace {

constexpr unsigned long kBlockBytes = 64 * 1024;
constexpr int kProcessPriority = 150;

struct Blocks {
    explicit Blocks(unsigned count) : storage(count + 1, std::vector<unsigned char>(kBlockBytes + 32))
    {
        for (unsigned i = 0; i < count; ++i) {
            sources.push_back(aligned(i));
            memset(sources.back(), static_cast<int>(i * 37 + 1), kBlockBytes);
        }
        dest = aligned(count);
    }
    unsigned char* aligned(unsigned i)
    {
        unsigned char* base = storage[i].data();
        return base + (32 - reinterpret_cast<uintptr_t>(base) % 32) % 32;
    }

    std::vector<std::vector<unsigned char>> storage;
    std::vector<unsigned char*> sources;
    unsigned char* dest;
};

// The engine's calls come from a thread the process knows, with the
// kernel's side in place.
void engineReady()
{
    kernelstandin::install();
    vxworks_task_priority_set(vx::taskIdSelf(), kProcessPriority);
}

void setBytes(benchmark::State& state, unsigned sources)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes * sources);
}

// Two- and three-source passes, as the window functions combine them.
void softwareXor(Blocks& b)
{
    auto& s = b.sources;
    if (s.size() == 4) {
        XORBlock(s[0], s[1], b.dest, kBlockBytes);
        XORBlockAccumulate(s[2], s[3], b.dest, kBlockBytes);
        return;
    }
    XORBlock(s[0], s[1], s[2], b.dest, kBlockBytes);
    XORBlockAccumulate(s[3], s[4], s[5], b.dest, kBlockBytes);
    XORBlockAccumulate(s[6], s[7], b.dest, kBlockBytes);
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
        if (admaXor(count, blocks.sources.data(), blocks.dest, kBlockBytes).value != StatusCode::Success) {
            state.SkipWithError("engine call failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    setBytes(state, count);
}
BENCHMARK(BM_XorEngine)->Arg(4)->Arg(8);

void BM_XorMemcpyBaseline(benchmark::State& state)
{
    const unsigned count = static_cast<unsigned>(state.range(0));
    Blocks blocks(count);
    for (auto _ : state) {
        for (unsigned char* source : blocks.sources) {
            memcpy(blocks.dest, source, kBlockBytes);
        }
        benchmark::DoNotOptimize(blocks.dest);
        benchmark::ClobberMemory();
    }
    setBytes(state, count);
}
BENCHMARK(BM_XorMemcpyBaseline)->Arg(4)->Arg(8);

} // namespace
