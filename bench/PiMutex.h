// The baseline of the lock benchmarks: a lock and unlock of a host mutex
// with priority inheritance, one mutex for every thread of a run.
#pragma once

#include <benchmark/benchmark.h>
#include <pthread.h>

#include "bench/StartBarrier.h"

namespace benchpi {

inline pthread_mutex_t& piMutex()
{
    static pthread_mutex_t* mutex = [] {
        auto* m = new pthread_mutex_t;
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(m, &attr);
        pthread_mutexattr_destroy(&attr);
        return m;
    }();
    return *mutex;
}

inline void piMutexPair(benchmark::State& state)
{
    pthread_mutex_t& mutex = piMutex();
    benchstart::startTogether(state);
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
}

} // namespace benchpi
