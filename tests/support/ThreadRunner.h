// Runs test code on a thread made by the process's own thread creation, at
// a given priority, optionally bound to a core, and waits for it to end.
#pragma once

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ixo/foundation/OsPrimitives.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/Eventually.h"

namespace threadtest {

using testwait::eventually;

constexpr int kAnyCore = -1;
// Generous: a thread that has not finished by then is stuck.
constexpr int kFinishTicks = 60 * 30;
// The same for a whole thread, in host time: tests may run the board's
// clock faster.
using testwait::kFinishLimit;

struct Job {
    std::function<void()> body;
    int core;
    SEM_ID done;
};

inline int jobEntry(_Vx_usr_arg_t arg)
{
    Job& job = *reinterpret_cast<Job*>(arg);
    if (job.core != kAnyCore) {
        vxworks_bind_thread(vx::taskIdSelf(), job.core);
    }
    job.body();
    vx::semGive(job.done);
    return 0;
}

// A started thread that the test waits for before the job goes away.
class Runner {
public:
    Runner(const char* name, int priority, std::function<void()> body, int core = kAnyCore)
        : mJob{std::move(body), core, vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)}
    {
        EXPECT_EQ(vxworks_thread_create(&mTid, name, reinterpret_cast<FUNCPTR>(jobEntry),
                                        reinterpret_cast<_Vx_usr_arg_t>(&mJob), priority),
                  0);
    }
    ~Runner()
    {
        Join();
        vx::semDelete(mJob.done);
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // A job longer than any other may wait longer before it counts as stuck.
    void Join(std::chrono::milliseconds limit = kFinishLimit)
    {
        if (mJoined) {
            return;
        }
        mJoined = true;
        if (!eventually([this] { return vx::semTake(mJob.done, NO_WAIT) == OK; }, limit)) {
            ADD_FAILURE() << "thread did not finish";
            // The job must outlive its thread, whatever the test's verdict.
            (void)vx::semTake(mJob.done, WAIT_FOREVER);
        }
    }
    int Tid() const { return mTid; }

private:
    Job mJob;
    int mTid = -1;
    bool mJoined = false;
};

// Runs the body on its own thread and waits for it.
inline void runOnThread(const char* name, int priority, std::function<void()> body, int core = kAnyCore)
{
    Runner runner(name, priority, std::move(body), core);
}

} // namespace threadtest
