// The debug service's request threads start running some time after
// DebugClass::Initialize creates them, and a thread joins the task list
// when it first runs. Tests that list or halt the threads wait for both:
// each binds itself to its core first thing.
#pragma once

#include "platform/vx/taskLib.h"

namespace requestthreads {

inline bool boundToItsCore(const char* name, unsigned affinity)
{
    vx::TASK_DESC desc{};
    return vx::taskInfoGet(vx::taskNameToId(name), &desc) == OK && desc.td_affinity == affinity;
}

// False when they have not run within a generous time.
inline bool waitUntilRunning()
{
    for (int i = 0; i < 3000; ++i) {
        if (boundToItsCore("tDebug1", 1u << 1) && boundToItsCore("tDebug2", 1u << 2)) {
            return true;
        }
        vx::taskDelay(1);
    }
    return false;
}

} // namespace requestthreads
