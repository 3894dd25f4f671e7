// Platform tasks running a test's lambda, and the calling thread's
// placement kept over a test.
#pragma once

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <thread>

#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/Eventually.h"

namespace test {

using testwait::eventually;

// A platform task running a test's lambda; what becomes of it when the
// object goes is the kind's (below).
class LambdaTask {
public:
    LambdaTask(const LambdaTask&) = delete;
    LambdaTask& operator=(const LambdaTask&) = delete;

    TASK_ID id() const { return mId; }
    bool finished() const { return mState->done.load(); }
    // Waits (generously) for the body to return; false if it never did.
    bool waitFinished()
    {
        return eventually([this] { return finished(); }, testwait::kFinishLimit);
    }

protected:
    LambdaTask(const char* name, int priority, std::function<void()> body) : mState(std::make_shared<State>())
    {
        mState->body = std::move(body);
        auto* arg = new std::shared_ptr<State>(mState);
        mId = vx::taskSpawn(name, priority, 0, 64 * 1024, reinterpret_cast<FUNCPTR>(&run),
                            reinterpret_cast<_Vx_usr_arg_t>(arg));
        if (mId == TASK_ID_ERROR) {
            delete arg;
        }
        EXPECT_NE(mId, TASK_ID_ERROR);
    }
    ~LambdaTask() = default;

private:
    struct State {
        std::function<void()> body;
        std::atomic<bool> done{false};
    };

    // A task stopped for good never returns; its share of the state stays with it.
    static int run(_Vx_usr_arg_t arg)
    {
        std::unique_ptr<std::shared_ptr<State>> state(reinterpret_cast<std::shared_ptr<State>*>(arg));
        (*state)->body();
        (*state)->done = true;
        return 0;
    }

    std::shared_ptr<State> mState;
    TASK_ID mId = TASK_ID_ERROR;
};

// Joined when the test is done.
class TestTask : public LambdaTask {
public:
    TestTask(const char* name, int priority, std::function<void()> body) : LambdaTask(name, priority, std::move(body))
    {
    }
    ~TestTask() { join(); }

    // A generous limit keeps a hang visible.
    void join()
    {
        if (id() == TASK_ID_ERROR) {
            return;
        }
        EXPECT_TRUE(waitFinished()) << "task " << id() << " did not finish";
    }
};

// A task the code under test may stop for good (a broken invariant, a
// fatal error); deleted when the object goes.
class StoppableTask : public LambdaTask {
public:
    explicit StoppableTask(std::function<void()> body) : LambdaTask("tStoppable", 100, std::move(body)) {}
    ~StoppableTask()
    {
        if (!finished()) {
            vx::taskDelete(id());
        }
    }

    // Waits (generously) for the task to be stopped; false if it never was.
    bool waitStopped()
    {
        return eventually([this] { return vx::taskIsSuspended(id()) == TRUE; });
    }
};

// The calling thread's core binding and the host processors it may run
// on, put back when the object goes: a test's own thread bound to a core,
// or unbound to the board's cores, would keep that narrower placement for
// the rest of the program.
class SavedPlacement {
public:
    SavedPlacement()
    {
        mKept = vx::taskCpuAffinityGet(0, &mMask) == OK;
        CPU_ZERO(&mHost);
        mKept = mKept && pthread_getaffinity_np(pthread_self(), sizeof mHost, &mHost) == 0;
    }
    ~SavedPlacement()
    {
        if (mKept) {
            (void)vx::taskCpuAffinitySet(0, mMask);
            (void)pthread_setaffinity_np(pthread_self(), sizeof mHost, &mHost);
        }
    }
    SavedPlacement(const SavedPlacement&) = delete;
    SavedPlacement& operator=(const SavedPlacement&) = delete;

private:
    bool mKept = false;
    cpuset_t mMask = 0;
    cpu_set_t mHost;
};

} // namespace test
