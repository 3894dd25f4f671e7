#include <atomic>
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/vx/rtpLib.h"
#include "platform/vx/sigLib.h"
#include "platform/vx/taskLib.h"
#include "tests/platform/vx/ProcessFixture.h"

namespace {

using testproc::eventually;
using testproc::ProcessTest;
using testproc::Reports;

struct Seen {
    std::atomic<int> count{0};
    std::atomic<int> signo{0};
    std::atomic<int> code{-1};
    std::atomic<int> value{0};
    std::atomic<TASK_ID> task{0};
    std::atomic<int> program{-1};
    std::atomic<void*> addr{nullptr};

    void Record(int sig, int how, void* where, int val)
    {
        signo = sig;
        code = how;
        addr = where;
        value = val;
        task = vx::taskIdSelf();
        program = vx::rtpIdSelf();
        ++count;
    }
};

Seen gHandled;
Seen gSentinel;
Seen gFatal;

void recordInfo(int sig, vx::SigInfo* info, void*)
{
    gHandled.Record(sig, info->code, info->addr, info->value.sival_int);
}
void recordPlain(int sig) { gHandled.Record(sig, -1, nullptr, 0); }
void recordSentinel(int sig) { gSentinel.Record(sig, -1, nullptr, 0); }

void recordFatal(const vx::detail::FatalSignalInfo* info)
{
    gFatal.Record(info->signo, info->code, info->addr, 0);
    gFatal.program = info->rtpId;
    gFatal.task = info->taskId;
}

// A fault's handler must not return into the fault again: it parks the task.
void recordFaultAndPark(int sig, vx::SigInfo* info, void* context)
{
    recordInfo(sig, info, context);
    vx::taskSuspend(0);
}

std::atomic<bool> gStop{false};

int waitForStop(...)
{
    while (!gStop) {
        vx::taskDelay(1);
    }
    return 0;
}

void restoreDefaults()
{
    for (int sig : {vx::VX_SIGUSR1, vx::VX_SIGUSR2, vx::VX_SIGTERM, vx::VX_SIGCHLD, vx::VX_SIGSEGV}) {
        vx::signal(sig, vx::VX_SIG_DFL);
    }
    vx::detail::fatalSignalHookSet(nullptr);
}

void reset(Seen& seen)
{
    seen.count = 0;
    seen.task = 0;
}

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (Seen* seen : {&gHandled, &gSentinel, &gFatal}) {
            reset(*seen);
        }
        gStop = false;
        mWaiter = vx::taskSpawn("tWaiter", 100, 0, 64 * 1024, waitForStop);
        ASSERT_NE(mWaiter, TASK_ID_ERROR);
    }
    void TearDown() override
    {
        gStop = true;
        restoreDefaults();
    }
    TASK_ID mWaiter = 0;
};

TEST_F(SignalTest, QueuedSignalRunsTheHandlerOnTheReceivingTask)
{
    vx::SigAction act{vx::VX_SIG_DFL, recordInfo, vx::VX_SA_SIGINFO};
    ASSERT_EQ(vx::sigaction(vx::VX_SIGUSR1, &act, nullptr), OK);
    ASSERT_EQ(vx::sigqueue(mWaiter, vx::VX_SIGUSR1, vx::sigval{42}), OK);
    ASSERT_TRUE(eventually([] { return gHandled.count > 0; }));
    EXPECT_EQ(gHandled.task, mWaiter);
    EXPECT_EQ(gHandled.signo, vx::VX_SIGUSR1);
    EXPECT_EQ(gHandled.code, vx::VX_SI_QUEUE);
    EXPECT_EQ(gHandled.value, 42);
}

