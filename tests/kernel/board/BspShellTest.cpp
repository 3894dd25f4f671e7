/*
 * Runs the board's debug commands, some as text lines through the shell and some as direct calls,
 * and checks console output, return values and register contents. consoleOf captures what a
 * command prints while it runs. Nothing here resets the registers, the translation table or the
 * created regions between tests, so a new test has to set its own starting values.
 */
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <regex>
#include <string>

#include "kernel/board/bspShell.h"
#include "kernel/board/quickVirtToPhysTable.h"
#include "platform/board/regBus.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"

using testconsole::consoleOf;

namespace {

std::atomic<int> gSpSmpCpu{-1};
std::atomic<int> gSpSmpSum{0};

int recordCpuAndSum(int a, int b, int c, int d, int e, int f, int g, int h)
{
    // The sum is stored before the CPU number because the test waits for the CPU number and then
    // reads the sum. In the other order it could see the old sum.
    gSpSmpSum = a + b + c + d + e + f + g + h;
    gSpSmpCpu = static_cast<int>(vx::vxCpuIndexGet());
    return 0;
}

TEST(BspShell, SmpChecksRunFromTheShell)
{
    char line[96];
    // The shell line carries the function's address as a 32-bit number, so the address has to fit
    // in 32 bits. The 2 picks the CPU, and the arguments 1 to 8 add up to 36.
    snprintf(line, sizeof(line), "spSmp 2, 0x%x, 1, 2, 3, 4, 5, 6, 7, 8",
             unsigned(reinterpret_cast<uintptr_t>(recordCpuAndSum)));
    EXPECT_NE(vx::shellExecute(line), TASK_ID_ERROR);
    ASSERT_TRUE(testwait::eventually([] { return gSpSmpCpu == 2; }));
    EXPECT_EQ(gSpSmpSum, 36);

    const std::string udi = consoleOf([] { EXPECT_EQ(vx::shellExecute("udiIdle"), int(vx::read32(0xD0018230))); });
    EXPECT_TRUE(std::regex_match(udi, std::regex("Start on [0-3]\n"))) << udi;
}

TEST(BspShell, TheQuickTranslationTableIsShownOnTheShell)
{
    // Static because the range is not taken out of the table again and so outlives the test body.
    static UINT8 memory[0x2000];
    ASSERT_EQ(addRangeToQuickVirtToPhysTranslationTableAttr(UINT32(uintptr_t(memory)), sizeof(memory), 0x5B), 1);
    const std::string table = consoleOf([] { vx::shellExecute("quickVirtToPhysAddrShow"); });
    // rfind with position 0 only matches at the very start, so the heading has to be the first
    // thing printed.
    EXPECT_EQ(table.rfind("Virt Base   Virt End    Phys Base   Phys End   Size Attributes\n", 0), 0u) << table;
    EXPECT_NE(table.find("0x00002000  0x0000005b\n"), std::string::npos) << table;
}

TEST(BspShell, RegisterReadAndWriteThroughTheShell)
{
    EXPECT_EQ(consoleOf([] { EXPECT_EQ(vx::shellExecute("wrreg 0xF000, 0xCAFE"), 1); }),
              "I-Write to reg# 0xf000 value of 0x0000cafe\n");
    // Register numbers are offsets from 0xD0000000, so 0xF000 is read back at 0xD000F000.
    EXPECT_EQ(vx::read32(0xD000F000), 0xCAFEu);
    EXPECT_EQ(consoleOf([] { EXPECT_EQ(rdreg(0xF000), 1); }), "I-Register # 0xf000 has value of 0x0000cafe\n");
}

TEST(BspShell, TableDumpAlignsRowsTo16Bytes)
{
    alignas(16) UINT32 words[12];
    for (UINT32 i = 0; i < 12; ++i) {
        words[i] = 0x1000 + i;
    }
    // Starting one word past a 16-byte boundary leaves the first column blank. The eight words
    // then split into rows of 3, 4 and 1.
    const UINT32* start = &words[1];
    unsigned base = static_cast<unsigned>(reinterpret_cast<uintptr_t>(words));
    char expected[512];
    snprintf(expected, sizeof(expected),
             "TableDump for \"tbl\" (Addr==0x%08x) (0x00000007):\n"
             "0x%08x:            0x00001001 0x00001002 0x00001003 \n"
             "0x%08x: 0x00001004 0x00001005 0x00001006 0x00001007 \n"
             "0x%08x: 0x00001008 \n",
             base + 4, base, base + 16, base + 32);
    EXPECT_EQ(consoleOf([&] { EXPECT_EQ(tableDump(start, 8, "tbl", 7), 0); }), expected);
}

TEST(BspShell, L2CountersStartCountAndStop)
{
    vx::write32(0xD0008200, 0);
    EXPECT_EQ(consoleOf([] { cacheCntrEnable(0, 5); }), "Counter 0 enabled\n");
    // The event type sits above the two lowest bits: 5 << 2 is 0x14, which makes 0x10014 with the
    // 0x10000 flag.
    EXPECT_EQ(vx::read32(0xD0008204), (5u << 2) | 0x10000u);
    EXPECT_EQ(vx::read32(0xD0008200), 0x3u) << "counter 0 cleared and enabled";
    // The count is 64 bits wide, low word first: 2 * 2^32 + 1 = 8589934593.
    vx::write32(0xD0008208, 1);
    vx::write32(0xD000820C, 2);
    vx::write32(0xD0008210, 0x10000u | (9u << 2));
    vx::write32(0xD0008214, 0);
    vx::write32(0xD0008218, 0);
    EXPECT_EQ(consoleOf([] { cacheCntrShow(); }),
              "Counter 0 eventType: 5  cnt: 8589934593\nCounter 1 eventType: 9  cnt: 0\n");
    EXPECT_EQ(consoleOf([] { cacheCntrEnable(1, 0); }), "Counter 1 disabled\n");
    EXPECT_EQ(vx::read32(0xD0008210), 0u);
}

TEST(BspShell, SmTestCreatesRegionsUntilOneFails)
{
    EXPECT_EQ(consoleOf([] { EXPECT_EQ(smTest(3), 0); }), "");
    // smTest returns 0 even when a creation fails, so only the printed line tells. It relies on
    // the regions made by the call above.
    EXPECT_EQ(consoleOf([] { EXPECT_EQ(smTest(2), 0); }), "Error creating region 1\n")
        << "Region1 exists: the first creation fails";
}

} // namespace
