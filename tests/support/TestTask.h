// A platform task running a test's lambda, joined when the test is done.
#pragma once

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/Eventually.h"

namespace test {

using testwait::eventually;

class TestTask {
public:
    TestTask(const char* name, int priority, std::function<void()> body)
        : mState(std::make_shared<State>())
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
    ~TestTask() { join(); }
    TestTask(const TestTask&) = delete;
    TestTask& operator=(const TestTask&) = delete;

    TASK_ID id() const { return mId; }
    bool finished() const { return mState->done.load(); }

    // Waits for the body to return; a generous limit keeps a hang visible.
    void join()
    {
        if (mId == TASK_ID_ERROR) {
            return;
        }
        EXPECT_TRUE(eventually([this] { return finished(); })) << "task " << mId << " did not finish";
    }

private:
    struct State {
        std::function<void()> body;
        std::atomic<bool> done{false};
    };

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


} // namespace test
