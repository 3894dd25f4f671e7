// The "k disk" family typed on the kernel shell of a 12-slot unit whose one
// drive (slot 3) sits in the test adapter: the slot argument of every
// per-slot command, the monitor switch, the power commands and the procfs
// files with every slot's report.
#include "kernel/disk/diskCmd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "kernel/board/ixoShellCmd.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/services/oxProcfs.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/shellLib.h"
#include "tests/kernel/disk/DiskSlotFixture.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/IoTestSupport.h"

namespace {

// At 512 bytes a sector this makes a drive of 64 MiB.
constexpr UINT64 kSectors = 131072;
constexpr unsigned kSlots = 12;
constexpr unsigned kDrive = 3;

using testconsole::consoleOf;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts matches that do not overlap, since each search resumes behind the last match. The part
// must not be empty: the search would then find the same place again and never end.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// Expects the shell to return 0 for every line, so a refused command has to report its refusal in
// the text and not in the return value. A failed expectation names the line and the test goes on.
std::string run(const std::string& line)
{
    return consoleOf([&] { EXPECT_EQ(vx::shellExecute(line.c_str()), 0) << line; });
}

std::string procRead(const char* path) { return iotest::readFile(path); }

class DiskCmd : public testing::Test {
protected:
    // The setup sits behind a function-local static, so it runs once in a process even when the
    // suite is repeated.
    static void SetUpTestSuite()
    {
        static const bool ready = [] {
            oxProcfsInit();
            kCmdInit();
            diskCmdRegister();
            return true;
        }();
        ASSERT_TRUE(ready);
    }

    void SetUp() override
    {
        disk.insert(kDrive, "ssd", kSectors);
        // Lives to the end of SetUp, so it holds both what configuring prints and the thread's
        // late start line.
        testconsole::StdoutCapture quiet;
        ASSERT_EQ(disk.configure(kDrive), DISK_OK);
        // The interface's first start made the new-disk thread, which prints
        // its start when it first runs: once it has answered a message, that
        // line is out, and no command's output can hold it.
        DiskConfigNewMessage outOfRange{DISK_EVENT_CONFIGURE_DRIVE, deviceSlotTotalCount, 0, 0, 0, 0};
        // The slot number sent is one past the last valid one, 12 on this unit, so the thread
        // answers with its out of range line, which the wait below looks for.
        ASSERT_EQ(vx::msgQSend(diskConfigNew.msgQ, reinterpret_cast<const char*>(&outOfRange), sizeof outOfRange,
                               WAIT_FOREVER, vx::MSG_PRI_NORMAL),
                  OK);
        // The thread prints in its own time, so the text is polled and not read once.
        ASSERT_TRUE(testwait::eventually([&] { return contains(quiet.text(), "Received out of range slot value"); }));
    }

