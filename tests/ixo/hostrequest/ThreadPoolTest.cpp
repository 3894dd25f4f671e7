#include "ixo/hostrequest/ParallelComponents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vx/eventLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/ThreadRunner.h"

namespace {

constexpr int kPoolPriority = 110;
constexpr int kStopperPriority = 100;
constexpr int kExitEvent = 4;

// What the pool's threads did, in the order they did it.
struct Seen {
    std::mutex lock;
    std::vector<UINT32> values;
    std::vector<int> cores;
    std::vector<std::pair<std::string, UINT32>> bursts;
    std::atomic<UINT32> handled{0};
};

// A handler that records each message; while `gate` is set it waits for
// the semaphore before it returns.
struct Recording {
    struct ThreadLocals {
        UINT32 receivedSinceHandOver = 0;
    };
    struct LoopLocals {};
    struct Arguments {
        UINT32 value;
    };

    void receive(ThreadLocals& threadLocals, LoopLocals&, const Arguments& args)
    {
        if (gate != nullptr) {
            (void)vx::semTake(gate, WAIT_FOREVER);
        }
        {
            const std::lock_guard<std::mutex> hold(seen.lock);
            seen.values.push_back(args.value);
            seen.cores.push_back(qvBoundCoreSelf());
            seen.bursts.emplace_back(vx::taskName(vx::taskIdSelf()), threadLocals.receivedSinceHandOver);
        }
        ++seen.handled;
    }

    Seen seen;
    SEM_ID gate = nullptr;
};

using Pool = ThreadPool<Recording>;

// Runs the body on a task of the process, which stopping a pool needs (it
// waits for task events).
void asTask(const std::function<void()>& body) { threadtest::runOnThread("tPoolTest", kStopperPriority, body); }

class PoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { databufferpools::makeProcessPools(); }
};

struct CoreCase {
    ThreadPoolCores mode;
    UINT32 selected;
    std::vector<int> cores;
};

// Each mode puts its threads on its cores alone, named by core and index,
// and each thread runs bound to its core.
TEST_F(PoolTest, ThreadsGoOnTheCoresTheModeSelects)
{
    const CoreCase cases[] = {
        {ThreadPoolCores::AllCores, 0, {0, 1, 2, 3}},
        {ThreadPoolCores::AllButCoreZero, 0, {1, 2, 3}},
        {ThreadPoolCores::OneCore, 0, {0}},
        {ThreadPoolCores::OneCore, 2, {2}},
    };
    for (const CoreCase& c : cases) {
        SCOPED_TRACE(static_cast<UINT32>(c.mode) * 10 + c.selected);
        Recording context;
        Pool pool("Tc", 2, c.mode, c.selected, kPoolPriority, false, 16);
        asTask([&] {
            pool.init();
            for (int core = 0; core < 4; ++core) {
                const bool wanted = std::find(c.cores.begin(), c.cores.end(), core) != c.cores.end();
                for (int index = 0; index < 3; ++index) {
                    const std::string name = "tWorkTc-" + std::to_string(core) + "-" + std::to_string(index);
                    EXPECT_EQ(vx::taskNameToId(name.c_str()) != TASK_ID_ERROR, wanted && index < 2) << name;
                }
            }
            for (UINT32 i = 0; i < 40; ++i) {
                EXPECT_TRUE(pool.SendMessage(context, Recording::Arguments{i}, true));
            }
            pool.uninit();
        });
        EXPECT_EQ(context.seen.handled, 40u) << "messages queued before the exits are handled first";
        for (int core : context.seen.cores) {
            EXPECT_NE(std::find(c.cores.begin(), c.cores.end(), core), c.cores.end()) << core;
        }
    }
}

