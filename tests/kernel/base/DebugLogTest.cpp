#include <atomic>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "kernel/base/bitmapString.h"
#include "kernel/base/dbgQuickLog.h"
#include "kernel/base/memoryDump.h"
#include "kernel/base/oxaPrintf.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/intLib.h"
#include "platform/vx/ioSysInit.h"
#include "platform/vx/taskLib.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/IoTestSupport.h"

using testconsole::consoleOf;

namespace {

// Replaces every local-time stamp "YYYY-MM-DD HH:MM:SS: " with "<time> ".
std::string masked(const std::string& text)
{
    static const std::string shape = "dddd-dd-dd dd:dd:dd: ";
    auto stampAt = [&](size_t at) {
        for (size_t i = 0; i < shape.size(); ++i) {
            char c = text[at + i];
            bool ok = shape[i] == 'd' ? c >= '0' && c <= '9' : c == shape[i];
            if (!ok) {
                return false;
            }
        }
        return true;
    };
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (at + shape.size() <= text.size() && stampAt(at)) {
            out += "<time> ";
            at += shape.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::atomic<bool> gTaskDone{false};
std::string gTaskOutput;

int printingTask()
{
    gTaskOutput = consoleOf([] { OxaPrintf("disk %d ready\n", 3); });
    gTaskDone = true;
    return 0;
}

TEST(OxaPrintf, TaskLineCarriesTheTimeAndTheTaskName)
{
    ASSERT_NE(vx::taskSpawn("tOxaTest", 100, 0, 0x10000, reinterpret_cast<FUNCPTR>(printingTask)), TASK_ID_ERROR);
    ASSERT_TRUE(boardtest::eventually([] { return gTaskDone.load(); }));
    EXPECT_EQ(masked(gTaskOutput), "[tOxaTest] <time> disk 3 ready\n");
}

TEST(OxaPrintf, LineIsCutAt1023Characters)
{
    std::string longText(2000, 'y');
    std::string out = consoleOf([&] { OxaPrintf("%s", longText.c_str()); });
    size_t bracket = out.find("] ");
    ASSERT_NE(bracket, std::string::npos);
    EXPECT_EQ(out.size() - bracket - 2, 1023u);
}

void printFromInterrupt(_Vx_usr_arg_t n)
{
    OxaPrintf("interrupt %d\n", static_cast<int>(n));
    OxaPrintf("second %d\n", static_cast<int>(n));
}

TEST(OxaPrintf, InterruptLinesGoToTheDeferredLog)
{
    vx::ioSysInit();
    iotest::RecordingFarEnd recorder;
    vx::SerialFarEnd farEnd = recorder.farEnd();
    ASSERT_EQ(vx::serialFarEndAttach(0, &farEnd), OK);
    constexpr int kLine = 210;
    ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kLine), reinterpret_cast<VOIDFUNCPTR>(printFromInterrupt), 9), OK);
    ASSERT_EQ(vx::intEnable(kLine), OK);
    vx::intRaise(kLine);
    bool seen = recorder.waitForText("second 9\n");
    vx::intDisable(kLine);
    vx::intDisconnect(INUM_TO_IVEC(kLine), reinterpret_cast<VOIDFUNCPTR>(printFromInterrupt), 9);
    vx::serialFarEndAttach(0, vx::consoleTerminal());
    ASSERT_TRUE(seen);
    // Each line keeps its own text although the handler went on printing.
    std::string text = masked(recorder.text());
    EXPECT_NE(text.find("interrupt: OxaInterrupt: <time> interrupt 9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("interrupt: OxaInterrupt: <time> second 9\n"), std::string::npos) << text;
}

TEST(MemoryDump, RowsWithOffsetsBytesAndCharacters)
{
    const unsigned char bytes[] = {'A', 'B', 0x00, 0x7F, 'z', 0x20};
    char expected[256];
    snprintf(expected, sizeof(expected),
             "Dumping bytes at address 0x%08X:\n0000   41 42 00 AB.\n0003   7F 7A 20 .z \n\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes)));
    const std::string want(expected);
    EXPECT_EQ(consoleOf([&] { dumpMemoryBytesEx("bytes", bytes, 2, 3); }), want);

    char buffer[256];
    EXPECT_EQ(kd_dumpMemoryBytes("bytes", bytes, 2, 3, buffer, sizeof(buffer)), static_cast<int>(want.size()));
    EXPECT_EQ(std::string(buffer), want);
    EXPECT_EQ(kd_dumpMemoryBytes("bytes", bytes, 2, 3, buffer, 10), 9);
    EXPECT_EQ(std::string(buffer), want.substr(0, 9));
}

TEST(MemoryDump, NullAndEmptyDumps)
{
    EXPECT_EQ(consoleOf([] { dumpMemoryBytesEx(nullptr, nullptr, 4, 16); }),
              "Attempt to dump NULL pointer: Ignoring\n");
    const char data[4] = {};
    EXPECT_EQ(consoleOf([&] { dumpMemoryBytesEx(nullptr, data, 0, 16); }), "\n\n");
    EXPECT_EQ(consoleOf([] { hexDump("x", nullptr, 8); }),
              "Dumping x at address 0x00000000:\nAttempt to dump NULL pointer: Ignoring\n");
}

TEST(MemoryDump, HexDumpPadsAShortLastRow)
{
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) {
        bytes[i] = static_cast<unsigned char>('a' + i);
    }
    bytes[3] = 0x01;
    std::string out = consoleOf([&] { hexDump(nullptr, bytes, 20); });
    std::string full = "61 62 63 01 65 66 67 68    69 6A 6B 6C 6D 6E 6F 70 "
                       "  abc.efgh   ijklmnop\n";
    std::string shortRow = "71 72 73 74 " + std::string(4 * 3, ' ') + "   " + std::string(8 * 3, ' ') + "  qrst\n";
    EXPECT_EQ(out, full + shortRow + "\n");
    EXPECT_EQ(full.find("  abc"), shortRow.find("  qrst")) << "the text column lines up";
}

// Formats an entry of one int as "e<n>".
char* formatInt(const void* entry, int)
{
    int n = 0;
    memcpy(&n, entry, sizeof(n));
    char* text = static_cast<char*>(malloc(16));
    snprintf(text, 16, "e%d", n);
    return text;
}

char* failing(const void*, int) { return nullptr; }

TEST(QuickLog, KeepsTheNewestEntriesOldestFirstAndEmptiesOnDump)
{
    DbgQuickLog* log = dbgQuickLogInit(3, sizeof(int), formatInt, "reqLog");
    ASSERT_NE(log, nullptr);
    for (int n = 1; n <= 5; ++n) {
        dbgQuickLogAddToRequestLog(log, &n);
    }
    char buffer[1024];
    int written = dbgQuickLogDump(log, buffer, sizeof(buffer));
    std::string dump(buffer);
    EXPECT_EQ(written, static_cast<int>(dump.size()));
    EXPECT_EQ(masked(dump), "dbgQuickLogDump: reqLog : \n<time> : e3\n<time> : e4\n<time> : e5\n");
    dbgQuickLogDump(log, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "dbgQuickLogDump: reqLog : Log Empty!\n");
    dbgQuickLogFree(log);
}

TEST(QuickLog, DumpIsCutAtTheBufferAndStopsWhenTheFormatterFails)
{
    DbgQuickLog* log = dbgQuickLogInit(4, sizeof(int), formatInt, "cut");
    int n = 7;
    dbgQuickLogAddToRequestLog(log, &n);
    char small[12];
    EXPECT_EQ(dbgQuickLogDump(log, small, sizeof(small)), 11);
    EXPECT_STREQ(small, "dbgQuickLog");
    dbgQuickLogFree(log);

    DbgQuickLog* broken = dbgQuickLogInit(2, sizeof(int), failing, "broken");
    dbgQuickLogAddToRequestLog(broken, &n);
    dbgQuickLogAddToRequestLog(broken, &n);
    char buffer[256];
    dbgQuickLogDump(broken, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "dbgQuickLogDump: broken : \n  Allocation Error: Aborting Log Dump!\n");
    dbgQuickLogFree(broken);
}

TEST(QuickLog, RefusedCreationSaysWhich)
{
    std::string said = consoleOf([] { EXPECT_EQ(dbgQuickLogInit(0, 4, formatInt, "none"), nullptr); });
    EXPECT_NE(said.find("dbgQuickLogInit: Failed to initialise handle for Quick Log none\n"), std::string::npos)
        << said;
    said = consoleOf([] { EXPECT_EQ(dbgQuickLogSetInit(2, 4, 0, formatInt, "badset"), nullptr); });
    EXPECT_NE(said.find("dbgQuickLogSetInit: Failed to allocate Quick Log Set: badset\n"), std::string::npos) << said;
}

TEST(QuickLog, SetDumpsEveryLogBetweenSeparators)
{
    DbgQuickLogSet* set = dbgQuickLogSetInit(2, 4, sizeof(int), formatInt, "slotRequestLogSet");
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(set->logs[1]->name, "slotRequestLogSet 01");
    int a = 10;
    int b = 20;
    dbgQuickLogSetAddToRequestLog(set, 0, &a);
    dbgQuickLogSetAddToRequestLog(set, 1, &b);
    dbgQuickLogSetAddToRequestLog(set, 2, &b); // no such log
    char buffer[2048];
    int written = dbgQuickLogSetDumpAll(set, buffer, sizeof(buffer));
    std::string dump(buffer);
    EXPECT_EQ(written, static_cast<int>(dump.size()));
    const std::string stars(33, '*');
    EXPECT_EQ(masked(dump), stars + "\ndbgQuickLogDump: slotRequestLogSet 00 : \n<time> : e10\n" + stars +
                                "\ndbgQuickLogDump: slotRequestLogSet 01 : \n<time> : e20\n" + stars + "\n");
    written = dbgQuickLogSetDumpLog(set, 0, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "dbgQuickLogDump: slotRequestLogSet 00 : Log Empty!\n");
    EXPECT_EQ(written, static_cast<int>(strlen(buffer)));
    dbgQuickLogSetFree(set);
}

const BitNameRow kBits[] = {{0x1, "BUSY"}, {0x2, "DRQ"}};

TEST(BitmapString, NamesTheSetBitsAndShowsTheRest)
{
    char* holder = nullptr;
    EXPECT_STREQ(getBitmapAsString(&holder, 0x13, kBits, 2), "(BUSY | DRQ | 0x00000010)");
    EXPECT_STREQ(getBitmapAsString(&holder, 0x3, kBits, 2), "(BUSY | DRQ)");
    EXPECT_STREQ(getBitmapAsString(&holder, 0x2, kBits, 2), "(DRQ)");
    EXPECT_STREQ(getBitmapAsString(&holder, 0, kBits, 2), "()");
    EXPECT_STREQ(getBitmapAsString(&holder, 0x80000000u, kBits, 2), "(0x80000000)");
    EXPECT_STREQ(getBitmapAsString(&holder, 1, kBits, 0), "");
    free(holder);
}

} // namespace
