// The pools' operation log: reservation, filling and the ring's print from
// its oldest record.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/clustermanager/CmLog.h"
#include "tests/support/ConsoleOutput.h"

namespace {

using testconsole::linesOf;

// Print writes the whole ring, so what comes back holds lines for reserved but unfilled slots and
// for skipped ones as well as the filled records.
std::vector<std::string> printed(const CmLog& log)
{
    std::ostringstream out;
    log.Print(out);
    return linesOf(out.str());
}

// The end of a record's line: the label right-aligned in 32, the values.
std::string tail(const char* label, const char* values)
{
    // The label may have at most 32 characters: the subtraction is unsigned, so a longer one would
    // ask for a huge string and throw.
    return std::string(32 - strlen(label), ' ') + label + values;
}

bool endsWith(const std::string& line, const std::string& end)
{
    // The size test has to come first. On a line shorter than the end the subtraction would wrap
    // and compare would throw instead of returning false.
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

TEST(CmLog, ANewLogPrintsOneSkipLineForAllItsSlots)
{
    CmLog log;
    EXPECT_EQ(printed(log), (std::vector<std::string>{"  --- Skipped 256 unused entries ---"}));
}

TEST(CmLog, AnOperationReservesOneSlotPerRunAfterItsHeaderAndFillsThemAsItGoes)
{
    CmLog log;
    // The header takes slot 0 and the three runs slots 1 to 3, so the first run slot is 1 and the
    // next free index 4.
    const UINT32 first = log.Reserve(cmlog::kAllocClus, 30, 3);
    EXPECT_EQ(first, 1U);
    EXPECT_EQ(log.Index(), 4U);
    log.Record(first, cmlog::kAllocBulk, ClusterRun{{5, 100}, 10});
    log.Record(first + 1, cmlog::kBulkBitmapLoadError);

    const std::vector<std::string> lines = printed(log);
    ASSERT_EQ(lines.size(), 5U) << testing::PrintToString(lines);
    // 256 slots less the 4 reserved leave 252. The third run slot is reserved but not filled, so
    // it prints as an empty record at the end and isn't counted here.
    EXPECT_EQ(lines[0], "  --- Skipped 252 unused entries ---");
    EXPECT_PRED2(endsWith, lines[1], tail(cmlog::kAllocClus, "- Z=   0 CN=    30 N=3"));
    // The first printed record has no predecessor to differ from.
    EXPECT_NE(lines[1].find(":"), std::string::npos);
    EXPECT_NE(lines[1].find("(      0)"), std::string::npos) << lines[1];
    EXPECT_PRED2(endsWith, lines[2], tail(cmlog::kAllocBulk, "- Z=   5 CN=   100 N=10"));
    EXPECT_PRED2(endsWith, lines[3], tail(cmlog::kBulkBitmapLoadError, "- Z=   0 CN=     0 N=0"));
    EXPECT_PRED2(endsWith, lines[4], tail(cmlog::kEmpty, "- Z=   0 CN=     0 N=0"));
}

// Another thread's reservation between them would split a reallocation's
// two headers in the dump.
TEST(CmLog, AReallocationsTwoHeadersAreReservedTogetherEachBeforeItsRunsSlots)
{
    CmLog log;
    (void)log.Reserve(cmlog::kAllocClus, 8, 1);
    // The operation above took slots 0 and 1. This one puts its first header in slot 2 with runs
    // in 3 and 4, and its second header in slot 5 with its run in 6. Both headers carry the 40
    // clusters.
    const CmLog::Slots slots = log.Reserve(cmlog::kReallocClus1, 2, cmlog::kReallocClus2, 1, 40);
    EXPECT_EQ(slots.first, 3U);
    EXPECT_EQ(slots.second, 6U);
    EXPECT_EQ(log.Index(), 7U);
    log.Record(slots.first + 1, cmlog::kReallocBulkDst, ClusterRun{{3, 16}, 24});
    log.Record(slots.second, cmlog::kReallocBulkSrc, ClusterRun{{4, 0}, 40});

    // The next index is 7, so the oldest record is slot 7 and position 251 wraps round to slot 2,
    // the first header. Position 254 is slot 5, the second.
    const CmLogRecord& dst = log.FromOldest(CmLog::kRecords - 5);
    const CmLogRecord& src = log.FromOldest(CmLog::kRecords - 2);
    EXPECT_EQ(dst.time, src.time);
    EXPECT_EQ(dst.task, src.task);
    const std::vector<std::string> lines = printed(log);
    // One skip line for the 249 unused slots, then the seven records.
    ASSERT_EQ(lines.size(), 8U) << testing::PrintToString(lines);
    EXPECT_PRED2(endsWith, lines[3], tail(cmlog::kReallocClus1, "- Z=   0 CN=    40 N=2"));
    EXPECT_PRED2(endsWith, lines[4], tail(cmlog::kEmpty, "- Z=   0 CN=     0 N=0"));
    EXPECT_PRED2(endsWith, lines[5], tail(cmlog::kReallocBulkDst, "- Z=   3 CN=    16 N=24"));
    EXPECT_PRED2(endsWith, lines[6], tail(cmlog::kReallocClus2, "- Z=   0 CN=    40 N=1"));
    EXPECT_PRED2(endsWith, lines[7], tail(cmlog::kReallocBulkSrc, "- Z=   4 CN=     0 N=40"));
}

TEST(CmLog, TheRingKeepsTheLatest256RecordsOldestFirst)
{
    CmLog log;
    // With no runs each reservation takes just its header's slot. 300 of them overwrite the first
    // 300 - 256 = 44, so operation 44 is the oldest one left.
    for (UINT32 operation = 0; operation < 300; ++operation) {
        (void)log.Reserve(cmlog::kReallClusPT1, operation, 0);
    }
    const std::vector<std::string> lines = printed(log);
    ASSERT_EQ(lines.size(), 256U);
    EXPECT_PRED2(endsWith, lines.front(), tail(cmlog::kReallClusPT1, "- Z=   0 CN=    44 N=0"));
    EXPECT_PRED2(endsWith, lines.back(), tail(cmlog::kReallClusPT1, "- Z=   0 CN=   299 N=0"));
    EXPECT_EQ(log.FromOldest(0).cluster, 44U);
}

TEST(CmLog, AReservationThatWrapsTheRingFillsTheSlotsAfterTheEnd)
{
    CmLog log;
    (void)log.Reserve(cmlog::kAllocClus, 1, 253);                 // slots 0 to 253
    const UINT32 first = log.Reserve(cmlog::kReallocClus1, 4, 3); // 254 to 255, then 0 and 1
    // The first run slot is 255, so this names 257, which has to wrap to slot 1.
    log.Record(first + 2, cmlog::kReallocBulkDst, ClusterRun{{7, 8}, 9});
    const std::vector<std::string> lines = printed(log);
    ASSERT_EQ(lines.size(), 256U);
    // The second operation took the first one's header and first run slot.
    EXPECT_PRED2(endsWith, lines[0], tail(cmlog::kEmpty, "- Z=   0 CN=     0 N=0"));
    EXPECT_PRED2(endsWith, lines[251], tail(cmlog::kEmpty, "- Z=   0 CN=     0 N=0"));
    EXPECT_PRED2(endsWith, lines[252], tail(cmlog::kReallocClus1, "- Z=   0 CN=     4 N=3"));
    EXPECT_PRED2(endsWith, lines[255], tail(cmlog::kReallocBulkDst, "- Z=   7 CN=     8 N=9"));
}

} // namespace
