/*
 * Checks the error log and the policies for fatal errors, by injecting errors and comparing the
 * stored records and the policy calls with what was passed in. The fixture installs policies that
 * append their arguments to one shared list, guarded by a mutex because some errors are injected
 * on spawned tasks. Log, policies and debug mode outlive a single test, so the fixture resets them
 * around each one. Tests that inject on another task first wait for a sign that it is done, and
 * only then read the results.
 */
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vx/IntContext.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"

namespace {

// What the installed policies were handed, and on which task they ran.
struct PolicyCall {
    std::string policy;
    // Filled in by note(); the policies pass 0 here.
    TASK_ID ranOn = 0;
    TASK_ID taskId = 0;
    // Stays 0 except in calls of the process policy, the only one that notes a process.
    int rtpId = 0;
    REG_SET* regs = nullptr;
    void* excInfo = nullptr;
    std::string msg;
};

std::mutex gCallsMutex;
std::vector<PolicyCall> gCalls;

// Called from within a policy, so the calling task is the one the policy runs on. Tests compare it
// with the task that failed.
void note(PolicyCall call)
{
    call.ranOn = vx::taskIdSelf();
    std::lock_guard<std::mutex> lock(gCallsMutex);
    gCalls.push_back(call);
}

// Building a std::string from a null pointer is undefined, so a missing message is noted as empty
// text.
std::string textOf(const char* msg) { return msg != nullptr ? msg : ""; }

void kernelPolicy(vx::EDR_TASK_INFO* info)
{
    note({"kernel", 0, info->taskId, 0, info->pRegs, info->pExcInfo, textOf(info->msg)});
}
void interruptPolicy(vx::EDR_INTERRUPT_INFO* info)
{
    note({"interrupt", 0, 0, 0, info->pRegs, info->pExcInfo, textOf(info->msg)});
}
void initPolicy(vx::EDR_INIT_INFO* info) { note({"init", 0, 0, 0, info->pRegs, info->pExcInfo, textOf(info->msg)}); }
void rtpPolicy(vx::EDR_RTP_INFO* info)
{
    note({"rtp", 0, info->taskId, info->rtpId, info->pRegs, info->pExcInfo, textOf(info->msg)});
}

// A lab-mode policy: the failing task stops inside the injection.
void stoppingRtpPolicy(vx::EDR_RTP_INFO* info)
{
    // Noted before the suspend, because the task gets no further than the next line. A test that
    // sees it suspended can count on the call being in the list.
    rtpPolicy(info);
    vx::taskSuspend(0);
}

std::vector<vx::EDR_ERROR_RECORD> logRecords()
{
    // Sized for a full log and then cut to the number of records actually copied, so size() and
    // at() reflect what the log holds.
    std::vector<vx::EDR_ERROR_RECORD> records(vx::EDR_LOG_CAPACITY);
    records.resize(static_cast<size_t>(vx::edrErrorLogGet(records.data(), vx::EDR_LOG_CAPACITY)));
    return records;
}

// Gives back a copy, so callers can look through it without holding the mutex.
std::vector<PolicyCall> calls()
{
    std::lock_guard<std::mutex> lock(gCallsMutex);
    return gCalls;
}

class EdrLib : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx::edrClear();
        vx::EDR_FATAL_POLICIES policies{kernelPolicy, interruptPolicy, initPolicy, rtpPolicy};
        vx::edrFatalPoliciesSet(&policies);
        std::lock_guard<std::mutex> lock(gCallsMutex);
        gCalls.clear();
    }

    void TearDown() override
    {
        vx::edrFatalPoliciesSet(nullptr);
        vx::edrSystemDebugModeSet(FALSE);
        vx::edrClear();
    }
};

// Distinct values, so that a mixed-up register shows. The eighth, 8, is the one the show test
// expects to find as "eax 00000008".
REG_SET gRegs = {1, 2, 3, 4, 5, 6, 7, 8, 0x246, 0x8048000};
int gAddress;

// The `...` parameter list lets this function be passed as a task's entry without a cast.
int injectWarning(...)
{
    vx::edrErrorInject(0x13, "drivers/disk.c", 321, &gRegs, nullptr, &gAddress, "disk 3 slow");
    return 0;
}

