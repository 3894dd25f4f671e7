/*
 * Drives a Pauser from several tasks: workers pass through enter and exit, a halt waits until they
 * are out and closes the gate, and a resume opens it again. Atomic flags show how far each task
 * has come, and the lock dumps show whether one waits on the gate. Halts are counted and belong to
 * no task, so a resume may come from another task than the halt.
 */
#include "ixo/foundation/Pauser.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>

#include "ixo/memory/BasePools.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/LockTestThreads.h"

namespace {

using threadtest::eventually;
using threadtest::Runner;
using threadtest::runOnThread;

// Long enough for a thread that could pass a closed gate to have done so.
constexpr int kSettleTicks = 5;

// Halts and pause points run on threads of the process's own making.
class PauserTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeBasePools(); }

    // True while a halt or an enter waits on the pauser's gate.
    static bool gateWaitedOn(const std::string& pauserName)
    {
        // The gate is found by its name, the pauser's name followed by "-hl". Each test names its
        // pauser differently, so a wait on one gate is not taken for a wait on another.
        std::ostringstream dump;
        LockObject::Dump(dump, false);
        return dump.str().find("(" + pauserName + "-hl)") != std::string::npos;
    }
    static void settle() { vx::taskDelay(kSettleTicks); }
};

// A worker that stays inside until told to reach its pause point, then
// records that it got back in.
class Worker {
public:
    Worker(Pauser& pauser, const char* name)
        : mGo(vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY)), mRunner(name, 100, [this, &pauser] {
              pauser.enter();
              mInside = true;
              // Keeps the worker inside until ReachPausePoint gives mGo. The second enter is the
              // pause point, where a waiting or completed halt must stop it.
              EXPECT_EQ(vx::semTake(mGo, WAIT_FOREVER), OK);
              pauser.exit();
              mOut = true;
              pauser.enter();
              mBackIn = true;
              pauser.exit();
          })
    {
    }
    ~Worker()
    {
        // Joins first, because the thread may still be using mGo. A worker that was never told to
        // reach its pause point would keep this waiting.
        mRunner.Join();
        vx::semDelete(mGo);
    }
    void ReachPausePoint() { vx::semGive(mGo); }
    void Join() { mRunner.Join(); }

    std::atomic<bool> mInside{false};
    std::atomic<bool> mOut{false};
    std::atomic<bool> mBackIn{false};

private:
    SEM_ID mGo;
    // Declared last because members are built in this order: the thread starts here and at once
    // uses the flags and mGo.
    Runner mRunner;
};

TEST_F(PauserTest, AHaltWaitsForEveryWorkerInsideAndStopsEachAtItsNextPausePoint)
{
    Pauser pauser("pThree", 27);
    std::array<std::unique_ptr<Worker>, 3> workers;
    const char* names[] = {"tWorker0", "tWorker1", "tWorker2"};
    for (size_t i = 0; i < workers.size(); ++i) {
        workers[i] = std::make_unique<Worker>(pauser, names[i]);
        // Each worker has to be inside before the halt starts; one that came later would queue at
        // the gate and not hold the halt up.
        ASSERT_TRUE(eventually([&] { return workers[i]->mInside.load(); }));
    }
    std::atomic<bool> halted{false};
    Runner halter("tHalter", 100, [&] {
        pauser.halt();
        halted = true;
    });
    ASSERT_TRUE(eventually([&] { return gateWaitedOn("pThree"); })) << "the halt waits for the workers";
    std::ostringstream held;
    ReentrantLockObject::Dump(held, true);
    EXPECT_NE(held.str().find("(pThree-ml): currently LOCKED"), std::string::npos) << "held across the wait";

    workers[0]->ReachPausePoint();
    workers[1]->ReachPausePoint();
    ASSERT_TRUE(eventually([&] { return workers[0]->mOut && workers[1]->mOut; }));
    settle();
    EXPECT_FALSE(halted.load()) << "a worker is still inside";
    EXPECT_FALSE(workers[0]->mBackIn.load()) << "queued behind the waiting halt";
    EXPECT_FALSE(workers[1]->mBackIn.load());

    // The last worker leaves, and only now can the halt return.
    workers[2]->ReachPausePoint();
    halter.Join();
    EXPECT_TRUE(halted.load());
    EXPECT_EQ(pauser.count(), 1u);
    settle();
    for (auto& worker : workers) {
        EXPECT_FALSE(worker->mBackIn.load()) << "halted at the pause point";
    }

    // Resumed by a task that did not halt, after the halting task has already ended.
    runOnThread("tResumer", 100, [&] { pauser.resume(); });
    for (auto& worker : workers) {
        worker->Join();
        EXPECT_TRUE(worker->mBackIn.load());
    }
    EXPECT_EQ(pauser.count(), 0u);
}