// A send without wait to a full queue answers false and queues nothing.
TEST_F(PoolTest, ASendWithoutWaitToAFullQueueIsRefused)
{
    Recording context;
    context.gate = vx::semCCreate(vx::SEM_Q_FIFO, 0);
    Pool pool("Tf", 1, ThreadPoolCores::OneCore, 1, kPoolPriority, false, 2);
    asTask([&] {
        pool.init();
        ASSERT_TRUE(pool.SendMessage(context, Recording::Arguments{1}, false));
        ASSERT_TRUE(threadtest::eventually([&] { return pool.getCurMsgQDepth() == 0; })); // the thread holds it
        ASSERT_TRUE(pool.SendMessage(context, Recording::Arguments{2}, false));
        ASSERT_TRUE(pool.SendMessage(context, Recording::Arguments{3}, false));
        EXPECT_FALSE(pool.SendMessage(context, Recording::Arguments{4}, false));
        EXPECT_EQ(pool.getCurMsgQDepth(), 2);
        std::ostringstream dump;
        pool.Dump(dump);
        EXPECT_EQ(dump.str(), "Threads per core: 1; current queue depth: 2\n");
        for (int i = 0; i < 3; ++i) {
            (void)vx::semGive(context.gate);
        }
        pool.uninit();
    });
    EXPECT_EQ(context.seen.values, (std::vector<UINT32>{1, 2, 3}));
    vx::semDelete(context.gate);
}

// The stopper and the exiting thread meet on the exit semaphore in either
// order: the order is forced by holding one side until the other has
// reached the count.
class HandShakePool : public Pool {
public:
    enum class First { Exiter, Stopper };
    explicit HandShakePool(First first)
        : Pool("Th", 1, ThreadPoolCores::OneCore, 3, kPoolPriority, false, 4), mFirst(first)
    {
    }

    bool SendMessage(MSG_Q_ID toQueue, const Message& message, bool wait) override
    {
        const bool sent = Pool::SendMessage(toQueue, message, wait);
        if (message.kind == Exit && mFirst == First::Exiter) {
            EXPECT_TRUE(threadtest::eventually([this] { return qvAtomicGet32(&waitForExit->mCount) == 1; }));
        }
        return sent;
    }
    using Pool::SendMessage;

protected:
    void PostHandle(ThreadLocals&, LoopLocals&, bool exiting) override
    {
        if (exiting && mFirst == First::Stopper) {
            EXPECT_TRUE(threadtest::eventually(
                [this] { return static_cast<INT32>(qvAtomicGet32(&waitForExit->mCount)) == -1; }));
        }
    }

private:
    First mFirst;
};

TEST_F(PoolTest, TheExitHandShakeHoldsInEitherOrder)
{
    for (const auto first : {HandShakePool::First::Exiter, HandShakePool::First::Stopper}) {
        SCOPED_TRACE(first == HandShakePool::First::Exiter ? "exiter first" : "stopper first");
        HandShakePool pool(first);
        asTask([&] {
            pool.init();
            const int thread = vx::taskNameToId("tWorkTh-3-0");
            ASSERT_NE(thread, TASK_ID_ERROR);
            pool.uninit();
            EXPECT_TRUE(threadtest::eventually([&] { return vx::taskIdVerify(thread) != OK; }));
            // Only the exit that came after the stopper's wait sends the event,
            // and the stopper consumed it.
            UINT32 pending = 0;
            EXPECT_NE(vx::eventReceive(1u << (kExitEvent - 1), vx::EVENTS_WAIT_ANY, NO_WAIT, &pending), OK);
        });
    }
}

// Sends messages of any kind.
class AnyKindPool : public Pool {
public:
    AnyKindPool() : Pool("Tk", 1, ThreadPoolCores::OneCore, 0, kPoolPriority, false, 4) {}
    void SendKind(UINT32 kind, Recording& context) { (void)SendMessage(queue, Message{kind, &context, {0}}, true); }
};

using PoolDeath = DeathTestFixture;

