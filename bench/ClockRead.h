// The baseline of the calls that read a clock or ask for the core: a read
// of the host's monotonic clock.
#pragma once

#include <benchmark/benchmark.h>
#include <ctime>

#include "bench/StartBarrier.h"

namespace benchclock {

inline void clockRead(benchmark::State& state)
{
    benchstart::startTogether(state);
    for (auto _ : state) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}

} // namespace benchclock
