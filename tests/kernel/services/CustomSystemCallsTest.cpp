// The custom system-call group as the storage process reaches it: every
// call goes through the registered group by its call number, with the
// record's fields as the argument words.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "abi/objectNames.h"
#include "abi/pmuRecords.h"
#include "kernel/base/rtpEvent.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/boardKernelInfo.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspGpioInterrupts.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/board/fastTickCounter.h"
#include "kernel/board/ledSequencer.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/board/serialNumber.h"
#include "kernel/board/socRtc.h"
#include "kernel/board/sysHwInit.h"
#include "kernel/disk/diskDriver.h"
#include "kernel/services/customSystemCallRoutines.h"
#include "kernel/services/customSystemCalls.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/hibernationBringDown.h"
#include "kernel/services/hibernationTask.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/ixoEngineServices.h"
#include "kernel/services/rebootReason.h"
#include "kernel/services/xorOffload.h"
#include "platform/board/bootProtocol.h"
#include "platform/board/driveBays.h"
#include "platform/board/i2cExpander.h"
#include "platform/board/pmuModel.h"
#include "platform/board/regBus.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/pmLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/taskPendLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/ttyLib.h"
#include "platform/vx/wvLib.h"
#include "tests/kernel/services/KernelServicesTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GuardedPage.h"
#include "tests/support/LaunchTestSupport.h"

namespace {

using namespace zelko::abi;
using launchtest::StdoutCapture;

// Every argument is cast to the one word type that the group takes, so plain numbers and pointers
// made by word() can be mixed in one call. With no words after the slot the routine is called
// without arguments, as the clock and journal-print tests do.
template <typename... Words>
int call(int slot, Words... words)
{
    return ixoSyscall(slot, static_cast<_Vx_usr_arg_t>(words)...);
}

// Takes a const void*, so string literals, read-only arrays and null all pass. The constness is
// lost in the word: whether the memory may be written is left to the called routine, which is what
// the refusal tests rely on.
_Vx_usr_arg_t word(const void* pointer) { return ixoSyscallArg(pointer); }

using test::GuardedPage;

// Read-only memory: the kernel may read it, never write it.
const UINT32 kReadOnlyWords[64] = {};

// All tests run against one set of booted services, and the globals they change (boot line,
// battery flag, PMU baud rate, slot count) outlive a test. A test that changes such a value has to
// put it back itself.
class CustomSystemCalls : public ::testing::Test {
protected:
    // Runs once per suite, not per test. RebootRequest inherits it as a suite of its own, so
    // bootKernelServices() must bear a second call in the same process.
    static void SetUpTestSuite() { kstest::bootKernelServices(); }
    // Messages that a test leaves in the management queues would otherwise be met by the next
    // test.
    void TearDown() override { kstest::drainManagementQueues(); }

