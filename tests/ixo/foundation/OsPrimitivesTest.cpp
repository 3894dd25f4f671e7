/*
 * Runs the thread, event, semaphore, CPU binding, shared data and thread-local wrappers on live
 * tasks and compares their answers with what the vx calls report. Bodies that need a task of their
 * own go through runOnThread or a Runner. Two pieces of state span functions: a spawned entry
 * fills seen, which the test reads once that task is gone, and failRwCreation makes reader/writer
 * semaphore creation fail for as long as it is set.
 */
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadLocalStore.h"
#include "ixo/foundation/ThreadPriority.h"
#include "platform/vx/eventLib.h"
#include "platform/vx/sdLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ThreadRunner.h"

// Reader/writer semaphores cannot be made to fail through the platform's
// configuration, so this program's copy of the creation call fails on
// request and otherwise hands over to the platform's.
namespace {
// Applies to the whole process, so a test that sets it has to clear it before anything else
// creates a reader/writer semaphore.
std::atomic<bool> failRwCreation{false};
}

namespace vx {
SEM_ID semRWCreate(int options, int maxReaders)
{
    using Create = SEM_ID (*)(int, int);
    // RTLD_NEXT searches the objects loaded after this one, so it finds the platform's function
    // and not this one again. The string is the mangled name of vx::semRWCreate(int, int) and has
    // to change with the signature. The static keeps the lookup to a single time.
    static const Create platform = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "_ZN2vx11semRWCreateEii"));
    if (failRwCreation) {
        // A failure shows as a null id together with errno, so both are set here.
        errno = vx::S_objLib_OBJ_INVALID_ARGUMENT;
        return nullptr;
    }
    return platform(options, maxReaders);
}
} // namespace vx

