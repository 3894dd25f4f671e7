#include <algorithm>
#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <iterator>
#include <sched.h>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/vx/errnoLib.h"
#include "platform/vx/eventLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestTask.h"

namespace {

std::atomic<int> gSeenPriority{-1};

int recordOwnPriority(...)
{
    int p = -1;
    vx::taskPriorityGet(vx::taskIdSelf(), &p);
    gSeenPriority = p;
    return 0;
}

TEST(TaskLib, PriorityIsReadableFromTheTasksFirstLine)
{
    TASK_ID tid = vx::taskSpawn("tPrio", 77, vx::VX_FP_TASK, 16384, recordOwnPriority);
    ASSERT_NE(tid, TASK_ID_ERROR);
    ASSERT_NE(tid, 0);
    ASSERT_TRUE(testwait::eventually([] { return gSeenPriority != -1; }));
    EXPECT_EQ(gSeenPriority, 77);
}

// The host thread runs at a nice value for each 32 priorities, which
// follows a change that lasts; a change undone at once may never reach the
// host, and the host thread ends at the value of the priority it returned to.
TEST(TaskLib, HostNiceValueFollowsTheTasksPriority)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only a privileged user may raise a thread's urgency";
    }
    struct Step {
        int priority;
        int nice;
    };
    const std::vector<Step> steps = {{100, -1}, {110, -1}, {127, -1}, {128, 0},
                                     {150, 0},  {200, 2},  {103, -1}, {150, 0}};
    int atStart = -1;
    std::vector<int> failedAt;
    bool bracketLeftItAsItWas = false;
    {
        test::TestTask task("tNice", 150, [&] {
            atStart = getpriority(PRIO_PROCESS, 0);
            for (const Step& step : steps) {
                vx::taskPrioritySet(vx::taskIdSelf(), step.priority);
                if (!testwait::eventually([&] { return getpriority(PRIO_PROCESS, 0) == step.nice; })) {
                    failedAt.push_back(step.priority);
                }
            }
            for (int i = 0; i < 1000; ++i) {
                vx::taskPrioritySet(vx::taskIdSelf(), 40);
                vx::taskPrioritySet(vx::taskIdSelf(), 200);
            }
            bracketLeftItAsItWas = testwait::eventually([] { return getpriority(PRIO_PROCESS, 0) == 2; });
        });
    }
    EXPECT_EQ(atStart, 0);
    EXPECT_TRUE(failedAt.empty()) << "the nice value did not follow priority " << failedAt.front();
    EXPECT_TRUE(bracketLeftItAsItWas);
}

// Another task's change reaches its host thread too, also while that task
// runs without a pause.
TEST(TaskLib, HostNiceValueFollowsAChangeMadeByAnotherTask)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only a privileged user may raise a thread's urgency";
    }
    std::atomic<pid_t> hostTid{0};
    std::atomic<bool> stop{false};
    test::TestTask spinner("tNiceSpin", 150, [&] {
        hostTid = static_cast<pid_t>(gettid());
        while (!stop) {}
    });
    bool started = testwait::eventually([&] { return hostTid != 0; });
    STATUS set = vx::taskPrioritySet(spinner.id(), 60);
    bool followed = started && testwait::eventually(
                                   [&] { return getpriority(PRIO_PROCESS, static_cast<id_t>(hostTid.load())) == -3; });
    stop = true;
    EXPECT_TRUE(started);
    EXPECT_EQ(set, OK);
    EXPECT_TRUE(followed);
}

std::atomic<long> gCounter{0};
std::atomic<bool> gStop{false};

int countForever(...)
{
    while (!gStop) {
        ++gCounter;
    }
    return 0;
}

TEST(TaskLib, SuspendedTaskMakesNoProgressUntilResumed)
{
    gStop = false;
    TASK_ID tid = vx::taskSpawn("tCounter", 100, 0, 16384, countForever);
    ASSERT_NE(tid, TASK_ID_ERROR);
    while (gCounter < 1000) {
        std::this_thread::yield();
    }
    ASSERT_EQ(vx::taskSuspend(tid), OK);
    EXPECT_TRUE(vx::taskIsSuspended(tid));
    long frozen = gCounter;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(gCounter, frozen);
    ASSERT_EQ(vx::taskResume(tid), OK);
    while (gCounter == frozen) {
        std::this_thread::yield();
    }
    gStop = true;
}