    // Usable memory that ends right at a forbidden page: endMinus(n) points to the last n usable
    // bytes, forbidden() into the page behind them. GoogleTest builds a new fixture for each test,
    // so each test has its own.
    GuardedPage mGuard;
};

// --- The table -------------------------------------------------------------

struct SlotRow {
    // The call number, used directly as the index into sysCallsRtnTbl.
    int slot;
    const char* name;
    size_t recordBytes; // 0: the routine takes no record
};

// The expected table, kept apart from the registered one so that a moved slot, a changed name or a
// resized record shows up as a difference. Rows carry their slot, so their order has no meaning.
// Disk detection is measured with the battery call's record.
const SlotRow kSlots[] = {
    {kSetMaxLunsScSlot, "setMaxLuns", sizeof(setMaxLunsScArgs)},
    {kEnableIoScSlot, "enableIoSc", sizeof(enableIoScArgs)},
    {kRebootScSlot, "rebootSc", sizeof(rebootScArgs)},
    {kSetDebugModeSlot, "setDebugModeSc", sizeof(setDebugModeScArgs)},
    {kControlWVLoggingSlot, "controlWVLogging", sizeof(controlWVLoggingScArgs)},
    {kFreeWJBufferSlot, "freeWJBufferSc", sizeof(freeWJBufferScArgs)},
    {kPrintWJInfoSlot, "printWJInfoSc", 0},
    {kSetTransportStateScSlot, "setTransportStateSc", sizeof(setTransportStateScArgs)},
    {kGetSerialNumScSlot, "getSerialNumSc", sizeof(getSerialNumScArgs)},
    {kSetMaxLbaScSlot, "setMaxLBA", sizeof(setMaxLbaScArgs)},
    {kSetRebootReasonScSlot, "setRebootReasonSc", sizeof(rebootReasonScArgs)},
    {kGetRebootReasonScSlot, "getRebootReasonSc", sizeof(rebootReasonScArgs)},
    {kGetBattBootStateScSlot, "getBattBootStateSc", sizeof(getBattBootStateScArgs)},
    {kAdmaXorScSlot, "admaXorSc", sizeof(admaXorScArgs)},
    {kSetPCIBurstScSlot, "setPCIBurstSc", sizeof(setPCIBurstScArgs)},
    {kChainedXorScSlot, "chainedXorSc", sizeof(chainedXorScArgs)},
    {kGetPlatformScSlot, "getPlatformSc", sizeof(getPlatformScArgs)},
    {kGetDebugModeScSlot, "getDebugModeSc", sizeof(getDebugModeScArgs)},
    {kSetRTCTimeScSlot, "setRTCTimeSc", 0},
    {kPMUCommsScSlot, "PMUCommsSc", sizeof(PMUCommsScArgs)},
    {kDiskDetectScSlot, "DiskDetectSc", sizeof(getBattBootStateScArgs)},
    {kHibernateScSlot, "HibernateSc", sizeof(hibernateScArgs)},
    {kKernelInfoScSlot, "kernelInfoSc", sizeof(kernelInfoScArgs)},
    {kTickGetScSlot, "tickGetSc", sizeof(tickGetScArgs)},
    {kGetCpuIdScSlot, "getCpuIdSc", sizeof(getCpuIdScArgs)},
    {kGetTimebaseScSlot, "getTimebaseSc", sizeof(getTimebaseScArgs)},
    {kDiskIOScSlot, "diskIOSc", sizeof(diskIOScArgs)},
    {kGetPrioritySelfScSlot, "getPrioritySelfSc", sizeof(getPrioritySelfScArgs)},
    {kSetPrioritySelfScSlot, "setPrioritySelfSc", sizeof(setPrioritySelfScArgs)},
    {kGetRebootRequiredStateScSlot, "getRebootRequiredStateSc", sizeof(getRebootRequiredStateScArgs)},
    {kHardwareMemsetScSlot, "hardwareMemsetSc", sizeof(hardwareMemsetScArgs)},
    {kGetHwRevisionScSlot, "getHwRevisionSc", sizeof(getHwRevisionScArgs)},
    {kGetLxShutdownStatusScSlot, "getLxShutdownStatusSc", sizeof(getLxShutdownStatusScArgs)},
};

TEST_F(CustomSystemCalls, EverySlotIsRegisteredWithTheWordsOfItsRecord)
{
    // The used and the empty slots together must add up to the size of the group. Giving an empty
    // slot a routine therefore means taking it out of kEmptySlots and adding a row to kSlots.
    EXPECT_EQ(std::size(kSlots) + std::size(kEmptySlots), static_cast<size_t>(kIxoSyscallSlots));
    for (const SlotRow& row : kSlots) {
        const vx::SYSCALL_RTN_TBL_ENTRY& entry = sysCallsRtnTbl[row.slot];
        EXPECT_NE(entry.routine, nullptr) << row.name;
        EXPECT_STREQ(entry.name, row.name) << "slot " << row.slot;
        // The table counts arguments in 4-byte words: two arguments stand for an 8-byte record,
        // and a routine without a record must have a count of 0.
        EXPECT_EQ(static_cast<size_t>(entry.numArgs) * 4, row.recordBytes) << row.name;
        EXPECT_EQ(entry.reserved, 0) << row.name;
    }
    for (int slot : kEmptySlots) {
        const vx::SYSCALL_RTN_TBL_ENTRY& entry = sysCallsRtnTbl[slot];
        EXPECT_EQ(entry.routine, nullptr) << slot;
        EXPECT_EQ(entry.numArgs, 0) << slot;
        EXPECT_EQ(entry.name, nullptr) << slot;
        // Cleared first, so that the value found below must come from this call and not from an
        // earlier failure.
        errno = 0;
        EXPECT_EQ(call(slot), ERROR) << slot;
        EXPECT_EQ(errno, vx::VX_ENOSYS) << slot;
    }
    // The memset reads its pattern's high word, the hibernation and
    // information calls their pointers: all inside their counts.
    EXPECT_EQ(sysCallsRtnTbl[kHardwareMemsetScSlot].numArgs, 4);
    // The action and the pointer behind it; a count of 1 would leave out the pointer that the
    // query for the done flag answers through.
    EXPECT_EQ(sysCallsRtnTbl[kHibernateScSlot].numArgs, 2);
    EXPECT_EQ(sysCallsRtnTbl[kKernelInfoScSlot].numArgs, 4);
    EXPECT_EQ(sysCallsRtnTbl[kGetPrioritySelfScSlot].numArgs, 1);
    EXPECT_EQ(sysCallsRtnTbl[kSetPrioritySelfScSlot].numArgs, 1);
}

TEST_F(CustomSystemCalls, ASecondRegistrationKeepsTheGroupAndRecordsTheBatteryFlag)
{
    // Shows that the boot registered the group with the flag at 1; the 0 passed next is therefore
    // a visible change.
    EXPECT_EQ(getJ1BatteryBackupState(), 1);
    StdoutCapture out;
    // The group is already registered, so this attempt fails and logs an errno, yet the battery
    // flag is taken over all the same.
    qvRegisterSysCalls(0);
    std::string text = out.text();
    EXPECT_NE(text.find("Attempting to register custom syscalls group\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to register custom syscalls group, errno="), std::string::npos) << text;
    EXPECT_EQ(getJ1BatteryBackupState(), 0);
    // The flag is shared by the whole process, so the value from the boot goes back.
    setJ1BatteryBackupState(1);
    UINT32 ticks = 0;
    EXPECT_EQ(call(kTickGetScSlot, word(&ticks)), 0) << "the group is still there";
}

// --- LUN geometry and readiness -----------------------------------------

TEST_F(CustomSystemCalls, LunGeometryTakesTheLowByteAndRefusesLunsPast255)
{
    // 0x1FF is 511; only its low byte 0xFF is kept, so the call succeeds with a maximum of 255
    // instead of being refused.
    EXPECT_EQ(call(kSetMaxLunsScSlot, 0x1FF), 0);
    EXPECT_EQ(msGetMaxLUN(), 0xFFu);
    // The limit arrives as a high and a low word: 1 and 0 make 1 << 32. In the next call 0x12 and
    // 0x34 make 0x1200000034, which would come out differently if the halves were swapped.
    EXPECT_EQ(call(kSetMaxLbaScSlot, 7, 1, 0), 0);
    EXPECT_EQ(msGetMaxLBA(7), 1ull << 32);
    EXPECT_EQ(call(kSetMaxLbaScSlot, 255, 0x12, 0x34), 0);
    EXPECT_EQ(msGetMaxLBA(255), 0x1200000034ull);
    // 255 is the last LUN with an entry. 256 is refused, and reading it answers 0 and not the 99
    // that was offered.
    EXPECT_EQ(call(kSetMaxLbaScSlot, 256, 0, 99), -1);
    EXPECT_EQ(msGetMaxLBA(256), 0u);
}

TEST_F(CustomSystemCalls, EnableIoStatesDriveReadinessAndTheInterfaces)
{
    StdoutCapture out;
    // Making the process ready also raises the interface status, without a separate call for the
    // interfaces. The second word is only looked for in the log line.
    EXPECT_EQ(call(kEnableIoScSlot, kEnableIoRtpReady, 0x1234), 0);
    EXPECT_EQ(globalRTPReady, 1);
    EXPECT_EQ(rtp_interface_status, 1);
    EXPECT_EQ(call(kEnableIoScSlot, kEnableIoRtpNotReady, 0), 0);
    EXPECT_EQ(globalRTPReady, 0);
    EXPECT_EQ(call(kEnableIoScSlot, kEnableIoInterfacesDownForReboot, 0), 0);
    EXPECT_EQ(rtp_interface_status, 0);
    EXPECT_EQ(call(kEnableIoScSlot, kEnableIoInterfacesUp, 0), 0);
    EXPECT_EQ(rtp_interface_status, 1);
    EXPECT_EQ(call(kEnableIoScSlot, kEnableIoLogSerial, 0), 0);
    // An unknown state is logged before it is refused, which is why the text below must contain a
    // line for state 5.
    EXPECT_EQ(call(kEnableIoScSlot, 5, 0), -1);
    // The interfaces were brought up above; this takes them down again for the tests that follow.
    call(kEnableIoScSlot, kEnableIoInterfacesDownForReboot, 0);
    std::string text = out.text();
    for (const char* line : {"IoSc: state = 3, serial = 0x1234\n", "RtpReady = TRUE via syscall\n",
                             "RtpReady = FALSE via syscall\n", "Interface DISABLED via REBOOTING syscall\n",
                             "Interface ENABLED via syscall\n", "IoSc: state = 5, serial = 0x0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

TEST_F(CustomSystemCalls, TheLoggedSerialValueComesFromTheUnitSerial)
{
    // sysBootLine() hands out the live buffer, not a copy, so the text is kept here and written
    // back before the result is judged.
    std::string saved = vx::sysBootLine();
    snprintf(vx::sysBootLine(), vx::BOOT_LINE_SIZE, "neta(0,0)host:vxWorks o=SER-123456789ABC");
    StdoutCapture out;
    EXPECT_EQ(call(kEnableIoScSlot, kEnableIoLogSerial, 0), 0);
    std::string text = out.text();
    snprintf(vx::sysBootLine(), vx::BOOT_LINE_SIZE, "%s", saved.c_str());
    // 0x75BCD15 is 123456789: the digits after "SER-" are read as a decimal number up to the first
    // letter, so the "ABC" at the end has no part in the value.
    EXPECT_NE(text.find("enableIoSc: SERIAL_NUMBER = 0x75BCD15\n"), std::string::npos) << text;
}

TEST_F(CustomSystemCalls, TransportCommandsReachTheRegistryAndOthersFail)
{
    struct Case {
        UINT32 cmd;
        const char* message;
    };
    const Case cases[] = {
        {kTransportEnable, "Interface ENABLED via syscall\n"},
        {kTransportDisable, "Interface DISABLED via FORCE_DOWN syscall\n"},
        {kTransportFakeUp, "Interface Fake Enabled via syscall\n"},
        {kTransportFakeDown, "Interface Fake Disabled via syscall\n"},
        {kTransportInactive, "Interface Inactive via syscall\n"},
        {kTransportShutdown, "Interface Fake Disabled for Shutdown via syscall\n"},
    };
    kstest::FakeProcess process;
    for (const Case& c : cases) {
        // A new capture for each command, so a message can only be matched by the command that
        // printed it.
        StdoutCapture out;
        EXPECT_EQ(call(kSetTransportStateScSlot, c.cmd), 0) << c.cmd;
        std::string text = out.text();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    // Numbers with no transport command behind them, with the largest 32-bit value as the far
    // edge; each must answer -1.
    for (UINT32 cmd : {5u, 8u, 10u, 0xFFFFFFFFu}) {
        EXPECT_EQ(call(kSetTransportStateScSlot, cmd), -1) << cmd;
    }
    // The last accepted commands left other interface states behind, so the test ends with the
    // interfaces disabled.
    call(kSetTransportStateScSlot, kTransportDisable);
}

// --- Modes -----------------------------------------------------------------

TEST_F(CustomSystemCalls, DebugModeIsLabOnlyForModeOne)
{
    // The 2 shows that lab mode needs exactly 1 and not just a non-zero value. The second 1 shows
    // that lab mode can be entered again from deployed mode.
    for (UINT32 mode : {1u, 0u, 2u, 1u}) {
        StdoutCapture out;
        ASSERT_EQ(call(kSetDebugModeSlot, mode), 0);
        bool lab = mode == 1;
        EXPECT_EQ(vx::edrIsDebugMode() != FALSE, lab) << mode;
        // Starts at 7, which is neither answer, so a call that succeeds without writing is
        // noticed.
        UINT32 read = 7;
        EXPECT_EQ(call(kGetDebugModeScSlot, word(&read)), 0);
        EXPECT_EQ(read, lab ? 1u : 0u);
        std::string text = out.text();
        EXPECT_NE(text.find(lab ? "Setting ED&R state to Lab mode\n" : "Setting ED&R state to Deployed mode\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(lab ? "RTP getting ED&R state - currently set to Lab mode\n"
                                : "RTP getting ED&R state - currently set to Deployed mode\n"),
                  std::string::npos)
            << text;
    }
    // The mode belongs to the whole process and the loop ends in lab mode, so deployed mode is set
    // again.
    call(kSetDebugModeSlot, 0);
}

TEST_F(CustomSystemCalls, EventLoggingStartsOnNonZeroAndStopsOnZero)
{
    // 5 and not 1, because any non-zero word must start the logging; compare the debug mode, where
    // only 1 counts.
    EXPECT_EQ(call(kControlWVLoggingSlot, 5), 0);
    EXPECT_TRUE(vx::wvIsOn());
    EXPECT_EQ(call(kControlWVLoggingSlot, 0), 0);
    EXPECT_FALSE(vx::wvIsOn());
}

// --- Reboot reason ---------------------------------------------------------

TEST_F(CustomSystemCalls, RebootReasonRoundTripsCappedAt255Characters)
{
    EXPECT_EQ(call(kSetRebootReasonScSlot, word("drive 3 lost")), 0);
    char read[kRebootReasonSize];
    // Filled with 'x' so that the terminator must come from the call; leftover zeros would hide a
    // missing one.
    memset(read, 'x', sizeof(read));
    ASSERT_EQ(call(kGetRebootReasonScSlot, word(read)), 0);
    EXPECT_STREQ(read, "drive 3 lost");

    // Of the 300 characters 255 are kept, which with the terminator fill the 256-byte record. The
    // store still answers 0: cutting a long text is no failure.
    std::string longText(300, 'r');
    EXPECT_EQ(call(kSetRebootReasonScSlot, word(longText.c_str())), 0);
    ASSERT_EQ(call(kGetRebootReasonScSlot, word(read)), 0);
    EXPECT_EQ(std::string(read), std::string(255, 'r'));
}

// A flash disk that fills up in the middle of the write: in a child, whose
// host refuses to grow any file past a few bytes (its console is a pipe).
TEST_F(CustomSystemCalls, ARebootReasonTheFlashDiskCannotHoldIsAFailureAndSaysSo)
{
    ASSERT_TRUE(std::string(kRebootReasonFile).starts_with("/bd0/")) << "the default board keeps it on flash";
    // The file size limit holds for a whole process, so it is set in a child and cannot disturb
    // the tests that follow.
    childtest::Outcome outcome = childtest::inChild([&] {
        // Writing past the limit raises SIGXFSZ, which ends a process by default. With the signal
        // ignored the write reports the failure instead, and the call gets to answer.
        signal(SIGXFSZ, SIG_IGN);
        rlimit full{};
        getrlimit(RLIMIT_FSIZE, &full);
        // The text has 12 characters, so the limit lets 4 through and stops the rest: a partly
        // done write, not one that fails from its first byte. Only the soft limit is lowered.
        full.rlim_cur = 4;
        if (setrlimit(RLIMIT_FSIZE, &full) != 0) {
            return 2;
        }
        // Exit codes of the child: 0 when the store answered -1, 1 when it answered anything else,
        // 2 above when the limit could not be set.
        return call(kSetRebootReasonScSlot, word("drive 3 lost")) == -1 ? 0 : 1;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << "the store answers -1\n" << outcome.output;
    EXPECT_NE(outcome.output.find("Failed to write RebootReason flash file: 4 of 12 bytes written\n"),
              std::string::npos)
        << outcome.output;
}

TEST_F(CustomSystemCalls, RebootReasonRefusesPointersItCannotUse)
{
    ASSERT_EQ(call(kSetRebootReasonScSlot, word("kept")), 0);
    // A text that runs into a forbidden page without a terminator.
    char* unterminated = mGuard.endMinus(8);
    memset(unterminated, 'u', 8);
    EXPECT_EQ(call(kSetRebootReasonScSlot, word(unterminated)), -1);
    EXPECT_EQ(call(kSetRebootReasonScSlot, word(nullptr)), -1);
    // A terminated text just before the forbidden page is fine.
    strcpy(mGuard.endMinus(3), "ok");
    EXPECT_EQ(call(kSetRebootReasonScSlot, word(mGuard.endMinus(3))), 0);
    EXPECT_EQ(call(kGetRebootReasonScSlot, word(mGuard.endMinus(100))), -1) << "256 bytes do not fit";
    EXPECT_EQ(call(kGetRebootReasonScSlot, word(kReadOnlyWords)), -1);
    char read[kRebootReasonSize];
    // Read with the kernel's own function and not through the slot. The last text that was
    // accepted is still there, so the refused reads did not disturb it.
    ASSERT_EQ(getRebootReason(read), 0);
    EXPECT_STREQ(read, "ok");
}

// --- Answers through process pointers --------------------------------------

TEST_F(CustomSystemCalls, WordAnswersLandInTheCallersMemory)
{
    // Set to a value no answer here has before each call, because the expected answer is often 0
    // and an untouched zero would look right.
    UINT32 value = 0xDEAD;
    EXPECT_EQ(call(kGetPlatformScSlot, word(&value)), 0);
    EXPECT_EQ(value, 0u);
    value = 0xDEAD;
    EXPECT_EQ(call(kGetLxShutdownStatusScSlot, word(&value)), 0);
    EXPECT_EQ(value, 0u);
    value = 0xDEAD;
    EXPECT_EQ(call(kGetRebootRequiredStateScSlot, word(&value)), 0);
    EXPECT_EQ(value, 0u) << "no PCIe link has trained at one lane";
    value = 0xDEAD;
    // The PMU keeps the bit for the rest of the boot: the one found goes back.
    const bool memoryValid = bspWipePSRAMOnBootup() == 0;
    // The bit is forced on so that the answer is known, and put back before the result is judged.
    // The battery state then reads 0x2.
    vx::pmuModelMemoryValidSet(true);
    EXPECT_EQ(call(kGetBattBootStateScSlot, word(&value)), 0);
    vx::pmuModelMemoryValidSet(memoryValid);
    EXPECT_EQ(value, 0x2u) << "the PMU's memory-valid bit";
    // The second element is a marker behind the 16-bit answer; a routine that stored a full 32-bit
    // word would overwrite 0xBBBB.
    UINT16 revision[2] = {0xAAAA, 0xBBBB};
    EXPECT_EQ(call(kGetHwRevisionScSlot, word(revision)), 0);
    EXPECT_EQ(revision[0], static_cast<UINT16>(hwRevRead()));
    EXPECT_EQ(revision[1], 0xBBBB) << "only 16 bits are written";
    UINT32 cpu = 99;
    EXPECT_EQ(call(kGetCpuIdScSlot, word(&cpu)), 0);
    EXPECT_LT(cpu, 4u);
    UINT32 ticks = 0;
    // The tick count moves on during the test, so the answer is held between a reading before and
    // one after the call, each cut to 32 bits like the answer.
    UINT32 before = static_cast<UINT32>(vx::tickGet());
    EXPECT_EQ(call(kTickGetScSlot, word(&ticks)), 0);
    EXPECT_GE(ticks, before);
    EXPECT_LE(ticks, static_cast<UINT32>(vx::tickGet()));
    EXPECT_EQ(call(kSetPCIBurstScSlot, 64), 0);
}

TEST_F(CustomSystemCalls, EveryAnsweringSlotRefusesMemoryItMayNotWrite)
{
    struct Case {
        int slot;
        // Has to match what the routine really writes, since both edge checks below are worked out
        // from it. Disk detection, for example, writes two 4-byte bitmaps, hence 8.
        size_t bytes; // the answer's size
    };
    const Case cases[] = {
        {kGetPlatformScSlot, 4},
        {kGetLxShutdownStatusScSlot, 4},
        {kGetRebootRequiredStateScSlot, 4},
        {kGetBattBootStateScSlot, 4},
        {kGetHwRevisionScSlot, 2},
        {kGetCpuIdScSlot, 4},
        {kTickGetScSlot, 4},
        {kGetDebugModeScSlot, 4},
        {kGetPrioritySelfScSlot, 4},
        {kGetTimebaseScSlot, sizeof(FastTickCount)},
        {kDiskDetectScSlot, 8},
        {kGetSerialNumScSlot, kSerialNumSize},
    };
    StdoutCapture quiet;
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.slot, word(nullptr)), -1) << c.slot;
        // The array holds 256 bytes, room enough even for the serial number, so the refusal must
        // come from the write protection. A check that only tries to read would let this pass.
        EXPECT_EQ(call(c.slot, word(kReadOnlyWords)), -1) << c.slot;
        EXPECT_EQ(call(c.slot, word(mGuard.forbidden())), -1) << c.slot;
        // For a 4-byte answer the pointer has 3 usable bytes and the fourth lies in the forbidden
        // page. The next line moves it back by one byte and must succeed, so the check is neither
        // too loose nor too strict.
        EXPECT_EQ(call(c.slot, word(mGuard.endMinus(c.bytes - 1))), -1) << c.slot << ": one byte short";
        EXPECT_EQ(call(c.slot, word(mGuard.endMinus(c.bytes))), 0) << c.slot << ": exactly room";
    }
}

TEST_F(CustomSystemCalls, SerialNumberFillsAll256Bytes)
{
    std::string saved = vx::sysBootLine();
    struct Case {
        const char* bootLine;
        const char* serial;
    };
    // The three outcomes: no "o=" field gives the default, "o=SER-" gives the text up to the
    // semicolon, and an "o=" value without "SER-" gives the default again.
    const Case cases[] = {
        {"", kDefaultSerial},
        {"neta(0,0)host:vxWorks o=SER-ABC1234567;more", "ABC1234567"},
        {"neta(0,0)host:vxWorks o=UBOOT-1", kDefaultSerial},
    };
    for (const Case& c : cases) {
        snprintf(vx::sysBootLine(), vx::BOOT_LINE_SIZE, "%s", c.bootLine);
        // Filled with 'x' so that the last byte is zero only if the routine copied the whole
        // buffer and not just the text with its terminator.
        std::vector<char> buffer(kSerialNumSize, 'x');
        EXPECT_EQ(call(kGetSerialNumScSlot, word(buffer.data())), 0);
        EXPECT_STREQ(buffer.data(), c.serial) << c.bootLine;
        EXPECT_EQ(buffer.back(), '\0') << "the zeroed rest is copied too";
    }
    snprintf(vx::sysBootLine(), vx::BOOT_LINE_SIZE, "%s", saved.c_str());
}

TEST_F(CustomSystemCalls, TimebaseFillsTheRecordFromTheBoardCounter)
{
    // The record is input as well as output: its first field names the counter wanted, and 77 is a
    // marker in a field that the call must leave alone.
    FastTickCount first{GET_FREE_RUNNING_TICKER, 77, 0, 0};
    FastTickCount second = first;
    ASSERT_EQ(call(kGetTimebaseScSlot, word(&first)), 0);
    // One tick passes between the two readings, so the fast counter has to be strictly larger in
    // the second.
    vx::taskDelay(1);
    ASSERT_EQ(call(kGetTimebaseScSlot, word(&second)), 0);
    EXPECT_EQ(first.fastTicksPerSecond, fastTicksPerSecond);
    EXPECT_EQ(first.taskID, 77u) << "the rest of the record is the caller's";
    EXPECT_GT(second.fastTickCount, first.fastTickCount);
}

TEST_F(CustomSystemCalls, PriorityOfTheCallingTaskRoundTrips)
{
    struct Result {
        UINT32 before = 0;
        UINT32 after = 0;
        int setBad = 0;
    } result;
    // The calls act on the task that makes them, so they run in a task of their own and the
    // priority of the test's task stays as it is. The result is declared before the task because
    // the task writes to it by reference.
    kstest::StoppableTask task([&] {
        call(kGetPrioritySelfScSlot, word(&result.before));
        call(kSetPrioritySelfScSlot, 120);
        call(kGetPrioritySelfScSlot, word(&result.after));
        // VxWorks priorities go from 0 to 255, so 300 must be refused.
        result.setBad = call(kSetPrioritySelfScSlot, 300);
    });
    // The result may be read only once the task has finished writing it.
    ASSERT_TRUE(task.waitFinished());
    // Were the task already at 120, the second reading would not prove that the set call did
    // anything.
    EXPECT_NE(result.before, 120u);
    EXPECT_EQ(result.after, 120u);
    EXPECT_EQ(result.setBad, ERROR);
}

TEST_F(CustomSystemCalls, RealTimeClockIsProgrammedFromTheSystemClock)
{
    // The precise clock, as the call reads it (time() may lag a tick).
    auto wallSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    };
    time_t before = wallSeconds();
    ASSERT_EQ(call(kSetRTCTimeScSlot), 0);
    SocRtcTime rtc{};
    ASSERT_EQ(socRtcTimeGet(&rtc), 0);
    time_t after = wallSeconds();
    bool matched = false;
    // The call reads the clock at some moment between the two readings, so each second in that
    // span is tried. If before is 10:59:59 and after is 11:00:00, either one is a right answer.
    for (time_t t = before; t <= after && !matched; ++t) {
        tm local{};
        localtime_r(&t, &local);
        // tm_year counts from 1900 and tm_mon from 0, while the clock chip holds century, year and
        // a month from 1. For March 2031, tm_year 131 and tm_mon 2 become century 20, year 31 and
        // month 3.
        int year = local.tm_year + 1900;
        matched = rtc.seconds == UINT32(local.tm_sec) && rtc.minutes == UINT32(local.tm_min) &&
                  rtc.hours == UINT32(local.tm_hour) && rtc.dayOfWeek == UINT32(local.tm_wday) &&
                  rtc.dayOfMonth == UINT32(local.tm_mday) && rtc.month == UINT32(local.tm_mon + 1) &&
                  rtc.century == UINT32(year / 100) && rtc.year == UINT32(year % 100);
    }
    EXPECT_TRUE(matched) << rtc.century << rtc.year << "-" << rtc.month << "-" << rtc.dayOfMonth;
}

// --- PMU -------------------------------------------------------------------

TEST_F(CustomSystemCalls, PmuCommandsAnswerOrFailWithTheirOperation)
{
    constexpr UINT32 kGpioDataOut0 = 0xD0018100;
    StdoutCapture out;
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuLowPowerOn, 0), 0);
    // Low power shows as bit 30 of the output register: on sets the bit, off clears it again
    // below.
    EXPECT_NE(vx::read32(kGpioDataOut0) & (1u << 30), 0u);
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuLowPowerOff, 0), 0);
    EXPECT_EQ(vx::read32(kGpioDataOut0) & (1u << 30), 0u);
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuDimming, 5), 0);
    // The 5 of the request does not appear as such: the default kept for the dimming LED reads 3
    // afterwards.
    EXPECT_EQ(ledSeqDefaultGet(kLedIdDimming), 3);
    _pmuVoltageInfo voltages{-1, -1};
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuGetVoltages, word(&voltages)), 0);
    EXPECT_EQ(voltages.rail, vx::pmuModelVariable("a"));
    EXPECT_EQ(voltages.battery, vx::pmuModelVariable("v"));
    // The answer holds two values, rail and battery, and 4 bytes of room cannot take both.
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuGetVoltages, word(mGuard.endMinus(4))), -1);
    PmuVersionPair versions{};
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuGetVersions, word(&versions)), 0);
    EXPECT_EQ(versions.current.VerMajor, vx::kPmuModelMajor);
    EXPECT_EQ(versions.required.VerMaint, 122);
    PMUTEMPINFO temps{};
    // Set in the PMU model first, so the 49 read back for slot 2 must have come over the serial
    // line.
    vx::pmuModelSlotTempSet(2, 49);
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuGetTemps, word(&temps)), 0);
    EXPECT_EQ(temps.TempSlot[2], 49);
    // A PMU that does not answer fails its queries.
    SIO_CHAN* line = vx::sysSerialChanGet(2);
    // At the wrong baud rate the PMU's answers are lost, which makes every query below fail
    // without taking the model away.
    ASSERT_EQ(vx::sioIoctl(line, SIO_BAUD_SET, reinterpret_cast<void*>(intptr_t{9600})), OK);
    PMUSTATEINFO state{};
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuGetState, word(&state)), -1);
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuGetTemps, word(&temps)), -1);
    EXPECT_EQ(call(kPMUCommsScSlot, kPmuGetVersions, word(&versions)), -1);
    UINT32 value = 0xDEAD;
    EXPECT_EQ(call(kGetBattBootStateScSlot, word(&value)), -1);
    // A failed query leaves the caller's word as it was, so the process must look at the return
    // value and not at the word.
    EXPECT_EQ(value, 0xDEADu);
    // The line is shared by all tests; left at 9600 baud, later PMU queries would fail as well.
    sysSerialPmuBaudSet();
    for (UINT32 command : {0u, 8u, 9u, 10u, 12u}) {
        EXPECT_EQ(call(kPMUCommsScSlot, command, 0), -1) << command;
    }
    std::string text = out.text();
    for (const char* line : {"PMUCommsSc: getPmuState returned an error, status = -1\n",
                             "PMUCommsSc: getPmuTemps returned an error, status = -1\n",
                             "PMUCommsSc: getPmuVersions returned an error, status = -1\n",
                             "PMUCommsSc: Unknown command 8\n", "PMUCommsSc: Unknown command 0\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
}

// The process asks after event 4; its answer arms the drive presence
// interrupt again, so that the next change is reported too.
TEST_F(CustomSystemCalls, DiskDetectionAnswersTheBaysAndReArmsTheirInterrupt)
{
    vx::boardPinsReset();
    for (int slot = 0; slot < vx::driveBayCount(); ++slot) {
        ASSERT_EQ(vx::driveBayPull(slot), OK);
    }
    vx::i2cExpandersReset(); // the bays empty since power-up
    bspInitGpp();
    ASSERT_EQ(bspInitIO(), 0);
    rtpEventInit();
    MSG_Q_ID events = vx::msgQOpen(zelko::abi::kPnpMsgQName, 0, 0, 0, 0, nullptr);
    ASSERT_NE(events, nullptr);
    // Gives the number of the next event, or -1 when none comes in time or a message has the wrong
    // size.
    auto nextEvent = [events](int ticks) {
        zelko::abi::RtpEventMessage m{};
        ssize_t n = vx::msgQReceive(events, reinterpret_cast<char*>(&m), sizeof(m), ticks);
        return n == ssize_t(sizeof(m)) ? int(m.eventID) : -1;
    };
    // Events queued before the test would be taken for the answer to the first insertion, so the
    // queue is emptied before the interrupt is set up.
    while (nextEvent(NO_WAIT) >= 0) {}
    ASSERT_EQ(bspSetupPanicInterrupt(), 0);
    // Sixty seconds in ticks. It is only an upper bound: the receive returns as soon as the event
    // arrives.
    const int generously = vx::sysClkRateGet() * 60;

    ASSERT_EQ(vx::driveBayInsert(4), OK);
    ASSERT_EQ(nextEvent(generously), int(RTP_EVENT_DISK_CHANGE_DETECTED));
    // Seeded with set bits, since the second bitmap is expected to be 0 and must really be
    // written.
    UINT32 bitmaps[2] = {0xFF, 0xFF};
    EXPECT_EQ(call(kDiskDetectScSlot, word(bitmaps)), 0);
    // Each bay is one bit: bay 4 is 1 << 4, which is 0x10.
    EXPECT_EQ(bitmaps[0], 0x10u);
    EXPECT_EQ(bitmaps[1], 0u);
    // This change is reported only because the call above armed the interrupt again; the bitmaps
    // alone could not show that.
    ASSERT_EQ(vx::driveBayInsert(1), OK);
    EXPECT_EQ(nextEvent(generously), int(RTP_EVENT_DISK_CHANGE_DETECTED));

    (void)bspGPIOInterruptSetup(0);
    vx::boardPinsReset();
}

// --- Hibernation and the kernel information store ----------------------

TEST_F(CustomSystemCalls, HibernateActionsAndTheirEdges)
{
    StdoutCapture out;
    EXPECT_EQ(call(kHibernateScSlot, kHibernateForceAllClean, 0), 0);
    EXPECT_EQ(hibHdr.clean, 1);
    EXPECT_EQ(call(kHibernateScSlot, kHibernateSetAllDirty, 0), 0);
    EXPECT_EQ(hibHdr.clean, 0);
    // Set to 1 because 0 could also be an answer that was never written; it goes back to 0 after
    // the query.
    setHibernationDone(1);
    UINT32 done = 0;
    EXPECT_EQ(call(kHibernateScSlot, kHibernateGetDone, word(&done)), 0);
    EXPECT_EQ(done, 1u);
    setHibernationDone(0);
    EXPECT_EQ(call(kHibernateScSlot, kHibernateGetDone, word(kReadOnlyWords)), -1);
    // An unknown action is only logged and still answers 0, unlike the unknown PMU commands and
    // transport states, which answer -1.
    EXPECT_EQ(call(kHibernateScSlot, 5, 0), 0);
    std::string text = out.text();
    EXPECT_NE(text.find("HibernateSc called ...with 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("HibernateSc: returned an error, rc = -1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("HibernateSC: Unidentified request\n"), std::string::npos) << text;
}

TEST_F(CustomSystemCalls, HibernationFileCleanUpRemovesTheFlashReason)
{
    // The file is created here so that its absence afterwards is the work of the clean-up and not
    // of an earlier test.
    int fd = vx::open(kRebootReasonFile, O_CREAT | O_RDWR, 0644);
    ASSERT_GE(fd, 0);
    vx::close(fd);
    EXPECT_EQ(call(kHibernateScSlot, kHibernateFilesCleanUp, 0), 0);
    // Opened without O_CREAT, so the open fails if the file is gone instead of making a new one.
    EXPECT_LT(vx::open(kRebootReasonFile, O_RDONLY, 0), 0);
}

TEST_F(CustomSystemCalls, KernelInfoReadsAndWritesEntriesByName)
{
    UINT32 platform = 0;
    // The length goes both ways: on the way in it is the room in the buffer, on the way out the
    // number of bytes moved. It has to be set again before each call.
    INT32 len = 8;
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoRead, word("/HW/BoardType"), word(&platform), word(&len)), 0);
    EXPECT_EQ(len, 4) << "a 4-byte entry read with an 8-byte buffer";
    EXPECT_EQ(platform, opPlatformCode(getOXBoardType()));

    // 79 characters and a terminator, longer than the entry can hold, to show where the write is
    // cut.
    char text[80];
    memset(text, 'w', sizeof(text));
    text[79] = '\0';
    len = sizeof(text);
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoWrite, word("/HW/ProjectName"), word(text), word(&len)), 0);
    EXPECT_EQ(len, 64) << "at most 64 bytes are stored";
    char back[64] = {};
    len = sizeof(back);
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoRead, word("/HW/ProjectName"), word(back), word(&len)), 0);
    // Of the 64 bytes stored the last one is a terminator, so 63 characters survive although the
    // write reported a length of 64.
    EXPECT_EQ(std::string(back, 63), std::string(63, 'w'));
    EXPECT_EQ(back[63], '\0');
}

