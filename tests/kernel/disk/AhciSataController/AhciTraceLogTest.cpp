#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/base/fastTicks.h"
#include "kernel/disk/AhciSataController/ahciTraceLog.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using testconsole::consoleOf;

// Each test starts from an empty log that records.
class AhciTraceLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        logdump(7, nullptr, 0);
        logdump(6, nullptr, 0);
    }
    void TearDown() override
    {
        logdump(7, nullptr, 0);
        logdump(5, nullptr, 0);
    }

    static std::string text() { return std::string(logbuf, strnlen(logbuf, kAhciLogBytes)); }

    // Entries of `size` characters (stamp included) up to the first wrap.
    static void fillUntilWrap(char mark)
    {
        std::string body(200, mark);
        body += '\n';
        while (wrap == 0) {
            logprint("%s", reinterpret_cast<AhciLogArg>(body.c_str()));
        }
    }
};

TEST_F(AhciTraceLog, StaysEmptyUntilEnabledThenStampsEachEntry)
{
    logdump(5, nullptr, 0);
    logprint("frozen %d\n", 1);
    EXPECT_EQ(logbufwridx, 0);
    logdump(6, nullptr, 0);
    logprint2("drive %d tag 0x%x\n", 3, 0x1F);
    std::string log = text();
    ASSERT_EQ(log.front(), '[');
    size_t close = log.find(']');
    ASSERT_NE(close, std::string::npos);
    EXPECT_GE(close, 9u) << "at least eight digits of fast ticks";
    EXPECT_EQ(log.substr(close + 1), "drive 3 tag 0x1f\n");
    EXPECT_EQ(logbufwridx, int(log.size()));
}

TEST_F(AhciTraceLog, SixtyFourBitArgumentsOfTheLongFormsArrive)
{
    logprint6("%d %d %d %llu %d %d\n", 1, 2, 3, 0x123456789ull, 5, 6);
    std::string log = text();
    EXPECT_EQ(log.substr(log.find(']') + 1), "1 2 3 4886718345 5 6\n");
}

TEST_F(AhciTraceLog, AnEntryAtTheEndIsCutShortAndTheIndexWraps)
{
    logbufwridx = kAhciLogWrapIndex - 1;
    std::string longText(400, 'x');
    logprint("%s", reinterpret_cast<AhciLogArg>(longText.c_str()));
    EXPECT_EQ(logbuf[kAhciLogBytes - 1], '\0') << "nothing written past the buffer";
    EXPECT_EQ(logbuf[kAhciLogBytes - 2], 'x');
    EXPECT_EQ(wrap, 1);
    EXPECT_EQ(logbufwridx, 0);
}

TEST_F(AhciTraceLog, DumpAfterAWrapPrintsTheOlderTextFirstAndFreezes)
{
    fillUntilWrap('o');
    logprint("%s", reinterpret_cast<AhciLogArg>("newest entry\n"));
    std::string out = consoleOf([] { logdump(0, nullptr, 0); });
    size_t older = out.find("oooo");
    size_t newer = out.find("newest entry");
    ASSERT_NE(older, std::string::npos);
    ASSERT_NE(newer, std::string::npos);
    EXPECT_LT(older, newer);
    EXPECT_EQ(stopl, 1) << "a dump after a wrap freezes the log";
}

TEST_F(AhciTraceLog, ClearEmptiesTheLogAndEndsStopOnError)
{
    logprint("before clear\n", 0);
    logdump(8, nullptr, 0);
    EXPECT_EQ(stop_log_on_error, 1);
    logdump(7, nullptr, 0);
    EXPECT_EQ(logbufwridx, 0);
    EXPECT_EQ(logbuf[0], '\0');
    EXPECT_EQ(wrap, 0);
    EXPECT_EQ(stop_log_on_error, 0);
}

TEST_F(AhciTraceLog, ScanReportsEveryOccurrenceInTheText)
{
    logprint("alpha\n", 0);
    logprint("alpha\n", 0);
    logprint("alpha\n", 0);
    logdump(7, nullptr, 0); // the old entries stay in memory behind the cleared text
    logdump(6, nullptr, 0);
    logprint("alpha\n", 0);
    int secondAt = logbufwridx + int(std::string(logbuf).find("alpha"));
    logprint("alpha\n", 0);
    std::string out = consoleOf([] { logdump(2, "alpha", 0); });
    std::vector<std::string> lines = testconsole::linesOf(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_NE(lines[0].find("scanning for [alpha]..."), std::string::npos);
    EXPECT_NE(lines[2].find("found at " + std::to_string(secondAt)), std::string::npos);
}

TEST_F(AhciTraceLog, PrintLongStopsAfterAThousandPieces)
{
    fillUntilWrap('p');
    // The whole buffer as one text: more pieces than a dump may print.
    for (int n = 0; n < kAhciLogBytes - 1; ++n) {
        if (logbuf[n] == '\0') {
            logbuf[n] = 'p';
        }
    }
    logbuf[kAhciLogBytes - 1] = '\0';
    std::string out = consoleOf([] { printlong(0); });
    EXPECT_NE(out.find("********************outta control ********************************\n"), std::string::npos);
}

TEST_F(AhciTraceLog, StatusListsTheCommands)
{
    std::string out = consoleOf([] { logdump(1, nullptr, 0); });
    EXPECT_NE(out.find("wrap: 0  index: 0\n"), std::string::npos);
    EXPECT_NE(out.find("cmd - 0 --> dump all\n"), std::string::npos);
    EXPECT_NE(out.find("cmd - 9 --> disable stop on error\n"), std::string::npos);
}

TEST(AhciCommandDump, PrintsTheFieldsAndEachSetFlag)
{
    diskOxaAhciCmd cmd{};
    cmd.cmd.ata.ataCommand = 0x25;
    cmd.cmd.ata.ataFeature = 0x12;
    cmd.cmd.ata.ataCount = 8;
    cmd.cmd.ata.ataLba = 0x0000123400005678ull;
    cmd.direction = AHCI_IN_DATA;
    cmd.flags = AHCI_NON_SEC_DATA | AHCI_NCQ;
    cmd.bufLength = 4096;
    std::string out = consoleOf([&] { dumpCmd(&cmd); });
    for (const char* expected :
         {"ataFeature\t= 0x0012\t\n", "ataCount\t= 0x0008\t\n", "ataLba\t\t= 0x0000123400005678\t\n",
          "ataCommand\t= 0x25 (", "direction\t= AHCI_IN_DATA\t\n", "flags\t\t= 0x14\t\n", "\tAHCI_NON_SEC_DATA\n",
          "\tAHCI_NCQ\n", "bufLength\t= 0x00001000\t\n"}) {
        EXPECT_NE(out.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(out.find("AHCI_SRST_ON"), std::string::npos);
}

} // namespace

namespace {

TEST(AhciTime, MicrosecondsFollowTheFastTickCount)
{
    UINT64 before = fastTicksToMicroSecs64(getFastTicks());
    UINT64 now = GetTimeUSec();
    UINT64 after = fastTicksToMicroSecs64(getFastTicks());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

} // namespace