int returnAtOnce(...) { return 0; }

std::atomic<TASK_ID> gOwnId{0};

int recordOwnId(...)
{
    gOwnId = vx::taskIdSelf();
    return 0;
}

// A task's own id is the one its creator was given, and a host thread's the
// one its adoption registered under its name.
TEST(TaskLib, OwnIdIsTheIdOthersKnow)
{
    gOwnId = 0;
    const TASK_ID spawned = vx::taskSpawn("tOwnId", 100, 0, 16384, recordOwnId);
    ASSERT_NE(spawned, TASK_ID_ERROR);
    ASSERT_TRUE(testwait::eventually([&] { return gOwnId.load() != 0; }));
    EXPECT_EQ(gOwnId.load(), spawned);
    TASK_ID adopted = 0;
    TASK_ID named = 0;
    std::thread thread([&] {
        adopted = vx::taskIdSelf();
        named = vx::taskNameToId(vx::taskName(adopted));
    });
    thread.join();
    EXPECT_NE(adopted, 0);
    EXPECT_NE(adopted, spawned);
    EXPECT_EQ(named, adopted);
}

TEST(TaskLib, EndedTaskHasNoName)
{
    TASK_ID tid = vx::taskSpawn("tShort", 100, 0, 16384, returnAtOnce);
    ASSERT_NE(tid, TASK_ID_ERROR);
    while (vx::taskName(tid) != nullptr) {
        vx::taskDelay(0);
    }
    EXPECT_EQ(vx::taskIdVerify(tid), ERROR);
}

constexpr int kSpinners = 2 * vx::kBoardCores;
std::atomic<long> gSpins[kSpinners];

int spinForever(_Vx_usr_arg_t which)
{
    for (;;) {
        ++gSpins[which];
    }
}

// With more tasks spinning than there are cores, each deleted in turn while
// the rest spin on: none counts again once its deletion has returned, also
// while the last of them goes on counting a million more.
TEST(TaskLib, DeletedTaskNeverRunsAgain)
{
    TASK_ID tids[kSpinners];
    for (int i = 0; i < kSpinners; ++i) {
        tids[i] = vx::taskSpawn("tSpinner", 100, 0, 16384, reinterpret_cast<FUNCPTR>(spinForever), i);
        ASSERT_NE(tids[i], TASK_ID_ERROR);
    }
    ASSERT_TRUE(testwait::eventually([] {
        return std::all_of(std::begin(gSpins), std::end(gSpins), [](const std::atomic<long>& n) { return n > 0; });
    }));
    constexpr int kWitness = kSpinners - 1;
    long atDeletion[kSpinners] = {};
    for (int i = 0; i < kWitness; ++i) {
        ASSERT_EQ(vx::taskDelete(tids[i]), OK);
        atDeletion[i] = gSpins[i];
        EXPECT_EQ(vx::taskName(tids[i]), nullptr);
    }
    const long witnessed = gSpins[kWitness];
    ASSERT_TRUE(testwait::eventually([witnessed] { return gSpins[kWitness] > witnessed + 1000000; }));
    ASSERT_EQ(vx::taskDelete(tids[kWitness]), OK);
    for (int i = 0; i < kWitness; ++i) {
        EXPECT_EQ(gSpins[i], atDeletion[i]) << "task " << i << " ran after its deletion";
    }
}

TEST(TaskLib, RejectsPriorityOutsideTheRange)
{
    EXPECT_EQ(vx::taskSpawn("tBad", 256, 0, 16384, returnAtOnce), TASK_ID_ERROR);
    EXPECT_EQ(vx::taskPrioritySet(vx::taskIdSelf(), -1), ERROR);
}

