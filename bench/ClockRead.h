// The baseline of the calls that read a clock or ask for the core: a read
// of the host's monotonic clock; and the seconds a timed stretch took.
#pragma once

#include <benchmark/benchmark.h>
#include <chrono>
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

// Seconds since `start` on the host's steady clock.
inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace benchclock