TEST_F(SignalTest, RaiseHandlesTheSignalBeforeItReturns)
{
    EXPECT_EQ(vx::signal(vx::VX_SIGUSR2, recordPlain), vx::VX_SIG_DFL);
    ASSERT_EQ(vx::raise(vx::VX_SIGUSR2), OK);
    EXPECT_EQ(gHandled.count, 1);
    EXPECT_EQ(gHandled.task, vx::taskIdSelf());
    EXPECT_EQ(vx::signal(vx::VX_SIGUSR2, vx::VX_SIG_DFL), recordPlain);
}

TEST_F(SignalTest, UncaughtSignalsFollowTheirDefaultActions)
{
    vx::detail::fatalSignalHookSet(recordFatal);
    ASSERT_EQ(vx::signal(vx::VX_SIGUSR2, recordSentinel), vx::VX_SIG_DFL);
    struct Case {
        int sig;
        vx::SigHandler disposition;
        bool fatal;
    };
    for (Case c : {Case{vx::VX_SIGTERM, vx::VX_SIG_DFL, true}, Case{vx::VX_SIGTERM, vx::VX_SIG_IGN, false},
                   Case{vx::VX_SIGCHLD, vx::VX_SIG_DFL, false}, Case{vx::VX_SIGUSR1, vx::VX_SIG_DFL, true}}) {
        reset(gFatal);
        reset(gSentinel);
        vx::signal(c.sig, c.disposition);
        ASSERT_EQ(vx::kill(mWaiter, c.sig), OK);
        // Signals to one task arrive in the order sent.
        ASSERT_EQ(vx::kill(mWaiter, vx::VX_SIGUSR2), OK);
        ASSERT_TRUE(eventually([] { return gSentinel.count > 0; }));
        EXPECT_EQ(gFatal.count, c.fatal ? 1 : 0) << c.sig;
        if (c.fatal) {
            EXPECT_EQ(gFatal.signo, c.sig);
            EXPECT_EQ(gFatal.task, mWaiter);
            EXPECT_EQ(gFatal.program, 0);
            EXPECT_EQ(gFatal.code, vx::VX_SI_USER);
        }
    }
}

