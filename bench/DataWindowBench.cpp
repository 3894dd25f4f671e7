// Window copy and compare of 1 MiB, over stores of 32 KiB cached memory
// blocks seen through panes that do not start on a block, as transfers see
// them.
#include <benchmark/benchmark.h>

#include "bench/BenchPools.h"
#include "ixo/memory/DataWindow.h"

namespace {

using benchpools::poolsReady;

constexpr unsigned long kWindowBytes = 1024 * 1024;
constexpr unsigned long kStoreBytes = kWindowBytes + 64 * 1024;

void windowCopy(benchmark::State& state)
{
    poolsReady();
    DataWindow src(kStoreBytes, 512, kWindowBytes);
    DataWindow dest(kStoreBytes, 4096, kWindowBytes);
    (void)src.PatternFill(0xA5A5A5A5); // a fill cannot fail
    for (auto _ : state) {
        dest.Write(src);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kWindowBytes);
}
BENCHMARK(windowCopy);

void windowCompare(benchmark::State& state)
{
    poolsReady();
    DataWindow a(kStoreBytes, 512, kWindowBytes);
    DataWindow b(kStoreBytes, 4096, kWindowBytes);
    (void)a.PatternFill(0x5A5A5A5A); // a fill cannot fail
    b.Write(a);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.CompareContents(b));
    }
    state.SetBytesProcessed(state.iterations() * kWindowBytes);
}
BENCHMARK(windowCompare);

} // namespace