TEST_F(PauserTest, AHaltWithNobodyInsideClosesTheGateAtOnce)
{
    Pauser pauser("pEmpty", 27);
    runOnThread("tHaltEmpty", 100, [&] { pauser.halt(); });
    std::atomic<bool> entered{false};
    Runner worker("tLateWorker", 100, [&] {
        pauser.enter();
        entered = true;
        pauser.exit();
    });
    // Shows that the worker has reached the gate; without it, entered could be false just because
    // the thread had not started yet. The gate stays closed although the halting task is gone.
    ASSERT_TRUE(eventually([&] { return gateWaitedOn("pEmpty"); }));
    EXPECT_FALSE(entered.load());
    runOnThread("tResumeEmpty", 100, [&] { pauser.resume(); });
    worker.Join();
    EXPECT_TRUE(entered.load());
}

TEST_F(PauserTest, HaltsNestAndOnlyTheLastResumeOpensTheGate)
{
    Pauser pauser("pNested", 26);
    // Held by pointer because the thread is started inside the lambda below but has to outlive it
    // and be joined later.
    std::unique_ptr<Runner> worker;
    std::atomic<bool> entered{false};
    runOnThread("tNestHalter", 100, [&] {
        pauser.halt();
        pauser.halt();
        EXPECT_EQ(pauser.count(), 2u);
        pauser.resume();
        EXPECT_EQ(pauser.count(), 1u);
        // Starts after two halts and one resume, so the count is 1 and the gate must still be
        // closed.
        worker = std::make_unique<Runner>("tNestWorker", 100, [&] {
            pauser.enter();
            entered = true;
            pauser.exit();
        });
    });
    ASSERT_TRUE(eventually([&] { return gateWaitedOn("pNested"); }));
    settle();
    EXPECT_FALSE(entered.load()) << "still closed after one of two resumes";
    runOnThread("tNestResumer", 100, [&] { pauser.resume(); });
    worker->Join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(pauser.count(), 0u);
    // Back at a count of 0, the pauser must let a task through as if it had never been halted.
    runOnThread("tNestAgain", 100, [&] {
        pauser.enter();
        pauser.exit();
    });
}

class PauserDeathTest : public DeathTestFixture {
protected:
    void SetUp() override
    {
        DeathTestFixture::SetUp();
        InitializeBasePools();
    }
};

TEST_F(PauserDeathTest, ResumingAnOpenPauserOrDestroyingAClosedOneIsAnAssertionFailure)
{
    // The statement runs in a child process, so the failed assertion ends only that one. The
    // pattern is matched against stderr, which is why stdout is redirected there first.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            Pauser pauser("pOpen", 27);
            runOnThread("tMisuse", 100, [&] { pauser.resume(); });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Assertion failed: haltCount \\(0\\) asserted to be  != 0(.|\n)*resume");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            runOnThread("tMisuse", 100, [] {
                // Lives inside the lambda, so its destructor runs with the count still at 1.
                Pauser pauser("pClosed", 27);
                pauser.halt();
            });
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "Assertion failed: haltCount \\(1\\) asserted to be  == 0(.|\n)*~Pauser");
}

} // namespace