    // Built anew for each test, as gtest makes a new test object every time. With 12 slots the
    // highest valid argument is 11.
    DiskSlotFixture disk{kSlots};
};

// The suite setup has registered the family already, so this is a second registration, and it must
// print its line again.
TEST_F(DiskCmd, RegistrationAnnouncesItself)
{
    EXPECT_TRUE(contains(consoleOf(diskCmdRegister), "diskCmdRegister: Installing k disk Commands\n"));
}

TEST_F(DiskCmd, SlotArgumentsOfEveryPerSlotCommand)
{
    struct Case {
        const char* line;
        const char* expected; // the whole output for the plain form, a part for the time-stamped one
        // False for commands whose output carries more than the expected text. Those are checked
        // by a search and by the number of line ends.
        bool whole;
    };
    // 4294967299 is 2^32 + 3: cut to 32 bits it would become 3, the slot with the drive, so it
    // must be refused as a bad parameter and not reach that slot. 12 is the first number past the
    // range, 11 the last within it. freeAll without a slot answers under the name freeDisk.
    const Case cases[] = {
        {"k disk show", "k disk show: Bad params\n", true},
        {"k disk show 3 4", "k disk show: Bad params\n", true},
        {"k disk show x", "k disk show: Bad params\n", true},
        {"k disk show -1", "k disk show: Bad params\n", true},
        {"k disk show 12", "k disk show: Disk slot out of range.  Valid range 0 - 11.\n", true},
        {"k disk show 4294967299", "k disk show: Bad params\n", true},
        {"k disk show 5", "k disk show: No Disk in Slot 5\n\n", true},
        {"k disk showT 12", "k disk showT: Disk slot out of range.  Valid range 0 - 11.\n", true},
        {"k disk log", "k disk log: Bad params\n", true},
        {"k disk log 11", "k disk log: No Disk in Slot 11\n\n", true},
        {"k disk ftw 5", "k disk ftw: No Disk in Slot 5\n\n", false},
        {"k disk ftw 12", "k disk ftw: Disk slot out of range.  Valid range 0 - 11.\n", false},
        {"k disk inq", "k disk inq: Bad params\n", false},
        {"k disk inq 0", "k disk inq: No Disk in Slot 0\n\n", false},
        {"k disk standby 12", "k disk standby: Disk slot out of range.  Valid range 0 - 11.\n", false},
        {"k disk idle 7", "k disk idle: No Disk in Slot 7\n\n", false},
        {"k disk trim 100", "k disk trim: Disk slot out of range.  Valid range 0 - 11.\n", false},
        {"k disk freeAll", "k disk freeDisk: Bad params\n", false},
    };
    for (const Case& c : cases) {
        const std::string out = run(c.line);
        if (c.whole) {
            EXPECT_EQ(out, c.expected) << c.line;
        } else {
            EXPECT_TRUE(contains(out, c.expected)) << c.line << "\n" << out;
            // Equal line counts show that nothing beyond the expected lines was printed. For "No
            // Disk in Slot 5\n\n" the output must hold exactly two line ends, whatever else stands
            // on those lines.
            EXPECT_EQ(occurrences(out, "\n"), occurrences(c.expected, "\n")) << c.line << "\n" << out;
        }
    }
}

TEST_F(DiskCmd, AllRunsEveryPresentSlotInOrder)
{
    const std::string out = run("k disk show all");
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        // The line ends close the number, so the text for slot 1 cannot match the line of slot 11.
        const std::string empty = "k disk show: No Disk in Slot " + std::to_string(slot) + "\n\n";
        EXPECT_EQ(contains(out, empty), slot != kDrive) << slot;
    }
    const size_t report = out.find("Disk Identity for slot 3: (0x");
    ASSERT_NE(report, std::string::npos) << out;
    // The loop above has shown that the lines of slots 2 and 4 are there. Without that, a missing
    // slot 4 line would give npos and pass the second comparison.
    EXPECT_LT(out.find("No Disk in Slot 2\n"), report);
    EXPECT_GT(out.find("No Disk in Slot 4\n"), report);
    // The capitalised word does the same. Equal text from two runs also means that the report
    // holds nothing that changes between them.
    EXPECT_EQ(run("k disk show All"), out);
    // Cuts slot 3's report out of the full output, from its heading to the line of slot 4. The
    // single-slot command must print exactly this, so "all" adds nothing around a slot's report.
    EXPECT_EQ(run("k disk show 3"), out.substr(out.find("Disk Identity"),
                                               out.find("k disk show: No Disk in Slot 4") - out.find("Disk Identity")));
}

TEST_F(DiskCmd, SmartPrintsItsNoteThenTheSlot)
{
    const std::string out = run("k disk smart 3");
    // A search backwards from position 0 can match only at the start, so the note must come before
    // everything else.
    EXPECT_EQ(out.rfind("Notes on intepreting SMART data\n\n", 0), 0u) << out;
    EXPECT_TRUE(contains(out, "SMART Information for slot 3: (0x")) << out;
}

TEST_F(DiskCmd, MonitorShowsAndSwitchesTheTraceFlag)
{
    const std::string state = run("k disk monitor");
    EXPECT_EQ(occurrences(state, "is disabled\n"), kSlots) << state;
    EXPECT_TRUE(contains(state, "Disk Monitor, slot 11 is disabled\n")) << state;

    const std::string on = run("k disk monitor on 3");
    EXPECT_TRUE(contains(on, "Disk Monitor, slot 3 is enabled\n")) << on;
    // Switching one slot reports that slot alone and not the whole table.
    EXPECT_EQ(occurrences(on, "Disk Monitor"), 1u) << on;
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        EXPECT_EQ(diskCheckAllDiskFlags(slot, DISK_FLAG_DBG_TRACE), slot == kDrive) << slot;
    }
    // With neither on nor off the command changes nothing, so slot 3 is still the one enabled slot
    // of the twelve.
    EXPECT_EQ(occurrences(run("k disk monitor All"), "is enabled\n"), 1u);

    struct Refused {
        const char* line;
        const char* message;
    };
    // argc counts the command itself as argument 0, and argPos is the argument refused. In
    // "monitor off 12" argc is 3 and argPos 2, the slot; in "on all 3" the surplus 3 is argument 3
    // of 4.
    const Refused refused[] = {
        {"k disk monitor off 12", "k disk monitor: Bad parameters argc = 3, argPos = 2\n"},
        {"k disk monitor bogus", "k disk monitor: Bad parameters argc = 2, argPos = 1\n"},
        {"k disk monitor on all 3", "k disk monitor: Bad parameters argc = 4, argPos = 3\n"},
    };
    for (const Refused& r : refused) {
        const std::string out = run(r.line);
        EXPECT_TRUE(contains(out, r.message)) << r.line << "\n" << out;
        // The search minds case: a refusal says "k disk monitor", while a state line says "Disk
        // Monitor".
        EXPECT_FALSE(contains(out, "Disk Monitor")) << r.line;
        // Slot 3 was switched on above and must stay on through every refusal, "off 12" included.
        EXPECT_TRUE(diskCheckAllDiskFlags(kDrive, DISK_FLAG_DBG_TRACE)) << r.line;
    }

    EXPECT_EQ(occurrences(run("k disk monitor off all"), "is disabled\n"), kSlots);
    EXPECT_FALSE(diskCheckAllDiskFlags(kDrive, DISK_FLAG_DBG_TRACE));
}