TEST_F(CustomSystemCalls, KernelInfoRefusesUnknownNamesBadPointersAndLengths)
{
    StdoutCapture out;
    char buffer[64];
    INT32 len = sizeof(buffer);
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoRead, word("/No/Such"), word(buffer), word(&len)), -1);
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoWrite, word("/No/Such"), word(buffer), word(&len)), -1);
    // As with the hibernation actions, an unknown request is logged and answers 0, even though its
    // pointers are all usable.
    EXPECT_EQ(call(kKernelInfoScSlot, 3, word("/HW/BoardType"), word(buffer), word(&len)), 0);
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoRead, word(nullptr), word(buffer), word(&len)), -1);
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoRead, word("/HW/BoardType"), word(buffer), word(nullptr)), -1);
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoRead, word("/HW/BoardType"), word(kReadOnlyWords), word(&len)), -1);
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoRead, word("/HW/VendorID"), word(mGuard.endMinus(16)), word(&len)), -1)
        << "a 64-byte length into a 16-byte room";
    // A negative length has to be refused as such; taken as an unsigned number it would be an
    // enormous room.
    INT32 negative = -1;
    EXPECT_EQ(call(kKernelInfoScSlot, kKernelInfoRead, word("/HW/BoardType"), word(buffer), word(&negative)), -1);
    std::string text = out.text();
    EXPECT_NE(text.find("kiRead: returned an error, rc = -1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kiWrite: returned an error, rc = -1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("kernelInfoSc: Unidentified request 3\n"), std::string::npos) << text;
}

// --- Offload, journal and disk ---------------------------------------------

TEST_F(CustomSystemCalls, MemsetFillsWithTheWholeSixtyFourBitPattern)
{
    std::vector<UINT32> buffer(64, 0);
    // 64 words are 256 bytes. The pattern comes as its low word, then its high word, and the low
    // word lands at the even indexes. A fill that repeated only one word would fail at once.
    ASSERT_EQ(call(kHardwareMemsetScSlot, word(buffer.data()), 256, 0x11111111, 0x22222222), 0);
    for (size_t i = 0; i < buffer.size(); i += 2) {
        ASSERT_EQ(buffer[i], 0x11111111u) << i;
        ASSERT_EQ(buffer[i + 1], 0x22222222u) << i;
    }
    // Only 128 of the 256 bytes are usable, so the start of the range is fine and the refusal must
    // come from checking its end.
    EXPECT_EQ(call(kHardwareMemsetScSlot, word(mGuard.endMinus(128)), 256, 1, 2), -1);
}

TEST_F(CustomSystemCalls, XorOfSourcesThroughTheGroup)
{
    std::vector<UINT8> a(512), b(512), out(512, 0);
    for (size_t i = 0; i < a.size(); ++i) {
        // Two different patterns, so that a plain copy of one source cannot pass. At i = 3 the
        // bytes are 0x03 and 0x5A ^ 21 = 0x4F, and the result must be 0x4C.
        a[i] = static_cast<UINT8>(i);
        b[i] = static_cast<UINT8>(0x5A ^ (i * 7));
    }
    void* sources[2] = {a.data(), b.data()};
    ASSERT_EQ(call(kAdmaXorScSlot, 2, word(sources), word(out.data()), 512), 0);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], a[i] ^ b[i]) << i;
    }
    // Here the list of source pointers itself cannot be read, so the call must refuse before it
    // can look at a single source.
    EXPECT_EQ(call(kAdmaXorScSlot, 2, word(mGuard.forbidden()), word(out.data()), 512), -1);
}

