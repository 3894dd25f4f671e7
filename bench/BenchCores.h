// The cores of the benchmarks whose work depends on the calling core (the
// slab pools' per-core stacks): the idle monitor calibrated once, as at
// start-up, so that it maps every core, and each benchmark thread bound to
// a core of its own.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

#include "bench/BenchPools.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/scheduler/BgSched.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace benchcores {

// Calibration then takes about 0.1 s instead of seven.
constexpr double kCalibrationScale = 100;

// The idle threads count for ever at the lowest priority, which the host
// only approximates: left running they would take a share of the cores the
// benchmark threads are bound to.
inline void stopIdleThreads()
{
    for (unsigned core = 0; core < kNumCores; ++core) {
        char name[16];
        snprintf(name, sizeof name, "tIdleMon%u", core);
        vx::taskSuspend(vx::taskNameToId(name));
    }
}

inline void coresCalibrated()
{
    static const bool calibrated = [] {
        benchpools::poolsReady();
        // The scheduler's and the monitor's locks may wait, which takes a
        // priority record.
        vxworks_task_priority_set(0, 100);
        // The history that calibration starts reads the background scheduler.
        BgSched::GetInstance();
        vx::clockScaleSet(kCalibrationScale);
        const bool mapped = IdleMonitor::GetInstance()->Initialize().ok();
        vx::clockScaleSet(1);
        stopIdleThreads();
        return mapped;
    }();
    if (!calibrated) {
        abort();
    }
}

// For the life of one benchmark run on this thread.
class OwnCore {
public:
    explicit OwnCore(const benchmark::State& state)
    {
        vxworks_bind_thread(vx::taskIdSelf(), state.thread_index() % static_cast<int>(kNumCores));
    }
    ~OwnCore() { vxworks_unbind_thread(vx::taskIdSelf()); }
    OwnCore(const OwnCore&) = delete;
    OwnCore& operator=(const OwnCore&) = delete;
};

} // namespace benchcores