TEST_F(DiskCmd, PowerCommandsSendTheModeToTheDrive)
{
    // Drops the packets sent while the drive was configured, so the list below holds those of the
    // two commands alone.
    disk.adapter().clearSent(kDrive);
    const std::string standby = run("k disk standby 3");
    EXPECT_TRUE(contains(standby, "diskStandby: Setting slot 3 to STANDBY Mode\n")) << standby;
    const std::string idle = run("k disk idle 3");
    EXPECT_TRUE(contains(idle, "diskIdle: Setting slot 3 to IDLE Mode\n")) << idle;
    std::vector<UINT8> commands;
    for (const disktest::SentPacket& sent : disk.adapter().sent(kDrive)) {
        commands.push_back(sent.packet.command);
    }
    // The whole list is compared, so an extra packet or another order fails too.
    EXPECT_EQ(commands, (std::vector<UINT8>{ATA_CMD_STANDBY_IMMEDIATE, ATA_CMD_IDLE_IMMEDIATE}));

    // From here on each packet to the drive ends in a channel timeout.
    disk.adapter().answer(kDrive, [](const DiskIoTransferPacket&) -> std::optional<disktest::Answer> {
        return disktest::Answer{DISK_ERROR_CHANNEL_TIMEOUT, {}, {}};
    });
    const std::string failed = run("k disk standby 3");
    // Only the common beginning of the error names is checked, not which error is printed.
    EXPECT_TRUE(contains(failed, "diskStandby: Failed with status code DISK_ERROR_")) << failed;
}

TEST_F(DiskCmd, TheFamilyWordAndTheTablesCommand)
{
    EXPECT_EQ(run("k disk"), "This command not supported\n");
    EXPECT_EQ(run("k disk unknown 3"), "This command not supported\n");
    const std::string cfg = run("k disk cfg");
    EXPECT_TRUE(contains(cfg, "showDiskTables: argc = 1")) << cfg;
    // The three words typed form argument 0 together, which is why argc is 1.
    EXPECT_TRUE(contains(cfg, "arg 0 = 'k disk cfg'\n")) << cfg;
    // One entry for each slot, the empty ones included.
    EXPECT_EQ(occurrences(cfg, "DRIVE"), kSlots) << cfg;
    const std::string sense = run("k disk sense");
    EXPECT_TRUE(contains(sense, "Sense Code Log")) << sense;
}

TEST_F(DiskCmd, ProcfsFilesHoldEverySlotsReport)
{
    const std::string show = procRead("/proc/zelko/disk/show");
    for (unsigned slot = 0; slot < kSlots; ++slot) {
        // Searched without the "k disk show:" prefix that the shell command puts before this line.
        const std::string empty = "No Disk in Slot " + std::to_string(slot) + "\n\n";
        EXPECT_EQ(contains(show, empty), slot != kDrive) << slot;
    }
    EXPECT_TRUE(contains(show, "Disk Identity for slot 3: (0x")) << show;
    EXPECT_TRUE(contains(show, "\tATA TRIM supported with read zero after trim\n")) << show;

    const std::string smart = procRead("/proc/zelko/disk/smart");
    EXPECT_EQ(smart.rfind("Notes on intepreting SMART data\n\n", 0), 0u) << smart;
    EXPECT_TRUE(contains(smart, "SMART Information for slot 3: (0x")) << smart;
    // Slot 11 is the last one, so its line shows that the report reaches the end of the table.
    EXPECT_TRUE(contains(smart, "No Disk in Slot 11\n\n")) << smart;

    const std::string log = procRead("/proc/zelko/disk/log");
    EXPECT_TRUE(contains(log, "No Disk in Slot 0\n\n")) << log;
    EXPECT_FALSE(contains(log, "No Disk in Slot 3\n")) << log;
}

} // namespace