namespace {

using threadtest::Runner;
using threadtest::runOnThread;

// What a new thread finds about itself when its own code starts.
struct Seen {
    _Vx_usr_arg_t args[10] = {};
    // No case expects -1, so this value left in place shows that the entry did not record a
    // priority.
    int recordedBase = -1;
    vx::TASK_DESC desc{};
};

// Has no lock: the test resets it before a spawn and reads it only after the task has ended, so
// only one recorder may run at a time.
Seen seen;

// Takes all ten arguments, so the test also sees the ones a creator was not given. Everything is
// copied to seen because the task and its stack are gone when the test looks.
int recordingEntry(_Vx_usr_arg_t a1, _Vx_usr_arg_t a2, _Vx_usr_arg_t a3, _Vx_usr_arg_t a4, _Vx_usr_arg_t a5,
                   _Vx_usr_arg_t a6, _Vx_usr_arg_t a7, _Vx_usr_arg_t a8, _Vx_usr_arg_t a9, _Vx_usr_arg_t a10)
{
    const _Vx_usr_arg_t args[10] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    std::copy(std::begin(args), std::end(args), seen.args);
    // Asked from inside the new thread. A creator that recorded the priority only after the spawn
    // could lose the race, and another value would appear here.
    seen.recordedBase = ThreadPriority::GetInstance()->GetThreadPriority(0);
    EXPECT_EQ(vx::taskInfoGet(vx::taskIdSelf(), &seen.desc), OK);
    return 0;
}

FUNCPTR recorder() { return reinterpret_cast<FUNCPTR>(recordingEntry); }

// One creator call with the values the new task must report. args lists only the arguments passed;
// the positions after them are expected to be 0.
struct CreateCase {
    const char* name;
    // Receives the place for the task id and returns the creator's status, 0 for success. The
    // lambdas hide the differing parameter orders.
    std::function<int(int*)> create;
    size_t stackSize;
    int priority;
    std::vector<_Vx_usr_arg_t> args;
};

TEST(ThreadCreation, EveryVariantSpawnsWithItsStackFloatingPointAndRecordedPriority)
{
    // The order of parameters varies: the plain and custom creators take the argument before the
    // priority, the others the priority first. For the creator with four arguments, the value
    // after the priority picks the stack: 0 gives 65536 bytes and 1 gives 204800.
    const CreateCase cases[] = {
        {"plain", [](int* t) { return vxworks_thread_create(t, "tPlain", recorder(), 11, 120); }, 0x10000, 120, {11}},
        {"two",
         [](int* t) { return vxworks_thread_create_2(t, "tTwo", recorder(), 90, 21, 22); },
         0x10000,
         90,
         {21, 22}},
        {"four, small stack",
         [](int* t) { return vxworks_thread_create_4(t, "tFour", recorder(), 150, 0, 41, 42, 43, 44); },
         65536,
         150,
         {41, 42, 43, 44}},
        {"four, big stack",
         [](int* t) { return vxworks_thread_create_4(t, "tFourBig", recorder(), 150, 1, 1, 2, 3, 4); },
         204800,
         150,
         {1, 2, 3, 4}},
        {"five",
         [](int* t) { return vxworks_thread_create_5(t, "tFive", recorder(), 60, 1, 2, 3, 4, 5); },
         0x10000,
         60,
         {1, 2, 3, 4, 5}},
        {"six",
         [](int* t) { return vxworks_thread_create_6(t, "tSix", recorder(), 60, 1, 2, 3, 4, 5, 6); },
         0x10000,
         60,
         {1, 2, 3, 4, 5, 6}},
        {"custom",
         [](int* t) { return vxworks_thread_create_custom(t, "tCustom", recorder(), 7, 200, 0x20000); },
         0x20000,
         200,
         {7}},
        {"custom two",
         [](int* t) { return vxworks_thread_create_custom_2(t, "tCustom2", recorder(), 200, 0x30000, 8, 9); },
         0x30000,
         200,
         {8, 9}},
    };
    for (const CreateCase& c : cases) {
        // Cleared for each case, so that values left by the previous task cannot satisfy the
        // checks.
        seen = Seen{};
        int tid = 0;
        ASSERT_EQ(c.create(&tid), 0) << c.name;
        // The id stops being valid when the task has ended, and by then the entry has finished
        // writing seen.
        ASSERT_TRUE(threadtest::eventually([&] { return vx::taskIdVerify(tid) != OK; })) << c.name;
        EXPECT_EQ(seen.desc.td_id, tid) << c.name;
        EXPECT_EQ(seen.desc.td_stackSize, c.stackSize) << c.name;
        EXPECT_EQ(seen.desc.td_options, vx::VX_FP_TASK) << c.name;
        EXPECT_EQ(seen.desc.td_priority, c.priority) << c.name;
        EXPECT_EQ(seen.recordedBase, c.priority) << c.name << ": the record exists before the thread's code runs";
        // For "two", positions 0 and 1 must hold 21 and 22 and the other eight must be 0.
        for (size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(seen.args[i], i < c.args.size() ? c.args[i] : 0) << c.name << " argument " << i + 1;
        }
    }
}

TEST(ThreadCreation, AFailedSpawnAnswersOneAndStoresMinusOne)
{
    int tid = 0;
    // Priorities run from 0 to 255, so 256 is one too many and the spawn is refused. The id starts
    // at 0, which shows that the -1 was stored by the call.
    EXPECT_EQ(vxworks_thread_create(&tid, "tTooLow", recorder(), 0, 256), 1);
    EXPECT_EQ(tid, -1);
}

// Returns the events pending for the calling task. EVENTS_FETCH leaves them pending, so a look
// does not disturb a later receive.
UINT32 pendingEvents()
{
    UINT32 events = 0;
    EXPECT_EQ(vx::eventReceive(0, vx::EVENTS_FETCH, NO_WAIT, &events), OK);
    return events;
}

TEST(TaskEvents, AreNumberedFromOne)
{
    runOnThread("tEvents", 100, [] {
        // Event n is bit n - 1: event 8 is 1 << 7 = 0x80, and event 32 is the top bit.
        const struct {
            int number;
            UINT32 bit;
        } cases[] = {{1, 0x1}, {2, 0x2}, {8, 0x80}, {32, 0x80000000u}};
        for (const auto& c : cases) {
            ASSERT_EQ(vxworks_event_send(vx::taskIdSelf(), c.number), OK);
            EXPECT_EQ(pendingEvents(), c.bit) << "event " << c.number;
            // Without this, event 1 would still be pending in the next round and event 2 would
            // read as 0x3.
            ASSERT_EQ(vxworks_event_clear_all(), OK);
        }
    });
}

TEST(TaskEvents, ReceiveConsumesOnlyTheAwaitedEvent)
{
    runOnThread("tReceive", 100, [] {
        // Both events are sent before the first receive, so neither receive has to wait unless the
        // first one swallowed event 2.
        vxworks_event_send(vx::taskIdSelf(), 1);
        vxworks_event_send(vx::taskIdSelf(), 2);
        EXPECT_EQ(vxworks_event_receive(1), OK);
        EXPECT_EQ(pendingEvents(), 0x2u) << "event 2 stays for its own wait";
        EXPECT_EQ(vxworks_event_receive(2), OK);
        EXPECT_EQ(pendingEvents(), 0u);
    });
}

TEST(TaskEvents, AWaiterWokenByItsEventKeepsTheOthersSentMeanwhile)
{
    // Starts with a value other than the expected one, so a waiter that never stored its result is
    // noticed.
    std::atomic<UINT32> leftAfterWake{0xFFFFFFFF};
    Runner waiter("tWaiter", 100, [&] {
        vxworks_event_receive(3);
        leftAfterWake = pendingEvents();
        vxworks_event_clear_all();
    });
    // Events 1 and 8 must not wake a wait for event 3. As 3 is sent last, the others are already
    // pending at the wake-up and remain as 0x01 | 0x80 = 0x81.
    vxworks_event_send(waiter.Tid(), 1);
    vxworks_event_send(waiter.Tid(), 8);
    vxworks_event_send(waiter.Tid(), 3);
    waiter.Join();
    EXPECT_EQ(leftAfterWake.load(), 0x81u);
}

TEST(Semaphores, CreatorsReportWhetherTheSemaphoreWasMade)
{
    SEM_ID sem = nullptr;
    // The semaphore creators answer nonzero for success, the reverse of the thread creators, which
    // answer 0.
    EXPECT_NE(vxworks_rwmutex_init(&sem, "rwTest"), 0);
    EXPECT_NE(sem, nullptr);
    vxworks_destroy(sem);

    failRwCreation = true;
    // A non-null start value proves that the failed creation wrote the null itself.
    sem = reinterpret_cast<SEM_ID>(1);
    int created = vxworks_rwmutex_init(&sem, "rwFails");
    failRwCreation = false;
    EXPECT_EQ(created, 0) << "a failed reader/writer creation is reported";
    EXPECT_EQ(sem, nullptr);

    EXPECT_NE(vxworks_mutex_init(&sem, "mTest"), 0);
    vx::SEM_INFO info{};
    ASSERT_EQ(vx::semInfoGet(sem, &info), OK);
    EXPECT_EQ(info.semType, vx::SEM_TYPE_MUTEX);
    EXPECT_EQ(info.options, 0x20D);
    vxworks_destroy(sem);

    EXPECT_NE(vxworks_binary_init(&sem, "bTest"), 0);
    EXPECT_EQ(vxworks_getsemstate(sem), 1) << "a binary semaphore starts full";
    vxworks_destroy(sem);
}

TEST(Semaphores, TakesAnswerZeroOrTheErrnoOfTheFailure)
{
    SEM_ID sem = nullptr;
    ASSERT_NE(vxworks_binary_init(&sem, nullptr), 0);
    EXPECT_EQ(vxworks_lock(sem), 0);
    // The semaphore is still held. A binary semaphore does not nest, so even the task that took it
    // cannot take it again. The try answers plain ERROR, while the timed take answers the errno.
    EXPECT_EQ(vxworks_try_lock(sem), ERROR);
    EXPECT_EQ(vxworks_lock_with_timeout(sem, 1), vx::S_objLib_OBJ_TIMEOUT);
    EXPECT_EQ(vxworks_unlock(sem), OK);
    EXPECT_EQ(vxworks_try_lock(sem), OK);
    EXPECT_EQ(vxworks_unlock(sem), OK);
    EXPECT_EQ(vxworks_destroy(sem), OK);
    EXPECT_EQ(vxworks_lock(sem), vx::S_objLib_OBJ_ID_ERROR) << "a deleted semaphore";
}

TEST(Semaphores, ReaderWriterWrappersTakeTheirSide)
{
    SEM_ID sem = nullptr;
    ASSERT_NE(vxworks_rwmutex_init(&sem, nullptr), 0);
    EXPECT_EQ(vxworks_rlock(sem), OK);
    EXPECT_EQ(vxworks_rlock(sem), OK) << "readers share";
    EXPECT_NE(vxworks_try_wlock(sem), OK) << "a writer waits for the readers";
    // Each read lock needs its own unlock; the write lock is free to take only after the second
    // one.
    EXPECT_EQ(vxworks_unlock(sem), OK);
    EXPECT_EQ(vxworks_unlock(sem), OK);
    EXPECT_EQ(vxworks_wlock(sem), OK);
    // The owner query also works on a reader/writer semaphore and names the task that holds the
    // write side.
    EXPECT_EQ(vxworks_mutex_getowner(sem), vx::taskIdSelf());
    EXPECT_EQ(vxworks_unlock(sem), OK);
    vxworks_destroy(sem);
}

TEST(Semaphores, QueriesAnswerOwnerCountAndWaitersAndZeroWhenTheyFail)
{
    SEM_ID mutex = nullptr;
    ASSERT_NE(vxworks_mutex_init(&mutex, nullptr), 0);
    EXPECT_EQ(vxworks_mutex_getowner(mutex), 0);
    vxworks_lock(mutex);
    EXPECT_EQ(vxworks_mutex_getowner(mutex), vx::taskIdSelf());
    // The mutex is held here, so this task blocks until the unlock below. That unlock has to come
    // before Join, or both sides would wait for each other.
    Runner waiter("tBlocked", 100, [&] {
        vxworks_lock(mutex);
        vxworks_unlock(mutex);
    });
    EXPECT_TRUE(threadtest::eventually([&] { return vxworks_getnumblockedtasks(mutex) == 1; }));
    vxworks_unlock(mutex);
    waiter.Join();
    EXPECT_EQ(vxworks_getnumblockedtasks(mutex), 0);
    vxworks_destroy(mutex);

    SEM_ID counting = vx::semCCreate(vx::SEM_Q_PRIORITY, 3);
    EXPECT_EQ(vxworks_getsemcount(counting), 3);
    vx::semDelete(counting);

    EXPECT_EQ(vxworks_getsemcount(nullptr), 0);
    EXPECT_EQ(vxworks_getnumblockedtasks(nullptr), 0);
    EXPECT_EQ(vxworks_mutex_getowner(nullptr), 0);
    // A null semaphore answers 1 here, unlike the three queries above. That is also the answer for
    // a full binary semaphore, so the value alone does not tell the two apart.
    EXPECT_EQ(vxworks_getsemstate(nullptr), 1);
}

TEST(Semaphores, FlushReleasesEveryWaiter)
{
    // Created empty, so both takes below block.
    SEM_ID sem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    std::atomic<int> released{0};
    {
        Runner first("tFlush1", 100, [&] {
            vxworks_lock(sem);
            ++released;
        });
        Runner second("tFlush2", 100, [&] {
            vxworks_lock(sem);
            ++released;
        });
        // A flush frees only the tasks that wait at that moment. Without this check a late thread
        // would block after the flush and not be released.
        ASSERT_TRUE(threadtest::eventually([&] { return vxworks_getnumblockedtasks(sem) == 2; }));
        vxworks_flush(sem);
    }
    EXPECT_EQ(released.load(), 2);
    vx::semDelete(sem);
}

TEST(CpuPlacement, ABoundThreadReadsItsCpuCountedFromOne)
{
    EXPECT_EQ(vxworks_num_cpus(), 4);
    // Cores are passed counted from 0 and read back counted from 1, so 0 reads as 1 and 3 as 4.
    for (int core : {0, 3}) {
        int phys = 0;
        runOnThread(
            "tBound", 100, [&] { phys = qvGetCpuPhysId(); }, core);
        EXPECT_EQ(phys, core + 1);
    }
    runOnThread("tUnbound", 100, [] {
        ASSERT_EQ(vxworks_bind_thread(vx::taskIdSelf(), 2), OK);
        cpuset_t mask = 0;
        ASSERT_EQ(vx::taskCpuAffinityGet(0, &mask), OK);
        // Core 2 is bit 2 of the mask, 1 << 2 = 0x4. A mask of 0 means the task is bound to no
        // core.
        EXPECT_EQ(mask, 0x4u);
        ASSERT_EQ(vxworks_unbind_thread(vx::taskIdSelf()), OK);
        ASSERT_EQ(vx::taskCpuAffinityGet(0, &mask), OK);
        EXPECT_EQ(mask, 0u);
    });
}

// A bound task's record answers without the kernel call: it must follow
// every change of the affinity, its own or another task's.
TEST(CpuPlacement, ABoundThreadFollowsEveryChangeOfItsAffinity)
{
    runOnThread("tRebound", 100, [] {
        const int self = vx::taskIdSelf();
        for (int core : {1, 3, 0}) {
            ASSERT_EQ(vxworks_bind_thread(self, core), OK);
            EXPECT_EQ(qvGetCpuPhysId(), core + 1);
        }
        // The change comes from a second task, so an answer remembered only by the bound task's
        // own calls would go stale.
        runOnThread("tMover", 100, [self] { ASSERT_EQ(vxworks_bind_thread(self, 2), OK); });
        EXPECT_EQ(qvGetCpuPhysId(), 3) << "moved by another task";
        // Set through the vx call and not the wrapper. 0x5 has bits 0 and 2, so the task may run
        // on the CPUs that read as 1 and 3.
        ASSERT_EQ(vx::taskCpuAffinitySet(self, 0x5), OK);
        const int spread = qvGetCpuPhysId();
        EXPECT_TRUE(spread == 1 || spread == 3) << "two cores: the kernel's answer, not the last bound core";
        ASSERT_EQ(vxworks_unbind_thread(self), OK);
        const int unbound = qvGetCpuPhysId();
        EXPECT_TRUE(unbound >= 1 && unbound <= 4) << unbound;
    });
}

TEST(SharedData, SdOpenAddsAnOpenedRegionToTheCoreDumpFilter)
{
    void* address = nullptr;
    SD_ID created = vx::sdCreate("/osPrimTest", 0, 0x2000, 0, vx::SD_ATTR_RW, &address);
    ASSERT_NE(created, nullptr);

    void* mapped = nullptr;
    SD_ID opened = nullptr;
    // Opens with a size of 0, yet the expected line carries 0x2000: the length has to come from
    // the region itself, not from the argument.
    std::string output =
        testconsole::consoleOf([&] { opened = SD_OPEN("/osPrimTest", 0, 0, 0, 0, vx::SD_ATTR_RW, &mapped); });
    EXPECT_EQ(opened, created);
    EXPECT_EQ(mapped, address);
    char line[128];
    snprintf(line, sizeof line,
             "Added shared data region /osPrimTest to core dump mem filter : 0x%08lx length 0x00002000",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)));
    EXPECT_NE(output.find(line), std::string::npos) << output;

    void* none = nullptr;
    // An open that fails has no region to add, so the line must not be printed.
    output = testconsole::consoleOf(
        [&] { EXPECT_EQ(SD_OPEN("/osPrimTestMissing", 0, 0, 0, 0, vx::SD_ATTR_RW, &none), nullptr); });
    EXPECT_EQ(output.find("core dump mem filter"), std::string::npos) << output;

    vx::sdUnmap(opened, 0);
    vx::sdDelete(created, 0);
}

