// The start line of every multi-threaded benchmark, baselines included:
// each thread of a run waits here until all of the run's threads are on a
// processor, so that a four-thread row always measures four threads at
// once. Google Benchmark's own start barrier sleeps on a condition
// variable: on a loaded machine its threads wake one by one, and a short
// run may finish on one thread before the next has woken.
#pragma once

#include <atomic>
#include <benchmark/benchmark.h>
#include <sched.h>

namespace benchstart {

class StartBarrier {
public:
    void ArriveAndWait(int threads)
    {
        const unsigned generation = mGeneration.load(std::memory_order_acquire);
        if (mArrived.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
            mArrived.store(0, std::memory_order_relaxed);
            mGeneration.fetch_add(1, std::memory_order_release);
            return;
        }
        // Spinning keeps the waiters on their processors; the yield lets
        // a late thread in when there are fewer processors than threads.
        while (mGeneration.load(std::memory_order_acquire) == generation) {
            sched_yield();
        }
    }

private:
    std::atomic<int> mArrived{0};
    std::atomic<unsigned> mGeneration{0};
};

// Called by every thread of a run just before its timed loop. Runs follow
// one another, so one barrier serves them all.
inline void startTogether(const benchmark::State& state)
{
    static StartBarrier barrier;
    barrier.ArriveAndWait(state.threads());
}

} // namespace benchstart
