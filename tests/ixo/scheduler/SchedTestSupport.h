// Threads for the scheduler tests: a background worker that joins a
// process's task group and performs, one at a time, the steps the test
// posts to it, counting those it has finished; and board time sped up
// while a test waits out one of the scheduler's periods.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ixo/scheduler/BgSched.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/ixo/foundation/ThreadRunner.h"

namespace schedtest {

using threadtest::eventually;
using threadtest::runOnThread;

// Runs board time `scale` times faster for about `boardMs` of board time.
inline void passBoardTime(UINT64 boardMs, double scale = 1000)
{
    vx::clockScaleSet(scale);
    const UINT64 until = vx::timeBaseGet() + boardMs * 1000000;
    while (vx::timeBaseGet() < until) {
        vx::taskDelay(0);
    }
    vx::clockScaleSet(1);
}

class Worker {
public:
    using Step = std::function<void(BgSched&, BgSched::BackgroundProcess&)>;

    static Step Start()
    {
        return [](BgSched& s, BgSched::BackgroundProcess& p) { s.start(&p, false, nullptr); };
    }
    static Step Stop(bool endChunk)
    {
        return [endChunk](BgSched& s, BgSched::BackgroundProcess& p) { s.stop(&p, endChunk, true, nullptr); };
    }
    static Step Schedule()
    {
        return [](BgSched& s, BgSched::BackgroundProcess& p) { s.schedule(&p); };
    }
    static Step ScheduleMaybeChunkComplete()
    {
        return [](BgSched& s, BgSched::BackgroundProcess& p) { s.scheduleMaybeChunkComplete(&p); };
    }

    Worker(const char* name, BgSched& scheduler, BgSched::BackgroundProcess& bgp)
        : mScheduler(scheduler), mProcess(bgp)
    {
        mRunner = std::make_unique<threadtest::Runner>(name, 150, [this] { run(); });
    }
    ~Worker()
    {
        post(nullptr);
        mRunner->Join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(Step step)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mSteps.push_back(std::move(step));
        mPosted.notify_one();
    }
    // Posts the step and waits until the worker has finished it.
    bool perform(Step step)
    {
        const int target = mFinished.load() + 1;
        post(std::move(step));
        return reaches(target);
    }
    bool reaches(int finished) { return eventually([&] { return mFinished.load() >= finished; }); }
    int finished() const { return mFinished.load(); }
    int tid() const { return mRunner->Tid(); }

private:
    void run()
    {
        mProcess.Group().join();
        for (;;) {
            Step step;
            {
                std::unique_lock<std::mutex> hold(mMutex);
                mPosted.wait(hold, [this] { return !mSteps.empty(); });
                step = std::move(mSteps.front());
                mSteps.pop_front();
            }
            if (!step) {
                break;
            }
            step(mScheduler, mProcess);
            ++mFinished;
        }
        mProcess.Group().leave();
    }

    BgSched& mScheduler;
    BgSched::BackgroundProcess& mProcess;
    std::mutex mMutex;
    std::condition_variable mPosted;
    std::deque<Step> mSteps;
    std::atomic<int> mFinished{0};
    std::unique_ptr<threadtest::Runner> mRunner;
};

} // namespace schedtest