TEST_F(EdrLib, AnInjectionIsRecordedWithItsFieldsAndTheCallersTask)
{
    // A process's very first clock reading can come out before the clock's
    // epoch (the host time is taken before the epoch is); keep it out.
    vx::timeBaseGet();
    // Together with the second reading below, this brackets the record's time: it must lie between
    // the two.
    UINT64 before = vx::timeBaseGet();
    TASK_ID tid = vx::taskSpawn("tInjector", 100, 0, 65536, injectWarning);
    ASSERT_NE(tid, TASK_ID_ERROR);
    // The injection runs on the spawned task, so the record has to be there before at(0) may read
    // it.
    ASSERT_TRUE(testwait::eventually([] { return vx::edrErrorRecordCount() == 1; }));

    vx::EDR_ERROR_RECORD r = logRecords().at(0);
    EXPECT_EQ(r.kind, 0x13);
    EXPECT_EQ(r.facility, vx::EDR_FACILITY_KERNEL);
    EXPECT_EQ(r.severity, vx::EDR_SEVERITY_WARNING);
    EXPECT_STREQ(r.file, "drivers/disk.c");
    EXPECT_EQ(r.line, 321);
    EXPECT_EQ(r.taskId, tid);
    EXPECT_STREQ(r.taskName, "tInjector");
    EXPECT_EQ(r.rtpId, 0);
    EXPECT_FALSE(r.inInterrupt);
    EXPECT_GE(r.timeBase, before);
    EXPECT_LE(r.timeBase, vx::timeBaseGet());
    EXPECT_GT(r.calendarTime, 0);
    EXPECT_EQ(r.address, &gAddress);
    ASSERT_TRUE(r.hasRegs);
    // The record must hold the register values themselves, compared byte by byte with the set
    // passed in.
    EXPECT_EQ(memcmp(&r.regs, &gRegs, sizeof(gRegs)), 0);
    EXPECT_STREQ(r.msg, "disk 3 slow");
    EXPECT_TRUE(calls().empty()) << "a warning was handed to a fatal policy";
}

TEST_F(EdrLib, NullTextsAndNoRegistersAreRecordedEmpty)
{
    ASSERT_EQ(vx::edrErrorInject(0x44, nullptr, 0, nullptr, nullptr, nullptr, nullptr), OK);
    vx::EDR_ERROR_RECORD r = logRecords().at(0);
    EXPECT_STREQ(r.file, "");
    EXPECT_STREQ(r.msg, "");
    EXPECT_FALSE(r.hasRegs);
    EXPECT_EQ(r.address, nullptr);
}

struct FatalCase {
    int kind;
    const char* policy; // null: none is called
};

class EdrFatal : public EdrLib, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(EdrFatal, AFatalInjectionCallsThePolicyOfItsFacilityOnTheFailingTask)
{
    int excInfo = 0;
    // Injected on the test's own thread, so the policy must have run there before the call
    // returns; no wait is needed. The register and exception pointers are compared as addresses:
    // the policy gets the caller's own.
    ASSERT_EQ(vx::edrErrorInject(GetParam().kind, "f.c", 1, &gRegs, &excInfo, nullptr, "why"), OK);

    EXPECT_EQ(vx::edrErrorRecordCount(), 1);
    std::vector<PolicyCall> seen = calls();
    if (GetParam().policy == nullptr) {
        EXPECT_TRUE(seen.empty());
        return;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].policy, GetParam().policy);
    EXPECT_EQ(seen[0].ranOn, vx::taskIdSelf());
    EXPECT_EQ(seen[0].regs, &gRegs);
    EXPECT_EQ(seen[0].excInfo, &excInfo);
    EXPECT_EQ(seen[0].msg, "why");
}

// The last hex digit is the severity, and 1 is fatal; the digits above it choose the policy. So
// 0x11 goes to the kernel policy and 0x101 to the process one, and the extra high bit in 0x10101
// changes nothing. 0x41 ends in 1 but has no policy for its facility, while 0x102, 0x13 and 0x104
// are not fatal.
INSTANTIATE_TEST_SUITE_P(Cases, EdrFatal,
                         ::testing::Values(FatalCase{0x11, "kernel"}, FatalCase{0x21, "interrupt"},
                                           FatalCase{0x31, "init"}, FatalCase{0x101, "rtp"}, FatalCase{0x10101, "rtp"},
                                           FatalCase{0x41, nullptr}, FatalCase{0x102, nullptr},
                                           FatalCase{0x13, nullptr}, FatalCase{0x104, nullptr}));