TEST(ThreadLocalStore, EachThreadGetsItsOwnRecordOnFirstUse)
{
    INT32* records[2] = {};
    INT32 cpus[2] = {};
    for (int i = 0; i < 2; ++i) {
        runOnThread(
            "tTls", 100,
            [&, i] {
                // The store is empty until the thread first calls Record, which makes the record;
                // the second call must return the same one.
                EXPECT_EQ(ThreadLocalStore::mStore, nullptr);
                INT32* record = ThreadLocalStore::Record();
                EXPECT_EQ(ThreadLocalStore::Record(), record);
                const INT32 expected[ThreadLocalStore::kWords] = {0, 0, -1, 0, 0, 0};
                for (int w = 0; w < ThreadLocalStore::kWords; ++w) {
                    EXPECT_EQ(record[w], expected[w]) << "word " << w;
                }
                records[i] = record;
                cpus[i] = ThreadLocalStore::GetCpuIndex();
                EXPECT_EQ(record[ThreadLocalStore::kCpuIndexWord], cpus[i]);
                // Asked twice, so that an answer kept from the first call is checked as well.
                EXPECT_EQ(tlsTaskIdSelf(), vx::taskIdSelf());
                EXPECT_EQ(tlsTaskIdSelf(), vx::taskIdSelf());
            },
            i + 1);
    }
    // The threads run one after the other, so this also expects that the first thread's record is
    // not handed to the second.
    EXPECT_NE(records[0], records[1]);
    EXPECT_EQ(cpus[0], 1);
    EXPECT_EQ(cpus[1], 2);
}

} // namespace