// The free function is a plain function pointer with no argument for the test's own data, so what
// it receives is recorded in globals.
void* gFreedBuffer = nullptr;
UINT32 gFreedSize = 0;
void recordingFree(void* buffer, UINT32 size)
{
    gFreedBuffer = buffer;
    gFreedSize = size;
}

TEST_F(CustomSystemCalls, JournalBufferGoesToTheActiveFreeFunction)
{
    J1FreeFunction saved = freeJ1Buffer;
    freeJ1Buffer = recordingFree;
    std::vector<UINT8> buffer(4096);
    EXPECT_EQ(call(kFreeWJBufferSlot, word(buffer.data()), 4096), 0);
    EXPECT_EQ(gFreedBuffer, buffer.data());
    EXPECT_EQ(gFreedSize, 4096u);
    gFreedBuffer = nullptr;
    // A range that runs into the forbidden page must be refused before the free function is
    // reached; the pointer was cleared just above so that a call would show.
    EXPECT_EQ(call(kFreeWJBufferSlot, word(mGuard.endMinus(16)), 4096), -1);
    EXPECT_EQ(gFreedBuffer, nullptr);
    freeJ1Buffer = saved;
    StdoutCapture out;
    EXPECT_EQ(call(kPrintWJInfoSlot), 0);
}