TEST_F(EdrLib, TheKernelPolicyIsToldTheFailingTask)
{
    vx::edrErrorInject(0x11, "f.c", 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].taskId, vx::taskIdSelf());
}

int injectProcessFatal(...)
{
    vx::edrErrorInject(0x101, "ixo/foundation/Assert.cpp", 99, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

TEST_F(EdrLib, AProcessFatalErrorNamesTheProcessAndStopsItsTaskInLabMode)
{
    vx::EDR_FATAL_POLICIES policies{kernelPolicy, interruptPolicy, initPolicy, stoppingRtpPolicy};
    vx::edrFatalPoliciesSet(&policies);
    // The closing 7 is the process the task belongs to. The injection does not mention it, so both
    // the policy and the record must have got it from the failing task.
    vx::detail::SpawnRequest request{"tProcMain", 120, 0, 65536, injectProcessFatal, {}, 7};
    TASK_ID tid = vx::detail::spawnTask(request);
    ASSERT_NE(tid, TASK_ID_ERROR);

    // The policy suspends its task after noting the call, so once the task is suspended the list
    // can be read without a race.
    ASSERT_TRUE(testwait::eventually([tid] { return vx::taskIsSuspended(tid) == TRUE; }));
    std::vector<PolicyCall> seen = calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rtpId, 7);
    EXPECT_EQ(seen[0].taskId, tid);
    EXPECT_EQ(seen[0].ranOn, tid);
    vx::EDR_ERROR_RECORD r = logRecords().at(0);
    EXPECT_EQ(r.rtpId, 7);
    EXPECT_EQ(r.taskId, tid);
    // The task is still suspended inside its policy and would never end by itself.
    vx::taskDelete(tid);
}

TEST_F(EdrLib, RecordingAloneAppliesNoPolicy)
{
    // The same kind, 0x11, calls the kernel policy when it is injected; recorded only, it must
    // leave the list empty.
    ASSERT_EQ(vx::edrErrorRecord(0x11, "drv.c", 5, &gRegs, nullptr, nullptr, "Kernel requested reboot"), OK);
    EXPECT_EQ(vx::edrErrorRecordCount(), 1);
    EXPECT_TRUE(calls().empty());
    EXPECT_STREQ(logRecords().at(0).msg, "Kernel requested reboot");
}

TEST_F(EdrLib, WithoutAPolicyAFatalErrorIsOnlyRecorded)
{
    vx::edrFatalPoliciesSet(nullptr);
    EXPECT_EQ(vx::edrErrorInject(0x101, "f.c", 1, nullptr, nullptr, nullptr, nullptr), OK);
    EXPECT_EQ(vx::edrErrorRecordCount(), 1);
    EXPECT_TRUE(calls().empty());
}

TEST_F(EdrLib, AKindWithoutAValidSeverityIsRefused)
{
    // 0x100 and 0 have severity digit 0, and 0x105 and 0x10F have 5 and 15, beyond the 1 to 4 that
    // other tests use successfully. The facility part of 0x100 is a good one, so the refusal comes
    // from the severity.
    for (int kind : {0x100, 0x105, 0x10F, 0}) {
        // Cleared on each round, so the code checked below comes from this call and not from an
        // earlier round.
        errno = 0;
        EXPECT_EQ(vx::edrErrorInject(kind, "f.c", 1, nullptr, nullptr, nullptr, nullptr), ERROR) << kind;
        EXPECT_EQ(errno, vx::S_edrLib_INVALID_KIND);
        EXPECT_EQ(vx::edrErrorRecord(kind, "f.c", 1, nullptr, nullptr, nullptr, nullptr), ERROR) << kind;
    }
    EXPECT_EQ(vx::edrErrorRecordCount(), 0);
    EXPECT_TRUE(calls().empty());
}

TEST_F(EdrLib, AnInjectionInInterruptContextNamesNoTask)
{
    {
        // Only the injection runs in interrupt context. The thread does have a task of its own,
        // yet the record must show task 0 and an empty name.
        vx::detail::IntContextScope interrupt;
        vx::edrErrorInject(0x23, "isr.c", 2, nullptr, nullptr, nullptr, "late interrupt");
    }
    vx::EDR_ERROR_RECORD r = logRecords().at(0);
    EXPECT_TRUE(r.inInterrupt);
    EXPECT_EQ(r.taskId, 0);
    EXPECT_STREQ(r.taskName, "");
}

TEST_F(EdrLib, LongTextsAreCutAndTerminated)
{
    std::string file(500, 'f');
    std::string msg(1000, 'm');
    vx::edrErrorInject(0x14, file.c_str(), 1, nullptr, nullptr, nullptr, msg.c_str());
    vx::EDR_ERROR_RECORD r = logRecords().at(0);
    // One less than the field's size, since the last byte holds the terminator.
    EXPECT_EQ(strlen(r.file), vx::EDR_FILE_LEN - 1);
    EXPECT_EQ(strlen(r.msg), vx::EDR_MSG_LEN - 1);
}

TEST_F(EdrLib, TheLogKeepsTheMostRecentRecords)
{
    const int extra = 5;
    for (int line = 1; line <= vx::EDR_LOG_CAPACITY + extra; ++line) {
        vx::edrErrorInject(0x14, "f.c", line, nullptr, nullptr, nullptr, nullptr);
    }
    std::vector<vx::EDR_ERROR_RECORD> records = logRecords();
    ASSERT_EQ(records.size(), static_cast<size_t>(vx::EDR_LOG_CAPACITY));
    EXPECT_EQ(records.front().line, extra + 1);
    EXPECT_EQ(records.back().line, vx::EDR_LOG_CAPACITY + extra);
    // Consecutive sequence numbers show that no record is missing or out of order after the log
    // has wrapped.
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sequence, records[i - 1].sequence + 1);
    }

    vx::EDR_ERROR_RECORD two[2];
    EXPECT_EQ(vx::edrErrorLogGet(two, 2), 2);
    EXPECT_EQ(two[1].line, extra + 2);

    EXPECT_EQ(vx::edrClear(), OK);
    EXPECT_EQ(vx::edrErrorRecordCount(), 0);
}