TEST(TaskLib, RefusesAsManyCreationsAsTheKnobAsksAndNoMore)
{
    vx::taskSpawnFailNext(2);
    for (int i = 0; i < 2; ++i) {
        errno = 0;
        EXPECT_EQ(vx::taskSpawn("tRefused", 100, 0, 16384, returnAtOnce), TASK_ID_ERROR);
        EXPECT_EQ(errno, vx::S_memLib_NOT_ENOUGH_MEMORY);
    }
    EXPECT_EQ(vx::taskNameToId("tRefused"), TASK_ID_ERROR);
    EXPECT_NE(vx::taskSpawn("tAllowed", 100, 0, 16384, returnAtOnce), TASK_ID_ERROR);
}

TEST(TaskLib, RefusesOnlyTheNamesTheKnobNames)
{
    vx::taskSpawnFailNext(1, "tIdle");
    EXPECT_NE(vx::taskSpawn("tOther", 100, 0, 16384, returnAtOnce), TASK_ID_ERROR);
    EXPECT_EQ(vx::taskSpawn("tIdleMon0", 100, 0, 16384, returnAtOnce), TASK_ID_ERROR);
    EXPECT_NE(vx::taskSpawn("tIdleMon1", 100, 0, 16384, returnAtOnce), TASK_ID_ERROR);

    vx::taskSpawnFailNext(1, "tIdle");
    vx::taskSpawnFailNext(0);
    EXPECT_NE(vx::taskSpawn("tIdleMon2", 100, 0, 16384, returnAtOnce), TASK_ID_ERROR);
}

std::atomic<int> gCoreSeen{-1};

int reportCore(...)
{
    gCoreSeen = static_cast<int>(vx::vxCpuIndexGet());
    return 0;
}

TEST(TaskLib, TaskBoundToACoreReadsThatCoreBack)
{
    const test::SavedPlacement placement;
    EXPECT_EQ(vx::vxCpuConfiguredGet(), 4u);
    for (int core = 0; core < 4; ++core) {
        gCoreSeen = -1;
        TASK_ID tid = vx::taskSpawn("tCore", 100, 0, 16384, reportCore);
        ASSERT_NE(tid, TASK_ID_ERROR);
        // The task may already have run; bind the caller instead as well.
        ASSERT_EQ(vx::taskCpuAffinitySet(vx::taskIdSelf(), 1u << core), OK);
        EXPECT_EQ(vx::vxCpuIndexGet(), static_cast<unsigned>(core));
        while (gCoreSeen == -1) {
            vx::taskDelay(0);
        }
        EXPECT_LT(gCoreSeen, 4);
    }
}

// The host CPUs the calling thread may run on.
std::set<int> ownHostCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    std::set<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.insert(cpu);
        }
    }
    return cpus;
}

// Where a task finds itself: its mask, its core, and the host CPUs its
// thread may run on, at its first line and after it binds itself anew.
struct Placement {
    cpuset_t mask = ~0u;
    unsigned core = ~0u;
    std::set<int> hostCpus;
};

Placement ownPlacement()
{
    Placement seen;
    EXPECT_EQ(vx::taskCpuAffinityGet(0, &seen.mask), OK);
    seen.core = vx::vxCpuIndexGet();
    seen.hostCpus = ownHostCpus();
    return seen;
}

std::set<int> hostCpusOf(cpuset_t mask)
{
    std::set<int> cpus;
    for (unsigned core = 0; core < vx::vxCpuConfiguredGet(); ++core) {
        if (mask == 0 || (mask & (1u << core)) != 0) {
            cpus.insert(vx::vxCpuHostCpu(core));
        }
    }
    return cpus;
}

// As on the board, a new task runs only where its creator may, until it
// binds itself anew; an unbound creator's tasks run anywhere.
TEST(TaskLib, NewTaskRunsWhereItsCreatorMay)
{
    Placement boundChild, rebound, unboundChild;
    {
        test::TestTask parent("tParent", 100, [&] {
            ASSERT_EQ(vx::taskCpuAffinitySet(0, 1u << 2), OK);
            {
                test::TestTask child("tChild", 100, [&] {
                    boundChild = ownPlacement();
                    ASSERT_EQ(vx::taskCpuAffinitySet(0, 1u << 1), OK);
                    rebound = ownPlacement();
                });
            }
            ASSERT_EQ(vx::taskCpuAffinitySet(0, 0), OK);
            test::TestTask child("tChild", 100, [&] { unboundChild = ownPlacement(); });
        });
    }
    EXPECT_EQ(boundChild.mask, 1u << 2);
    EXPECT_EQ(boundChild.core, 2u);
    EXPECT_EQ(boundChild.hostCpus, hostCpusOf(1u << 2));
    EXPECT_EQ(rebound.mask, 1u << 1);
    EXPECT_EQ(rebound.core, 1u);
    EXPECT_EQ(rebound.hostCpus, hostCpusOf(1u << 1));
    EXPECT_EQ(unboundChild.mask, 0u);
    EXPECT_EQ(unboundChild.hostCpus, hostCpusOf(0));
}

