/*
 * Puts the kernel's fatal-error policies through deliberate faults and judges them by console
 * text, the policy hook and the newest error-log record. A test starts with the policies
 * installed, lab mode on and recordingHook in the single hook slot; what the hook saw comes back
 * through the shared hookCalls() object. Lab-mode tests run in the test program, because the
 * failing task or process is only stopped. Deployed-mode tests end in a board reset, so they run
 * in a child and are judged by its exit code and output.
 */
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "kernel/kernelStartup.h"
#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/hibernation.h"
#include "platform/board/bootProtocol.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/sigLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "tests/kernel/services/HibernationTaskSupport.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LaunchTestSupport.h"

namespace {

using kstest::StoppableTask;
using launchtest::StdoutCapture;

struct HookCall {
    std::atomic<int> count{0};
    std::atomic<int> facility{0};
    std::atomic<void*> info{nullptr};
    // Starts at -1 so that a reported 0 can be told from no call.
    std::atomic<int> debug{-1};
};

HookCall& hookCalls()
{
    // Never deleted, so a task still running at program exit cannot reach a destroyed object.
    static HookCall* calls = new HookCall;
    return *calls;
}

void recordingHook(int facility, void* info, int debug)
{
    HookCall& c = hookCalls();
    c.facility = facility;
    c.info = info;
    c.debug = debug;
    // Counted last: a test that sees the count rise also sees the three values stored above. SetUp
    // clears only the count, so those values are stale until it rises.
    ++c.count;
}

void otherHook(int, void*, int) {}

// The kernel's policies in place, in lab or deployed mode, on a state
// folder whose ROMFS holds the test process image.
class FatalErrorPolicy : public launchtest::FolderTest {
protected:
    void SetUp() override
    {
        launchtest::FolderTest::SetUp();
        std::filesystem::copy_file(ZELKO_TEST_PROCESS_IMAGE, romfs("testProcess.vxe"));
        edrFatalPolicyInstall();
        // Succeeds only if the slot is empty or already holds this hook, so TearDown has to free
        // it between tests.
        ASSERT_EQ(edrPolicyHandlerHookAdd(recordingHook), 0);
        hookCalls().count = 0;
        vx::edrSystemDebugModeSet(TRUE);
    }

    void TearDown() override
    {
        // The result is ignored because OneHookAtATime has already emptied the slot, and the call
        // then returns -1.
        edrErrorPolicyHookRemove();
        vx::edrFatalPoliciesSet(nullptr);
        vx::detail::fatalSignalHookSet(nullptr);
        vx::edrSystemDebugModeSet(FALSE);
        launchtest::FolderTest::TearDown();
    }

    // The process writes to an unmapped (aligned) address.
    static RTP_ID spawnFaulting()
    {
        const char* argv[] = {"/romfs/testProcess.vxe", "faultUnhandled", "16", nullptr};
        return vx::rtpSpawn(argv[0], argv, nullptr, 100, 64 * 1024, 0, 0);
    }