TEST_F(CustomSystemCalls, RawDiskRequestsAreBoundedToTheSlotTable)
{
    DiskRawPacket packet{};
    // A value that none of the expected answers has, so the status found afterwards was written by
    // the call. It is set again before the refused slot.
    packet.status = -5;
    // With 6 slots the valid numbers are 0 to 5. Slots 0 and 5 get as far as finding no disk,
    // while 6 is refused as a bad parameter.
    deviceSlotTotalCount = 6;
    EXPECT_EQ(call(kDiskIOScSlot, 0, word(&packet)), DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(packet.status, DISK_ERROR_DISK_NOT_PRESENT);
    EXPECT_EQ(call(kDiskIOScSlot, 5, word(&packet)), DISK_ERROR_DISK_NOT_PRESENT);
    packet.status = -5;
    EXPECT_EQ(call(kDiskIOScSlot, 6, word(&packet)), -1);
    EXPECT_EQ(packet.status, DISK_ERROR_COMMAND_BAD_PARAMS) << "the reason of a refused slot";
    // As a signed number this is -1, so a check for the upper limit alone on a signed slot would
    // let it through.
    EXPECT_EQ(call(kDiskIOScSlot, 0xFFFFFFFF, word(&packet)), -1);
    EXPECT_EQ(call(kDiskIOScSlot, 0, word(mGuard.endMinus(47))), -1);
    EXPECT_EQ(call(kDiskIOScSlot, 0, word(kReadOnlyWords)), -1);
    // The count is a global of the disk driver, so it goes back to 0 for the tests that follow.
    deviceSlotTotalCount = 0;
}

// --- Reboot request ----------------------------------------------------------

// The child's unit ends in a board reset: it shows the bring-down reason
// and leaves no state folder behind.
void showBringDownReason(int)
{
    printf("bringDownReason=%d\n", bringDownReason);
    std::filesystem::remove_all(kstest::stateFolder());
}

// The reason is stored as the process stores it, through slot 10: on the
// default board in "/bd0/RebootReason".
int requestRebootWithStoredReason(const char* reason)
{
    // A reason left by an earlier test would otherwise be found in the case where none is stored.
    vx::remove(kRebootReasonFile);
    if (reason != nullptr && call(kSetRebootReasonScSlot, word(reason)) != 0) {
        return 1;
    }
    // Added before anything can ask for the reboot; the hook is the only place where this child
    // can still print the reason.
    vx::boardExitHookAdd(showBringDownReason);
    // The queue has to exist before the task that takes its requests from it. Code 1 tells a
    // failed preparation from the board reset the parent expects.
    if (hibTaskMsgQCreate() != 0 || hibTaskSpawn() == TASK_ID_ERROR) {
        return 1;
    }
    // None of the cases expects 7, so a bring-down that never set the reason would be noticed,
    // also where the expected value is 0.
    bringDownReason = 7;
    EXPECT_NE(vx::taskSpawn("tIxoReboot", 100, 0, 64 * 1024,
                            reinterpret_cast<FUNCPTR>(+[] { return call(kRebootScSlot, 0); })),
              TASK_ID_ERROR);
    // There is no return from here: the child must end through the board reset, whose exit code
    // the parent checks. Returning would end it with a code of its own.
    for (;;) {
        vx::taskDelay(1);
    }
}

struct RebootCase {
    const char* name;
    const char* storedReason; // null: none stored
    // The value the child must print from its exit hook.
    int bringDownReason;
};

// Derives from the first fixture to get the same boot and queue clean-up, and adds only the
// parameter.
class RebootRequest : public CustomSystemCalls, public testing::WithParamInterface<RebootCase> {};

TEST_P(RebootRequest, BringsTheUnitDownWithTheReasonsRedundancyLoss)
{
    const RebootCase& c = GetParam();
    ASSERT_EQ(getOXBoardType(), ZELKO_TOLVEN) << "the default unit, which has no RBRES region";
    childtest::Outcome outcome = childtest::inChild([&] { return requestRebootWithStoredReason(c.storedReason); });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, vx::kBootExitBoardReset) << outcome.output;
    EXPECT_NE(outcome.output.find("RTP requested reboot\n"), std::string::npos) << outcome.output;
    // Without a stored reason just the start of the line is searched for, because then no such
    // line may appear at all, whatever text might follow it.
    std::string reasonLine = c.storedReason != nullptr ? std::string("Reason for rebooting: ") + c.storedReason + "\n"
                                                       : "Reason for rebooting: ";
    EXPECT_EQ(outcome.output.find(reasonLine) != std::string::npos, c.storedReason != nullptr) << outcome.output;
    EXPECT_NE(outcome.output.find("bringDownReason=" + std::to_string(c.bringDownReason) + "\n"), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("REBOOT FAILED"), std::string::npos) << outcome.output;
}