// A thread standing for a disk's own processor runs where no core does,
// on the process's other CPUs; with none left, on the cores'.
TEST(TaskLib, OffBoardThreadRunsWhereNoCoreDoes)
{
    const std::set<int> allowed = ownHostCpus();
    const std::set<int> board = hostCpusOf(0);
    std::set<int> expected;
    std::set_difference(allowed.begin(), allowed.end(), board.begin(), board.end(),
                        std::inserter(expected, expected.end()));
    if (expected.empty()) {
        expected = board;
    }
    std::set<int> seen;
    std::thread([&seen] {
        vx::vxBindOffBoard();
        seen = ownHostCpus();
    }).join();
    EXPECT_EQ(seen, expected);
}

// A host thread's last destructors may run after its hold on its task has
// ended (a pool's object freed at exit): asked for its own affinity then,
// it is bound to no core and its ended record is not read.
struct AffinityAtThreadEnd {
    cpuset_t* seen;
    ~AffinityAtThreadEnd()
    {
        if (seen != nullptr && vx::taskCpuAffinityGet(0, seen) != OK) {
            *seen = ~0u;
        }
    }
};
thread_local AffinityAtThreadEnd tAffinityAtEnd{nullptr};

TEST(TaskLib, OwnAffinityAfterTheThreadsTaskEndedIsNoCore)
{
    cpuset_t whileHeld = 0;
    cpuset_t atEnd = 0x8;
    std::thread thread([&] {
        tAffinityAtEnd.seen = &atEnd; // made before the task: destroyed after it
        ASSERT_EQ(vx::taskCpuAffinitySet(vx::taskIdSelf(), 0x4), OK);
        ASSERT_EQ(vx::taskCpuAffinityGet(0, &whileHeld), OK);
    });
    thread.join();
    EXPECT_EQ(whileHeld, 0x4u);
    EXPECT_EQ(atEnd, 0u);
}

// A host thread whose last destructors call in after its hold on its task
// ended (a pool's lock taken at exit) is adopted anew, as any host thread
// that calls in, and that task ends with the thread: the ended record is
// never read again.
struct CallsInAtThreadEnd {
    SEM_ID mutex = nullptr;
    TASK_ID* seen = nullptr;
    ~CallsInAtThreadEnd()
    {
        if (seen == nullptr || vx::semTake(mutex, WAIT_FOREVER) != OK) {
            return;
        }
        *seen = vx::taskIdSelf();
        vx::semGive(mutex);
    }
};
thread_local CallsInAtThreadEnd tCallsInAtEnd;

TEST(TaskLib, AThreadCallingInAfterItsTaskEndedIsAdoptedAnew)
{
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_FIFO);
    ASSERT_NE(mutex, nullptr);
    TASK_ID whileHeld = 0;
    TASK_ID atEnd = 0;
    std::thread thread([&] {
        tCallsInAtEnd = {mutex, &atEnd}; // made before the task: destroyed after it
        whileHeld = vx::taskIdSelf();
    });
    thread.join();
    EXPECT_NE(atEnd, 0);
    EXPECT_NE(atEnd, whileHeld);
    EXPECT_EQ(vx::taskIdVerify(whileHeld), ERROR);
    EXPECT_EQ(vx::taskIdVerify(atEnd), ERROR) << "the task adopted at the end outlived its thread";
    vx::semDelete(mutex);
}

// Two tasks hand a token back and forth with events; a lost wake-up would
// hang the exchange.
constexpr int kHandOvers = 100000;
std::atomic<TASK_ID> gPeer{0};
std::atomic<int> gPeerCount{0};

