/*
 * Tests the text printed by the console command "heap" and by the heap's diagnostic handler.
 * Console runs go through run(), and body() gives the part of their output that is compared, while
 * the dump functions are also called directly with a stream. The counters in gHeapStats are shared
 * by the whole process, so tests that expect exact counts reset them first and make just the heap
 * calls they want to see. The last test holds a partition lock in another thread to show when the
 * handler waits for locks and when it does not.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/LockObject.h"
#include "ixo/memory/HeapDiags.h"
#include "ixo/memory/MemHeap.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/wvLib.h"
#include "tests/ixo/memory/HeapTestSupport.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DiagnosticRegistry.h"
#include "tests/support/ThreadRunner.h"

namespace {

using consoletest::body;
using consoletest::run;

// The search resumes one character after a match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

UINT32 allocatedBytes()
{
    MEM_PART_STATS stats{};
    EXPECT_EQ(memInfoGet(&stats), 0);
    return stats.numBytesAlloc;
}

class HeapDiags : public ::testing::Test {
protected:
    // heapReady() fails with a fatal assertion when there is no heap, and gtest then skips the
    // test body.
    void SetUp() override { heaptest::heapReady(); }
};

TEST_F(HeapDiags, AWrongNumberOfWordsPrintsTheUsage)
{
    const std::string usage = "Usage: HeapTests\n"
                              "   ixo  heap stats  --> show heap stats\n"
                              "   ixo  heap reset  --> reset heap stats\n"
                              "   ixo  heap info  --> show info on all heap partitions\n"
                              "   ixo  heap calls  --> show counts on APIs\n"
                              "\n";
    consoletest::Words none{"heap"};
    consoletest::Words two{"heap", "info", "x"};
    for (consoletest::Words* line : {&none, &two}) {
        std::ostringstream out;
        EXPECT_EQ(HeapTest(line->argc(), line->argv(), out), -1);
        EXPECT_EQ(out.str(), usage);
    }
    const consoletest::Run viaRegistry = run({"heap"});
    EXPECT_NE(viaRegistry.output.find(usage), std::string::npos);
    // The number of words is right here, so an unknown second word is no usage error and the
    // result is 0.
    EXPECT_EQ(run({"heap", "nothing"}).result, 0);
}

TEST_F(HeapDiags, ResetThenCallsPrintsTwelveRowsOfZeros)
{
    // Makes counts other than zero, so that the zeros below come from the reset.
    heapFree(heapMalloc(10));
    ASSERT_EQ(run({"heap", "reset"}).result, 0);
    std::string expected;
    for (const char* label : kHeapCallLabels) {
        expected += std::string(label) + " -        0 -        0 -        0 -        0 = 0\n";
    }
    EXPECT_EQ(body(run({"heap", "calls"}).output), expected);
    EXPECT_EQ(memHeapExpectedCount() + gHeapStats.crossHeap + gHeapStats.failures, 0u);
}

TEST_F(HeapDiags, CallsAreSummedOverTheCores)
{
    memHeapStatsReset();
    // The two counts are set by hand on the first and last core. 12345678 fills the
    // eight-character column exactly, and the row ends with the sum, 3 + 12345678 = 12345681.
    gHeapStats.core[0].calls[kHeapCallMalloc] = 3;
    gHeapStats.core[3].calls[kHeapCallMalloc] = 12345678;
    std::ostringstream out;
    dumpHeapCalls(out);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1),
              "malloc()   -        3 -        0 -        0 - 12345678 = 12345681\n");
}

TEST(HeapHistogram, OnlyBucketsWithCountsArePrinted)
{
    struct Case {
        std::vector<std::pair<unsigned, UINT32>> counts;
        std::string expected;
    };
    // Bucket n is labelled with 2^n, so bucket 12 shows 4096. For bucket 31 the value is printed
    // as a signed 32-bit number, which puts a minus sign after the separating dash.
    const Case cases[] = {
        {{}, "Histogram: empty\n\n"},
        {{{0, 2}, {12, 1}}, "Histogram: empty\nhist[0]-1 = 2\nhist[12]-4096 = 1\n\n"},
        {{{31, 7}}, "Histogram: empty\nhist[31]--2147483648 = 7\n\n"},
    };
    for (const Case& c : cases) {
        UINT32 histogram[kHeapHistogramBuckets] = {};
        for (auto [bucket, n] : c.counts) {
            histogram[bucket] = n;
        }
        std::ostringstream out;
        dumpHeapHistogram(histogram, "empty", out);
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST_F(HeapDiags, StatsShowEachCoresThreeHistograms)
{
    memHeapStatsReset();
    // The thread runs on core 2. Its size 3000 lies between 2048 and 4095 and counts in bucket 11,
    // its alignment 64 is 2^6 and counts in bucket 6, and the malloc histogram of that core stays
    // empty. Join() makes sure the counts are there before they are printed.
    threadtest::Runner runner(
        "tHeapStats", 100, [] { heapFree(heapMemalign(64, 3000)); }, 2);
    runner.Join();
    const std::string out = body(run({"heap", "stats"}).output);
    EXPECT_EQ(count(out, "CORE "), 4u);
    EXPECT_EQ(count(out, "Histogram: malloc(size)\n"), 4u);
    EXPECT_NE(out.find("CORE 2\nHistogram: malloc(size)\n\nHistogram: memalign(size)\nhist[11]-2048 = 1\n\n"
                       "Histogram: memalign(align)\nhist[6]-64 = 1\n\n\n"),
              std::string::npos)
        << out;
}

TEST_F(HeapDiags, InfoShowsEveryPartitionTheTotalsAndTheSettings)
{
    memHeapStatsReset();
    // The block stays allocated until the text has been made. It is the one request since the
    // reset, which the tail below expects as ExpectedHeap=1.
    void* p = heapMalloc(300 * 1024);
    const std::string out = body(run({"heap", "info"}).output);
    heapFree(p);
    const std::regex coreLine(R"([0-3]: alloc= *\d+K\( ?\d+%\) free= *\d+K total= *\d+K max= *\d+K\( ?\d+%\) )"
                              R"(semH=0x[0-9a-f]+ sem=0x[0-9a-f]+ partId=0x[0-9a-f]+ grow=0 grow fail=0)");
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "");
    std::getline(lines, line);
    EXPECT_EQ(line, "Heaps:");
    for (unsigned core = 0; core < kNumCores; ++core) {
        std::getline(lines, line);
        EXPECT_TRUE(std::regex_match(line, coreLine)) << line;
        EXPECT_EQ(line[0], static_cast<char>('0' + core));
        std::ostringstream id;
        // The pattern accepts whatever partition id is printed, so the id is checked separately to
        // tie the line to its own core.
        id << " partId=0x" << std::hex << reinterpret_cast<uintptr_t>(heapPartIdByCore[core]) << " ";
        EXPECT_NE(line.find(id.str()), std::string::npos) << line;
    }
    std::getline(lines, line);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(Total: alloc= *\d+K \( ?\d+%\) free= *\d+K total= *\d+K )"
                                                  R"(max= *\d+K \( ?\d+%\))")))
        << line;
    const std::string tail = out.substr(out.find("Use \""));
    EXPECT_EQ(tail, "Use \"C objHandleTblShow rtpH\" to get semId from semH \n\n"
                    "Number of Alloc() by heap:  ExpectedHeap=1 CrossHeap=0 Failures=0\n\n"
                    "HeapENV: init=0x7200000 min=0x4000(16K) max=0xffffffff incr=0x100000 options=0x1090 "
                    "VM_PAGE_SIZE_GET()=0x10000\n\n");
}

TEST_F(HeapDiags, TheTestCommandAllocatesAHundredBlocksAndGivesThemBack)
{
    // Both readings sum the partitions, so a block that the command kept in whichever partition
    // served it would show.
    const UINT32 before = allocatedBytes();
    // Event logging is on just around the command, so that its events are in the ring when it is
    // read.
    vx::wvOn();
    const std::string out = body(run({"heap", "test"}).output);
    vx::wvOff();
    EXPECT_EQ(count(out, "memalign(), ptr=0x"), 100u);
    EXPECT_EQ(count(out, "WARNING"), 0u);
    EXPECT_EQ(count(out, "\nHeaps:\n"), 2u);
    EXPECT_NE(out.find("After 100 malloc(), byesAlloc="), std::string::npos);
    EXPECT_NE(out.find("After 100 free() \n"), std::string::npos);
    EXPECT_EQ(allocatedBytes(), before);

    std::vector<vx::WV_EVENT_RECORD> events(vx::WV_EVENT_RING_SIZE);
    const int n = vx::wvEventsGet(events.data(), static_cast<int>(events.size()));
    int tests = 0;
    for (int i = 0; i < n; ++i) {
        // The ring can hold events of other kinds, so the test's own are picked out by their id.
        // The comparison takes exactly the 30 characters of the expected prefix and needs no
        // terminator in the data.
        if (events[i].eventId == 131) {
            ++tests;
            EXPECT_EQ(events[i].size % 2, 0u);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(events[i].data), 30), "TestNewHeapST: memalign(align=");
        }
    }
    EXPECT_EQ(tests, 100);
}

TEST_F(HeapDiags, UnderTheBypassTheHandlerPassesAHeldPartitionLockAndLocksAgainAfter)
{
    EXPECT_NE(diagtest::registered("MultiCoreHeap"), nullptr);

    pthread_mutex_t* lock = &heapPartition[2].lock;
    SEM_ID held = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    SEM_ID release = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    // The lock is taken and given back by the same thread, so a helper holds it while this thread
    // runs the handler. The first semaphore tells that the lock is held, the second lets the
    // helper go.
    threadtest::Runner holder("tHolder", 100, [&] {
        pthread_mutex_lock(lock);
        vx::semGive(held);
        EXPECT_EQ(vx::semTake(release, WAIT_FOREVER), OK);
        pthread_mutex_unlock(lock);
    });
    ASSERT_EQ(vx::semTake(held, threadtest::kFinishTicks), OK);
    // With the bypass on the handler must finish although the lock of partition 2 is held. The
    // flag is global, so it is cleared before the reader starts. The 12 histograms are three for
    // each of the four cores.
    LockObjectBase::bypass = true;
    std::ostringstream out;
    heapDiagsHandler(out);
    LockObjectBase::bypass = false;
    EXPECT_EQ(count(out.str(), "Histogram: "), 12u);
    EXPECT_EQ(count(out.str(), "HeapCreate()"), 1u);

    // Locking is on again: a reader waits for the holder.
    std::atomic<bool> read{false};
    threadtest::Runner reader("tReader", 100, [&] {
        EXPECT_GT(memPartFindMax(heapPartIdByCore[2]), 0u);
        read = true;
    });
    // A tenth of a second gives the reader time to reach the held lock; the flag can be set only
    // after the lock was obtained.
    vx::taskDelay(vx::sysClkRateGet() / 10);
    EXPECT_FALSE(read.load());
    vx::semGive(release);
    reader.Join();
    holder.Join();
    // The holder waits on one of these semaphores, so they are deleted after both threads have
    // ended.
    vx::semDelete(held);
    vx::semDelete(release);
}

} // namespace