TEST_F(SignalTest, BadSignalsAndTasksAreRefused)
{
    vx::SigAction act{recordPlain, nullptr, 0};
    for (int sig : {vx::VX_SIGKILL, vx::VX_SIGSTOP, 0, vx::VX_NSIG}) {
        errno = 0;
        EXPECT_EQ(vx::sigaction(sig, &act, nullptr), ERROR) << sig;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(vx::signal(vx::VX_NSIG, recordPlain), vx::VX_SIG_ERR);
    EXPECT_EQ(vx::kill(0x7FFFFFF0, vx::VX_SIGUSR1), ERROR);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(vx::kill(mWaiter, 0), OK);
}

volatile bool gKeepRecursing = true;

int recurse(int depth)
{
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    return gKeepRecursing ? recurse(depth + 1) + pad[0] : 0;
}

int overflowStack(...) { return recurse(0); }

TEST_F(SignalTest, StackOverflowReachesTheHandlerOnTheTasksSignalStack)
{
    vx::SigAction act{vx::VX_SIG_DFL, recordFaultAndPark, vx::VX_SA_SIGINFO};
    ASSERT_EQ(vx::sigaction(vx::VX_SIGSEGV, &act, nullptr), OK);
    TASK_ID tid = vx::taskSpawn("tOverflow", 100, 0, 64 * 1024, overflowStack);
    ASSERT_NE(tid, TASK_ID_ERROR);
    ASSERT_TRUE(eventually([] { return gHandled.count > 0; }));
    EXPECT_EQ(gHandled.task, tid);
    EXPECT_EQ(gHandled.signo, vx::VX_SIGSEGV);
    EXPECT_EQ(gHandled.code, vx::VX_SI_FAULT);
    EXPECT_EQ(gHandled.program, 0);
    EXPECT_EQ(vx::taskDelete(tid), OK);
}

// The kernel's own handler repairs a fault it is wrongly handed, so that a
// misrouted fault fails the test instead of looping.
void kernelFaultRepair(int sig, vx::SigInfo* info, void* context)
{
    recordInfo(sig, info, context);
    auto page = reinterpret_cast<uintptr_t>(info->addr) & ~static_cast<uintptr_t>(getpagesize() - 1);
    mprotect(reinterpret_cast<void*>(page), getpagesize(), PROT_READ | PROT_WRITE);
}

class ProcessSignalTest : public ProcessTest {
protected:
    void SetUp() override
    {
        ProcessTest::SetUp();
        reset(gHandled);
        reset(gFatal);
        mPage = mmap(nullptr, getpagesize(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mPage, MAP_FAILED);
        vx::SigAction act{vx::VX_SIG_DFL, kernelFaultRepair, vx::VX_SA_SIGINFO};
        ASSERT_EQ(vx::sigaction(vx::VX_SIGSEGV, &act, nullptr), OK);
        ASSERT_EQ(vx::signal(vx::VX_SIGUSR1, recordPlain), vx::VX_SIG_DFL);
        snprintf(mPageText, sizeof(mPageText), "%p", mPage);
    }
    void TearDown() override
    {
        restoreDefaults();
        munmap(mPage, getpagesize());
        ProcessTest::TearDown();
    }
    void* mPage = nullptr;
    char mPageText[32] = {};
};

TEST_F(ProcessSignalTest, FaultGoesToTheHandlerOfTheFaultingProgram)
{
    RTP_ID id = Spawn({"fault", mPageText});
    ASSERT_NE(id, RTP_ID_ERROR);
    Reports& r = Reports::Instance();
    ASSERT_TRUE(r.Wait("done"));
    EXPECT_EQ(r.Wait("fault.addr"), reinterpret_cast<intptr_t>(mPage));
    EXPECT_EQ(r.Wait("fault.handlerTask"), r.Wait("fault.task"));
    EXPECT_EQ(r.Wait("fault.handlerProgram"), id);
    EXPECT_EQ(r.Wait("fault.value"), 7);
    EXPECT_EQ(gHandled.count, 0);
}

void recordFatalAndPark(const vx::detail::FatalSignalInfo* info)
{
    recordFatal(info);
    vx::taskSuspend(0);
}

TEST_F(ProcessSignalTest, UncaughtFaultGoesToTheFatalPolicy)
{
    vx::detail::fatalSignalHookSet(recordFatalAndPark);
    RTP_ID id = Spawn({"faultUnhandled", mPageText});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto task = Reports::Instance().Wait("fault.task");
    ASSERT_TRUE(task);
    ASSERT_TRUE(eventually([] { return gFatal.count > 0; }));
    EXPECT_EQ(gFatal.program, id);
    EXPECT_EQ(gFatal.task, *task);
    EXPECT_EQ(gFatal.signo, vx::VX_SIGSEGV);
    EXPECT_EQ(gFatal.code, vx::VX_SI_FAULT);
    EXPECT_EQ(gFatal.addr, mPage);
    EXPECT_EQ(gHandled.count, 0);

    ASSERT_EQ(vx::rtpDelete(id, 0, 0x900), OK);
    EXPECT_EQ(WaitEnded(id), 0x900);
    EXPECT_TRUE(WaitTaskGone(*task));
    EXPECT_FALSE(Reports::Instance().Peek("fault.addr"));
}

TEST_F(ProcessSignalTest, SignalToAProcessTaskRunsTheProcessHandler)
{
    RTP_ID id = Spawn({"signal"});
    ASSERT_NE(id, RTP_ID_ERROR);
    auto task = Reports::Instance().Wait("signal.ready");
    ASSERT_TRUE(task);
    ASSERT_EQ(vx::kill(*task, vx::VX_SIGUSR1), OK);
    EXPECT_EQ(Reports::Instance().Wait("signal.handlerTask"), *task);
    EXPECT_EQ(WaitEnded(id), 0);
    EXPECT_EQ(gHandled.count, 0);
}

} // namespace
