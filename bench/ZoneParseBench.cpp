// The zone parse's run finding over one zone's cluster bitmap (32,760
// bytes: 262,080 clusters), fed a 512-byte sector at a time as a loaded
// window gives it, beside a plain byte scan of the same bytes that finds
// the same runs: whole bytes of 0xFF and 0x00 passed at once, bits one by
// one in every other byte. Patterns: all allocated, all free, alternating
// bits (a run of one cluster at every other cluster).
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/RatioTable.h"
#include "ixo/clustermanager/FreeRunFinder.h"

namespace {

constexpr UINT32 kZoneBytes = 32760;
constexpr UINT32 kZoneBits = kZoneBytes * 8;
constexpr UINT32 kSectorBytes = 512;

const UINT8 kPatternBytes[] = {0xFF, 0x00, 0x55};
const char* const kPatternNames[] = {"all allocated", "all free", "alternating"};

// What the parse keeps of each run.
struct Found {
    UINT64 clusters = 0;
    UINT32 runs = 0;
    bool operator()(UINT32 first, UINT32 end)
    {
        clusters += end - first;
        ++runs;
        return true;
    }
};

Found findBySectors(const std::vector<UINT8>& bitmap)
{
    Found found;
    FreeRunFinder finder(kZoneBits);
    for (UINT32 at = 0; at < kZoneBytes; at += kSectorBytes) {
        (void)finder.Feed(bitmap.data() + at, kSectorBytes, found);
    }
    (void)finder.Finish(found);
    return found;
}

Found findByBytes(const std::vector<UINT8>& bitmap)
{
    Found found;
    bool inRun = false;
    UINT32 start = 0;
    for (UINT32 byte = 0; byte < kZoneBytes; ++byte) {
        const UINT8 value = bitmap[byte];
        if (value == (inRun ? 0x00 : 0xFF)) {
            continue;
        }
        for (UINT32 bit = 0; bit < 8; ++bit) {
            const bool free = (value >> bit & 1) == 0;
            if (free != inRun) {
                if (inRun) {
                    found(start, byte * 8 + bit);
                } else {
                    start = byte * 8 + bit;
                }
                inRun = free;
            }
        }
    }
    if (inRun) {
        found(start, kZoneBits);
    }
    return found;
}

template <Found (*find)(const std::vector<UINT8>&)>
void runPattern(benchmark::State& state)
{
    const std::vector<UINT8> bitmap(kZoneBytes, kPatternBytes[state.range(0)]);
    state.SetLabel(kPatternNames[state.range(0)]);
    for (auto _ : state) {
        Found found = find(bitmap);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kZoneBytes);
}

void BM_ZoneBitmapParse(benchmark::State& state) { runPattern<findBySectors>(state); }
void BM_ZoneBitmapParse_Baseline(benchmark::State& state) { runPattern<findByBytes>(state); }

BENCHMARK(BM_ZoneBitmapParse)->DenseRange(0, 2);
BENCHMARK(BM_ZoneBitmapParse_Baseline)->DenseRange(0, 2);

[[maybe_unused]] const bool kTarget =
    benchratio::setTarget("BM_ZoneBitmapParse", benchratio::withinTimes(3, "a byte scan"));

} // namespace