TEST_F(CustomSystemCalls, ForcedShutdownBringsTheUnitDownAsForced)
{
    // The shutdown ends the process side of the unit and changes the hibernation state for good,
    // so it is kept in a child.
    childtest::Outcome outcome = childtest::inChild([] {
        if (hibTaskMsgQCreate() != 0 || hibTaskSpawn() == TASK_ID_ERROR) {
            return 1;
        }
        EXPECT_EQ(call(kPMUCommsScSlot, kPmuForceShutdown, 0), 0);
        // The PMU cuts the power after a forced shutdown; the task waits for
        // the next request meanwhile.
        bool waitsAgain = kstest::eventually([] {
            vx::TASK_PEND_INFO pend{};
            // Two things must hold together: the process has been killed, and the hibernation task
            // is pending on its own queue again. The second shows that the task has finished this
            // request and did not get stuck in it.
            return rtpKilled == 1 && vx::taskPendInfoGet(vx::taskNameToId(kHibTaskName), &pend) == OK &&
                   pend.msgQId == HibTaskMsgQ;
        });
        printf("bringDownReason=%d\n", bringDownReason);
        return waitsAgain ? 0 : 1;
    });
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("System Hibernation: bringDownReason = forceDown\n"), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("System Hibernation Completes...\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("bringDownReason=1\n"), std::string::npos) << outcome.output;
}

// The stored text must match as a whole: "redundancy loss" gives 3, while the same words with an
// exclamation mark give 0, just as no reason does. The names become part of the test names, so
// they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(StoredReasons, RebootRequest,
                         testing::Values(RebootCase{"RedundancyLoss", "redundancy loss", 3},
                                         RebootCase{"OtherText", "redundancy loss!", 0},
                                         RebootCase{"NoneStored", nullptr, 0}),
                         [](const testing::TestParamInfo<RebootCase>& info) { return std::string(info.param.name); });

} // namespace