TEST_F(EdrLib, TheDebugModeIsBitZeroOfTheFlagsAndStartsFromTheBootFlags)
{
    vx::edrSystemDebugModeSet(TRUE);
    EXPECT_TRUE(vx::edrIsDebugMode());
    EXPECT_EQ(vx::edrFlagsGet() & vx::EDR_FLAG_DEBUG, vx::EDR_FLAG_DEBUG);
    vx::edrSystemDebugModeSet(FALSE);
    EXPECT_FALSE(vx::edrIsDebugMode());
    EXPECT_EQ(vx::edrFlagsGet() & vx::EDR_FLAG_DEBUG, 0);

    // The boot parameters are shared by the whole process, so the flags are saved here and put
    // back at the end.
    int savedFlags = vx::sysBootParams().flags;
    // The 0x6000 bits are set in both rounds, so only the debug bit can make the difference.
    vx::sysBootParams().flags = 0x6000 | vx::SYSFLG_SYS_MODE_DEBUG;
    vx::edrSystemDebugModeInit();
    EXPECT_TRUE(vx::edrIsDebugMode());
    vx::sysBootParams().flags = 0x6000;
    vx::edrSystemDebugModeInit();
    EXPECT_FALSE(vx::edrIsDebugMode());
    vx::sysBootParams().flags = savedFlags;
}

TEST_F(EdrLib, ShowPrintsEveryRecord)
{
    // One record with registers and a message and one with neither, so the output is checked for
    // both forms.
    vx::edrErrorInject(0x13, "drivers/disk.c", 321, &gRegs, nullptr, nullptr, "disk 3 slow");
    vx::edrErrorInject(0x101, "Assert.cpp", 7, nullptr, nullptr, nullptr, nullptr);

    std::string out = testconsole::consoleOf([&] { vx::edrShow(); });

    EXPECT_NE(out.find("2 record(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING/KERNEL"), std::string::npos) << out;
    EXPECT_NE(out.find("drivers/disk.c:321"), std::string::npos);
    EXPECT_NE(out.find("disk 3 slow"), std::string::npos);
    EXPECT_NE(out.find("eax 00000008"), std::string::npos);
    EXPECT_NE(out.find("FATAL/RTP"), std::string::npos);
    EXPECT_NE(out.find("Assert.cpp:7"), std::string::npos);
}

} // namespace