    static int lastRecordKind()
    {
        vx::EDR_ERROR_RECORD records[vx::EDR_LOG_CAPACITY];
        int count = vx::edrErrorLogGet(records, vx::EDR_LOG_CAPACITY);
        // The last entry is taken as the newest; 0 stands for an empty log or a failed read.
        return count > 0 ? records[count - 1].kind : 0;
    }
};

TEST_F(FatalErrorPolicy, OneHookAtATime)
{
    // Adding the same hook again succeeds but takes no second place: one remove below empties the
    // slot and the next one fails.
    EXPECT_EQ(edrPolicyHandlerHookAdd(recordingHook), 0); // the same one again
    EXPECT_EQ(edrPolicyHandlerHookAdd(otherHook), -1);
    EXPECT_EQ(edrPolicyHandlerHookGet(), recordingHook);
    EXPECT_EQ(edrErrorPolicyHookRemove(), 0);
    EXPECT_EQ(edrErrorPolicyHookRemove(), -1);
    EXPECT_EQ(edrPolicyHandlerHookGet(), nullptr);
    EXPECT_EQ(edrPolicyHandlerHookAdd(otherHook), 0);
    EXPECT_EQ(edrErrorPolicyHookRemove(), 0);
}

TEST_F(FatalErrorPolicy, TheBootIsRecordedWithItsStartType)
{
    edrStubInit();
    vx::EDR_ERROR_RECORD records[vx::EDR_LOG_CAPACITY];
    int count = vx::edrErrorLogGet(records, vx::EDR_LOG_CAPACITY);
    ASSERT_GT(count, 0);
    const vx::EDR_ERROR_RECORD& boot = records[count - 1];
    EXPECT_EQ(boot.kind, kEdrBootRecord);
    EXPECT_STREQ(boot.file, "../edrStub.c");
    EXPECT_EQ(boot.line, 221);
    EXPECT_FALSE(boot.hasRegs);
    // The text depends on how this run was started, so it is chosen at run time: BOOT_CLEAR gives
    // the cold boot wording, any other start type the normal one.
    const char* expected =
        vx::sysStartType() == vx::BOOT_CLEAR ? "System Booted - cold boot" : "System Booted - normal boot";
    EXPECT_STREQ(boot.msg, expected);
}

TEST_F(FatalErrorPolicy, InLabModeAFaultingKernelTaskIsStoppedAndKept)
{
    // Capturing starts before the task does, or the failure message could be printed too early to
    // be seen.
    StdoutCapture capture;
    StoppableTask task([] { crashTest(); });
    ASSERT_TRUE(task.waitStopped());
    std::string output = capture.text();
    EXPECT_NE(output.find("has had a failure and has been stopped.\nfatal signal 11 in task"), std::string::npos)
        << output;
    EXPECT_EQ(lastRecordKind(), kEdrFatalKernelError);
    EXPECT_EQ(hookCalls().count, 1);
    EXPECT_EQ(hookCalls().facility, vx::EDR_FACILITY_KERNEL);
    // The hook gets 0 here although debug mode is on.
    EXPECT_EQ(hookCalls().debug, 0);
}

TEST_F(FatalErrorPolicy, ADriverNamesTheFailingTaskAndItsReason)
{
    // The victim does nothing wrong itself. The test thread calls the handler on its behalf, so
    // the task to stop must come from info.taskId and not from the caller.
    StoppableTask victim([] {
        for (;;) {
            vx::taskDelay(1000);
        }
    });
    StdoutCapture capture;
    TASK_ID id = vx::taskNameToId("tStoppable");
    vx::EDR_TASK_INFO info{};
    info.taskId = id;
    info.msg = "disk controller gone";
    edrKernelFatalPolicyHandler(&info);
    EXPECT_TRUE(victim.waitStopped());
    char expected[128];
    snprintf(expected, sizeof(expected), "task 0x%x has had a failure and has been stopped.\ndisk controller gone\n",
             unsigned(id));
    // Compares the whole output, so any extra line fails the test; info.msg takes the place of the
    // signal text.
    EXPECT_EQ(capture.text(), expected);
    EXPECT_EQ(hookCalls().info, &info);
}

TEST_F(FatalErrorPolicy, InLabModeAFaultingProcessIsStoppedForTheDebugger)
{
    StdoutCapture capture;
    RTP_ID rtp = spawnFaulting();
    ASSERT_NE(rtp, RTP_ID_ERROR);
    // The process faults in its own time, so wait for the hook and then for the last console line
    // before checking the full text.
    ASSERT_TRUE(kstest::eventually([] { return hookCalls().count > 0; }));
    ASSERT_TRUE(kstest::eventually([&] {
        return capture.text().find("LABMODE - RTP suspended and available for debugging\n") != std::string::npos;
    }));
    char stopped[96];
    snprintf(stopped, sizeof(stopped), "RTP 0x%x has been stopped due to signal 11.\n", unsigned(rtp));
    EXPECT_NE(capture.text().find(std::string(stopped) + "Started RTP corefile generation\n"
                                                         "Finished RTP corefile generation\n"
                                                         "LABMODE - RTP suspended and available for debugging\n"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(hookCalls().facility, vx::EDR_FACILITY_RTP);
    EXPECT_EQ(lastRecordKind(), kEdrFatalRtpError);
    vx::RTP_DESC desc{};
    ASSERT_EQ(vx::rtpInfoGet(rtp, &desc), OK);
    // A stopped process still reports the running state; the stop shows in the console text only.
    EXPECT_EQ(desc.state, vx::RTP_STATE_RUNNING);
    EXPECT_STREQ(rtpName(rtp), "testProcess.vxe");
    // Lab mode keeps the process, so the test has to delete it.
    vx::rtpDelete(rtp, 0, 0);
}

// The task that carries out the bring-down the deployed policies ask for.
std::atomic<int> gEndedStatus{-1};
// Stores the exit status for the waiting loop, which takes a negative value as not ended yet.
void onRtpEnd(RTP_ID, int status) { gEndedStatus = status; }

TEST_F(FatalErrorPolicy, InDeployedModeAFaultingProcessIsDeletedAndTheUnitBroughtDown)
{
    childtest::Outcome outcome = childtest::inChild([this] {
        // The hibernation task must be up before the fault, since nothing else here would reset
        // the board.
        if (!hibtest::taskStarted()) {
            return 1;
        }
        vx::edrSystemDebugModeSet(FALSE);
        // Added before the spawn so that a quick end is not missed.
        vx::rtpDeleteHookAdd(onRtpEnd);
        RTP_ID rtp = spawnFaulting();
        // The spawn needs the image in this folder, so it goes afterwards, yet before the endless
        // loop below, which never gets back to TearDown. Removing it ahead of the check covers a
        // failed spawn too.
        removeFolder();
        if (rtp == RTP_ID_ERROR) {
            return 1;
        }
        while (gEndedStatus < 0) {
            vx::taskDelay(1);
        }
        printf("process ended with 0x%x\n", unsigned(gEndedStatus.load()));
        // Flushed at once, as a reset may end the child with text still in the buffer.
        fflush(stdout);
        for (;;) {
            vx::taskDelay(1000); // until the bring-down resets the board
        }
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, vx::kBootExitBoardReset) << outcome.output;
    // The hibernation task's own start-up lines may come between these.
    size_t deleted = outcome.output.find("has been deleted due to signal 11.\n");
    // Each search starts at the previous hit, so finding the last line proves the order. A miss
    // gives npos, and a search from npos misses again, which is why started needs no check of its
    // own.
    size_t started = outcome.output.find("Started RTP corefile generation\n", deleted);
    size_t finished = outcome.output.find("Finished RTP corefile generation\n", started);
    EXPECT_NE(deleted, std::string::npos) << outcome.output;
    EXPECT_NE(finished, std::string::npos) << outcome.output;
    size_t ended = outcome.output.find("process ended with 0x900\n");
    ASSERT_NE(ended, std::string::npos) << outcome.output;
    // Compared with the deletion line only; the order against the corefile lines is left open.
    EXPECT_GT(ended, deleted) << outcome.output;
    size_t faulted =
        outcome.output.find("bringDownReason = RTP faulted - let system reboot after coredump completed\n");
    ASSERT_NE(faulted, std::string::npos) << outcome.output;
    EXPECT_GT(faulted, deleted) << outcome.output;
}

TEST_F(FatalErrorPolicy, InDeployedModeAFaultingKernelTaskIsStoppedAndTheUnitBroughtDown)
{
    childtest::Outcome outcome = childtest::inChild([this] {
        if (!hibtest::taskStarted()) {
            return 1;
        }
        // No process image is needed in this test, so the folder can go first.
        removeFolder();
        vx::edrSystemDebugModeSet(FALSE);
        StoppableTask task([] { crashTest(); });
        if (!task.waitStopped()) {
            return 1;
        }
        printf("task stopped\n");
        fflush(stdout);
        for (;;) {
            vx::taskDelay(1000); // until the bring-down resets the board
        }
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, vx::kBootExitBoardReset) << outcome.output;
    // Exactly one report: the bring-down must not stop and announce a second task.
    EXPECT_EQ(childtest::occurrences(outcome.output, "has had a failure and has been stopped.\n"), 1u)
        << outcome.output;
    EXPECT_NE(outcome.output.find("task stopped\n"), std::string::npos) << outcome.output;
}

} // namespace