TEST_F(PoolDeath, AMessageOfAnotherKindIsABrokenInvariant)
{
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            databufferpools::makeProcessPools();
            Recording context;
            AnyKindPool pool;
            SEM_ID never = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
            asTask([&] {
                pool.init();
                pool.SendKind(3, context);
                (void)vx::semTake(never, WAIT_FOREVER); // the report ends the process
            });
        },
        "!invalidThreadPoolMessage");
}

// ---- one receiver at a time ----

using Mobile = MobileRecvThread<Recording>;

// A mobile pool over cores 1 to 3 whose handler also notes the receive
// state it ran under.
class MobileTest : public PoolTest {
protected:
    void SendOneAndWait(Mobile& pool, Recording& context, UINT32 value)
    {
        const UINT32 before = context.seen.handled;
        ASSERT_TRUE(pool.SendMessage(context, Recording::Arguments{value}, true));
        ASSERT_TRUE(threadtest::eventually([&] { return context.seen.handled == before + 1; }));
        // The receiver finds the queue empty and gives the role up.
        ASSERT_TRUE(threadtest::eventually([&] { return pool.ReceiveState() == Mobile::kIdle; }));
    }
};

TEST_F(MobileTest, ALoneRequestWakesAReceiverThatGoesBackToSleep)
{
    Recording context;
    Mobile pool("Tm", 1, ThreadPoolCores::AllButCoreZero, 0, kPoolPriority, true, 12);
    EXPECT_EQ(pool.ReceiveState(), 0x40000u);
    asTask([&] {
        pool.init();
        SendOneAndWait(pool, context, 7);
        std::ostringstream dump;
        pool.Dump(dump);
        EXPECT_EQ(dump.str().rfind("Mobile receive thread state: 40000; Binary state: Semaphore ID:", 0), 0u)
            << dump.str();
        EXPECT_NE(dump.str().find("\nThreads per core: 1; current queue depth: 0\n"), std::string::npos);
        pool.uninit();
    });
    ASSERT_EQ(context.seen.cores.size(), 1u);
    EXPECT_GE(context.seen.cores[0], 1);
}

// A receiver keeps the role for 16 messages, idle periods between them or
// not, then hands it over; its count starts again after each hand-over.
TEST_F(MobileTest, TheSixteenthMessageHandsTheRoleOver)
{
    Recording context;
    Mobile pool("Tm", 1, ThreadPoolCores::AllButCoreZero, 0, kPoolPriority, true, 12);
    asTask([&] {
        pool.init();
        for (UINT32 i = 0; i < 3 * 16 + 1; ++i) {
            SendOneAndWait(pool, context, i);
        }
        pool.uninit();
    });
    std::map<std::string, UINT32> last;
    bool wrapped = false;
    for (const auto& [thread, count] : context.seen.bursts) {
        const UINT32 expected = last[thread] == 16 ? 1 : last[thread] + 1;
        EXPECT_EQ(count, expected) << thread;
        wrapped = wrapped || (last[thread] == 16 && count == 1);
        last[thread] = count;
    }
    EXPECT_TRUE(wrapped) << "49 messages over three threads: one of them had more than 16";
}

// Messages sent while the receiver is busy wait for it; every one is
// handled before the threads end.
TEST_F(MobileTest, ABurstIsServedByOneReceiverAtATime)
{
    Recording context;
    Mobile pool("Tm", 1, ThreadPoolCores::AllButCoreZero, 0, kPoolPriority, true, 12);
    asTask([&] {
        pool.init();
        for (UINT32 i = 0; i < 100; ++i) {
            ASSERT_TRUE(pool.SendMessage(context, Recording::Arguments{i}, true));
        }
        pool.uninit();
    });
    ASSERT_EQ(context.seen.values.size(), 100u);
    for (UINT32 i = 0; i < 100; ++i) {
        EXPECT_EQ(context.seen.values[i], i) << "one receiver at a time keeps the order";
    }
    EXPECT_EQ(pool.ReceiveState(), Mobile::kIdle);
}

} // namespace