int pingPong(...)
{
    for (int i = 0; i < kHandOvers; ++i) {
        UINT32 got = 0;
        if (vx::eventReceive(0x1, vx::EVENTS_WAIT_ALL, WAIT_FOREVER, &got) != OK) {
            return 1;
        }
        ++gPeerCount;
        vx::eventSend(gPeer, 0x2);
    }
    return 0;
}

TEST(EventLib, NoWakeUpIsLostOverManyHandOvers)
{
    gPeer = vx::taskIdSelf();
    gPeerCount = 0;
    TASK_ID tid = vx::taskSpawn("tPong", 100, 0, 16384, pingPong);
    ASSERT_NE(tid, TASK_ID_ERROR);
    for (int i = 0; i < kHandOvers; ++i) {
        ASSERT_EQ(vx::eventSend(tid, 0x1), OK);
        UINT32 got = 0;
        ASSERT_EQ(vx::eventReceive(0x2, vx::EVENTS_WAIT_ALL, 10 * vx::sysClkRateGet(), &got), OK) << i;
        ASSERT_EQ(got, 0x2u);
    }
    EXPECT_EQ(gPeerCount, kHandOvers);
}

TEST(EventLib, WaitAnyWaitAllAndTimeOut)
{
    vx::eventClear();
    TASK_ID self = vx::taskIdSelf();
    UINT32 got = 0;
    vx::eventSend(self, 0x5);
    EXPECT_EQ(vx::eventReceive(0x7, vx::EVENTS_WAIT_ALL, NO_WAIT, &got), ERROR);
    EXPECT_EQ(vx::eventReceive(0x4, vx::EVENTS_WAIT_ANY | vx::EVENTS_KEEP_UNWANTED, NO_WAIT, &got), OK);
    EXPECT_EQ(got, 0x4u);
    EXPECT_EQ(vx::eventReceive(0x1, vx::EVENTS_WAIT_ALL | vx::EVENTS_RETURN_ALL, NO_WAIT, &got), OK);
    EXPECT_EQ(got, 0x1u);

    vx::eventSend(self, 0x8);
    EXPECT_EQ(vx::eventReceive(0x1, vx::EVENTS_WAIT_ANY, NO_WAIT, &got), ERROR);
    // Received without EVENTS_KEEP_UNWANTED: the unwanted bit goes too.
    vx::eventSend(self, 0x1);
    EXPECT_EQ(vx::eventReceive(0x1, vx::EVENTS_WAIT_ANY, NO_WAIT, &got), OK);
    EXPECT_EQ(vx::eventReceive(0x8, vx::EVENTS_WAIT_ANY, NO_WAIT, &got), ERROR);

    _Vx_ticks_t start = vx::tickGet();
    EXPECT_EQ(vx::eventReceive(0x10, vx::EVENTS_WAIT_ANY, 3, &got), ERROR);
    EXPECT_GE(vx::tickGet() - start, 3u);
}

} // namespace

namespace {

std::atomic<bool> gHammerStop{false};

int hammerRegistry(...)
{
    TASK_ID ids[64];
    while (!gHammerStop) {
        vx::taskIdListGet(ids, 64);
        vx::taskName(vx::taskIdSelf());
    }
    return 0;
}

// A task stopped while it walks the task registry must not keep the
// registry's lock: the stopper lists the tasks right after each stop.
TEST(TaskLib, StoppedTaskNeverHoldsTheRegistry)
{
    gHammerStop = false;
    TASK_ID tid = vx::taskSpawn("tHammer", 100, 0, 16384, hammerRegistry);
    ASSERT_NE(tid, TASK_ID_ERROR);
    std::atomic<int> rounds{0};
    std::thread stopper([&] {
        TASK_ID ids[64];
        for (int i = 0; i < 2000; ++i) {
            vx::taskSuspend(tid);
            vx::taskIdListGet(ids, 64);
            vx::taskResume(tid);
            ++rounds;
        }
    });
    ASSERT_TRUE(testwait::eventually([&] { return rounds == 2000; }))
        << "the stopper hung on the registry after " << rounds;
    stopper.join();
    gHammerStop = true;
}

} // namespace
