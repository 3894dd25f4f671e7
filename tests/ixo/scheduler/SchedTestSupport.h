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
#include "tests/support/ThreadRunner.h"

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

// A thread that runs the steps posted to it, one at a time, inside a frame
// of its own (a task group joined, a job registered), and counts those it
// has finished.
class StepThread {
public:
    using Step = std::function<void()>;
    // The frame runs the steps by calling its argument.
    using Frame = std::function<void(const std::function<void()>& runSteps)>;

    StepThread(const char* name, Frame frame) : mFrame(std::move(frame))
    {
        mRunner = std::make_unique<threadtest::Runner>(name, 150, [this] { mFrame([this] { runSteps(); }); });
    }
    virtual ~StepThread() { finish(); }
    StepThread(const StepThread&) = delete;
    StepThread& operator=(const StepThread&) = delete;

    void post(Step step)
    {
        std::lock_guard<std::mutex> hold(mMutex);
        mSteps.push_back(std::move(step));
        mPosted.notify_one();
    }
    // Posts the step and waits until the thread has finished it.
    bool perform(Step step)
    {
        const int target = mFinished.load() + 1;
        post(std::move(step));
        return reaches(target);
    }
    bool reaches(int finished)
    {
        return eventually([&] { return mFinished.load() >= finished; });
    }
    int finished() const { return mFinished.load(); }
    int tid() const { return mRunner->Tid(); }
    // Leaves the frame and waits for the thread to end.
    void finish()
    {
        if (!mFinishing) {
            mFinishing = true;
            post(nullptr);
        }
        mRunner->Join();
    }

private:
    void runSteps()
    {
        for (;;) {
            Step step;
            {
                std::unique_lock<std::mutex> hold(mMutex);
                mPosted.wait(hold, [this] { return !mSteps.empty(); });
                step = std::move(mSteps.front());
                mSteps.pop_front();
            }
            if (!step) {
                return;
            }
            step();
            ++mFinished;
        }
    }

    Frame mFrame;
    std::mutex mMutex;
    std::condition_variable mPosted;
    std::deque<Step> mSteps;
    std::atomic<int> mFinished{0};
    bool mFinishing = false;
    std::unique_ptr<threadtest::Runner> mRunner;
};

// A background thread of one process, its task group joined.
class Worker : public StepThread {
public:
    using Operation = std::function<void(BgSched&, BgSched::BackgroundProcess&)>;

    static Operation Start()
    {
        return [](BgSched& s, BgSched::BackgroundProcess& p) { s.start(&p, false, nullptr); };
    }
    static Operation Stop(bool endChunk)
    {
        return [endChunk](BgSched& s, BgSched::BackgroundProcess& p) { s.stop(&p, endChunk, true, nullptr); };
    }
    static Operation Schedule()
    {
        return [](BgSched& s, BgSched::BackgroundProcess& p) { s.schedule(&p); };
    }
    static Operation ScheduleMaybeChunkComplete()
    {
        return [](BgSched& s, BgSched::BackgroundProcess& p) { s.scheduleMaybeChunkComplete(&p); };
    }

    Worker(const char* name, BgSched& scheduler, BgSched::BackgroundProcess& bgp)
        : StepThread(name,
                     [&bgp](const std::function<void()>& runSteps) {
                         bgp.Group().join();
                         runSteps();
                         bgp.Group().leave();
                     }),
          mScheduler(scheduler), mProcess(bgp)
    {
    }

    void post(const Operation& operation)
    {
        StepThread::post([this, operation] { operation(mScheduler, mProcess); });
    }
    bool perform(const Operation& operation)
    {
        return StepThread::perform([this, operation] { operation(mScheduler, mProcess); });
    }

private:
    BgSched& mScheduler;
    BgSched::BackgroundProcess& mProcess;
};

} // namespace schedtest
