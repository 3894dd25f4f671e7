// The journal's console commands through the registry: the share of spill
// writes dropped (lab units only), the journal memory's write speed within
// slot 0's free payload, and the trace switches the journal registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ixo/metajournal/J2Manager.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/edrLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

namespace {

// Feeds command words to the console and compares the result, the printed text and the journal's
// own state afterwards. The percentage cases share one journal and run in table order, so a row
// starts from what the row before it left. The speed tests need the system manager, then the NVRAM
// regions, then the journal's Initialize, and they reach into the journal's memory to place a
// marker or shrink the free room. The trace test instead reads what a child with an empty body
// prints at its start.
J2Manager& j2() { return *J2Manager::GetInstance(); }

// pctAfter is compared after refused rows too, where it must equal the value from before the
// command.
struct CommandCase {
    std::vector<std::string> words;
    int result;
    const char* printed; // the first line
    UINT32 pctAfter;
};

void runCases(const std::vector<CommandCase>& cases)
{
    for (const CommandCase& c : cases) {
        const consoletest::Run run = consoletest::run(c.words);
        const std::string line = c.words.size() > 1 ? c.words[0] + " " + c.words[1] : c.words[0];
        EXPECT_EQ(run.result, c.result) << line << "\n" << run.output;
        const std::string body = consoletest::body(run.output);
        // If no newline was printed, npos + 1 wraps to 0 and the compared text is empty, so the
        // case fails instead of matching a partial line.
        EXPECT_EQ(body.substr(0, body.find('\n') + 1), c.printed) << line << "\n" << run.output;
        EXPECT_EQ(j2().dropSpillPct(), c.pctAfter) << line;
    }
}

using J2Commands = teststate::TempStateFolderTest;

TEST_F(J2Commands, ALabUnitSetsTheDropPercentageWithinZeroToAHundred)
{
    childtest::passesInChild([] {
        // Set explicitly before the first command, because the command's answer depends on this
        // mode.
        vx::edrSystemDebugModeSet(TRUE);
        // 4294967297 is 2^32 + 1 and would pass as 1 if cut to 32 bits, so it must be refused and
        // leave 16 in place. 0x10 shows that hexadecimal is read.
        runCases({
            {{"setJ2DropSpillPct"}, 0, "Current J2 drop spill percentage is 0.\n", 0},
            {{"setJ2DropSpillPct", "100"}, 0, "J2 drop spill percentage set to 100.\n", 100},
            {{"setJ2DropSpillPct", "101"}, -1, "Invalid percentage.\n", 100},
            {{"setJ2DropSpillPct", "0x10"}, 0, "J2 drop spill percentage set to 16.\n", 16},
            {{"setJ2DropSpillPct"}, 0, "Current J2 drop spill percentage is 16.\n", 16},
            {{"setJ2DropSpillPct", "4294967297"}, -1, "Invalid percentage.\n", 16},
            {{"setJ2DropSpillPct", "1", "2"}, -1, "Incorrect number of arguments.\n", 16},
            {{"setJ2DropSpillPct", "0"}, 0, "J2 drop spill percentage set to 0.\n", 0},
        });
    });
}

TEST_F(J2Commands, AUnitOutsideTheLabDropsNoSpillWrites)
{
    childtest::passesInChild([] {
        vx::edrSystemDebugModeSet(FALSE);
        // Zero is accepted outside the lab as well, since it drops nothing; a value above zero is
        // refused.
        runCases({
            {{"setJ2DropSpillPct", "5"}, -1, "J2 spill I/Os can be dropped in lab mode only.\n", 0},
            {{"setJ2DropSpillPct", "0"}, 0, "J2 drop spill percentage set to 0.\n", 0},
        });
    });
}

// The measured speed differs between runs, so the expected text ends before the number.
struct PerfCase {
    std::vector<std::string> words;
    int result;
    const char* printed; // the start of the first line
};

TEST_F(J2Commands, ThePsramSpeedIsMeasuredOnlyWithinSlotZerosFreePayload)
{
    childtest::passesInChild([] {
        SystemManager::GetInstance(); // the pools of the copied buffer
        // 4096 is a legal size, as the cases below show, so the refusal comes from the state of
        // the journal and not from the argument.
        EXPECT_EQ(consoletest::run({"psramPerf", "4096"}).result, -1) << "no journal yet";
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        EXPECT_EQ(j2().Initialize().value, StatusCode::Success);
        const J2SoftJournal& mirror = j2().softJournal();
        // The next journalette starts right past slot 0's payload: a marker
        // there shows a copy that ran over.
        UINT8* past = mirror.buffers[1][0].journalette;
        // The marker proves something only if it lies directly behind the payload. With another
        // layout it would miss an overrun or damage other data, so the test ends here.
        if (past != mirror.load[0].payload + mirror.space[0].payload) {
            ADD_FAILURE() << "slot 0's free payload does not end at its next journalette";
            return;
        }
        const UINT32 marker = 0x5A5AA5A5;
        memcpy(past, &marker, sizeof marker);
        // Tries both sides of the limit: 8720512 bytes must be accepted and 8720513 refused. The
        // marker is checked once, after all the copies.
        const PerfCase cases[] = {
            {{"psramPerf", "1048576"}, 0, "PSRAM write speed for 1048576 Byte write = "},
            {{"psramPerf", "8720512"}, 0, "PSRAM write speed for 8720512 Byte write = "},
            {{"psramPerf", "1"}, 0, "PSRAM write speed for 1 Byte write = "},
            {{"psramPerf", "8720513"}, -1, "Transfer size must be 1 to 8720512 bytes."},
            {{"psramPerf", "0"}, -1, "Transfer size must be 1 to 8720512 bytes."},
            {{"psramPerf", "0x100000000"}, -1, "Transfer size must be 1 to 8720512 bytes."},
            {{"psramPerf"}, -1, "Usage: 'psramPerf <transfer size in bytes>'  WARNING: Will corrupt the J2!"},
        };
        for (const PerfCase& c : cases) {
            const consoletest::Run run = consoletest::run(c.words);
            EXPECT_EQ(run.result, c.result) << run.output;
            EXPECT_TRUE(consoletest::body(run.output).starts_with(c.printed)) << run.output;
            // A refused copy has no speed to report.
            if (c.result == 0) {
                EXPECT_NE(run.output.find("KiB/s\n"), std::string::npos) << run.output;
            }
        }
        UINT32 after = 0;
        memcpy(&after, past, sizeof after);
        EXPECT_EQ(after, marker);
    });
}

TEST_F(J2Commands, ThePsramCopyStaysOutOfRoomThatCommitsTook)
{
    childtest::passesInChild([] {
        SystemManager::GetInstance();
        EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
        EXPECT_EQ(j2().Initialize().value, StatusCode::Success);
        // As a commit that took all but 512 bytes of slot 0's payload.
        auto& mirror = const_cast<J2SoftJournal&>(j2().softJournal());
        // Must come before the next line, as it uses the old free size. With the free size already
        // at 512, the load position would move by 0.
        mirror.load[0].payload += mirror.space[0].payload - 512;
        mirror.space[0].payload = 512;
        const consoletest::Run refused = consoletest::run({"psramPerf", "513"});
        EXPECT_EQ(refused.result, -1);
        EXPECT_TRUE(consoletest::body(refused.output)
                        .starts_with("Transfer size must be at most the 512 bytes free in slot 0's journal.\n"))
            << refused.output;
        // The exact remaining size is still accepted, so the limit is inclusive.
        EXPECT_EQ(consoletest::run({"psramPerf", "512"}).result, 0);
    });
}

// announced tells whether the start-up output names the switch; the ones that stay silent must
// still be registered.
struct TraceCase {
    const char* label;
    bool announced;
};

const TraceCase kTraceCases[] = {
    {"J2Manager:vrbl:flow", true},  {"J2Manager:error:flow", true}, {"J2Manager:info:flow", true},
    {"J2Manager:vrbm:flow", false}, {"J2Manager:vrbh:flow", false}, {"J2Manager:warn:flow", false},
};

TEST_F(J2Commands, TheSwitchesOnByDefaultAnnounceThemselvesAtStart)
{
    // The body does nothing, so the output comes from the child's start alone.
    const std::string output = childtest::passesInChild([] {});
    for (const TraceCase& c : kTraceCases) {
        const std::string line = std::string("Trace created enabled: ") + c.label + "\n";
        EXPECT_EQ(output.find(line) != std::string::npos, c.announced) << c.label << "\n" << output;
        // Runs in the test's own process, outside the child, so the switches must be registered
        // here too.
        const consoletest::Run run = consoletest::run({"trace", c.label});
        EXPECT_NE(run.output.find(c.label), std::string::npos) << "registered: " << c.label << "\n" << run.output;
    }
}

} // namespace
