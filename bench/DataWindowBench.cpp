// Window copy and compare of 1 MiB, over stores of 32 KiB cached memory
// blocks seen through panes that do not start on a block, as transfers see
// them; their baselines are memcpy and memcmp of 1 MiB of plain memory.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

#include "bench/BenchPools.h"
#include "ixo/memory/DataWindow.h"

namespace {

using benchpools::poolsReady;

constexpr unsigned long kWindowBytes = 1024 * 1024;
constexpr unsigned long kStoreBytes = kWindowBytes + 64 * 1024;

void setBytes(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * kWindowBytes); }

void BM_WindowCopy(benchmark::State& state)
{
    poolsReady();
    DataWindow src(kStoreBytes, 512, kWindowBytes);
    DataWindow dest(kStoreBytes, 4096, kWindowBytes);
    (void)src.PatternFill(0xA5A5A5A5); // a fill cannot fail
    for (auto _ : state) {
        dest.Write(src);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_WindowCopy);

void BM_WindowCopy_Baseline(benchmark::State& state)
{
    std::vector<unsigned char> src(kWindowBytes, 0xA5);
    std::vector<unsigned char> dest(kWindowBytes);
    for (auto _ : state) {
        memcpy(dest.data(), src.data(), kWindowBytes);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_WindowCopy_Baseline);

void BM_WindowCompare(benchmark::State& state)
{
    poolsReady();
    DataWindow a(kStoreBytes, 512, kWindowBytes);
    DataWindow b(kStoreBytes, 4096, kWindowBytes);
    (void)a.PatternFill(0x5A5A5A5A); // a fill cannot fail
    b.Write(a);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.CompareContents(b));
    }
    setBytes(state);
}
BENCHMARK(BM_WindowCompare);

void BM_WindowCompare_Baseline(benchmark::State& state)
{
    std::vector<unsigned char> a(kWindowBytes, 0x5A);
    std::vector<unsigned char> b(a);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcmp(a.data(), b.data(), kWindowBytes));
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_WindowCompare_Baseline);

} // namespace
