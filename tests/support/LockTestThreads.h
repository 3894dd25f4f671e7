// Threads for the lock tests: a holder takes a lock on its own thread and
// keeps it until the test lets go; the order in which threads got a lock is
// recorded for the hand-over checks.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "ixo/foundation/ThreadPriority.h"
#include "tests/support/ThreadRunner.h"

namespace locktest {

inline int osPriority(int tid)
{
    int priority = -1;
    vx::taskPriorityGet(tid, &priority);
    return priority;
}

class LockHolder {
public:
    LockHolder(const char* name, int priority, std::function<void()> take, std::function<void()> release)
        : mLetGo(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)), mRunner(name, priority, [this, take, release] {
              take();
              mHeld = true;
              EXPECT_EQ(vx::semTake(mLetGo, WAIT_FOREVER), OK);
              release();
          })
    {
    }
    ~LockHolder()
    {
        Finish();
        vx::semDelete(mLetGo);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool WaitHeld()
    {
        return threadtest::eventually([this] { return mHeld.load(); });
    }
    bool Held() const { return mHeld.load(); }
    // Lets go and waits until the thread has released (its job has ended;
    // the thread may still be ending).
    void Finish()
    {
        if (!mLetGoSent) {
            mLetGoSent = true;
            vx::semGive(mLetGo);
        }
        mRunner.Join();
    }
    int Tid() const { return mRunner.Tid(); }

private:
    SEM_ID mLetGo;
    std::atomic<bool> mHeld{false};
    bool mLetGoSent = false;
    threadtest::Runner mRunner;
};

class Order {
public:
    void Add(int label)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLabels.push_back(label);
    }
    std::vector<int> Labels()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mLabels;
    }

private:
    std::mutex mLock;
    std::vector<int> mLabels;
};

} // namespace locktest
