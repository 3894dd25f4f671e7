/*
 * Checks the per-slot disk timers by calling their in and out hooks directly, with no disk
 * involved. An in call stamps the start of a command and an out call its completion: latency runs
 * from in to out, turnaround from one out to the next in. The results collect in the global
 * diskTurnTimeData, so the fixture resets it before each test and switches measuring off
 * afterwards. Tick values vary from run to run, so the tests compare recorded figures with each
 * other, not with constants.
 */
#include <gtest/gtest.h>
#include <string>

#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskTurnTime.h"
#include "tests/support/ConsoleOutput.h"

namespace {

class DiskTurnTime : public testing::Test {
protected:
    void SetUp() override
    {
        savedSlots = diskSlotTotalCount;
        // The slot count is a global, set before the reset so that slots 0 to 3 are the valid
        // ones; TearDown puts the old value back for other tests.
        diskSlotTotalCount = 4;
        ASSERT_EQ(diskTurnTimeReset(), 1);
    }
    void TearDown() override
    {
        diskTurnTimeEnableAll(0);
        diskSlotTotalCount = savedSlots;
    }

    static DiskTurnTimeSlotRecord record(UINT32 slot)
    {
        // The caller gets a copy, so a record taken earlier keeps its ticks after later in and out
        // calls overwrite the live ones.
        DiskTurnTimeSlotRecord r{};
        EXPECT_EQ(diskTurnTimeSlotGet(slot, &r), 1);
        return r;
    }

    static UINT32 bucketTotal(UINT32 slot)
    {
        // Each latency lands in exactly one bucket, so this sum must match the slot's latency
        // count.
        UINT32 total = 0;
        for (UINT32 i = 0; i < kDiskLatencyScatterEntries; ++i) {
            total += diskTurnTimeData.diskLatencyScatterTable[slot][i].count;
        }
        return total;
    }

    UINT32 savedSlots = 0;
};

TEST_F(DiskTurnTime, ResetClearsEveryRecordAndBuildsTheThresholds)
{
    DiskTurnTimeSlotRecord r = record(0);
    EXPECT_EQ(r.inTick, 0u);
    EXPECT_EQ(r.outTick, 0u);
    // The minimum starts at the largest value, so the first measurement always replaces it.
    EXPECT_EQ(r.turn.quickest, ~UINT64(0));
    EXPECT_EQ(r.lat.quickest, ~UINT64(0));
    EXPECT_EQ(r.turn.number + r.lat.number + r.lat.total, 0u);
    const DiskLatencyScatterEntry* table = diskTurnTimeData.diskLatencyScatterTable[3];
    // Thresholds go 1, 10, 100 and so on in microseconds. The loop stops before the last entry,
    // which has no upper limit and keeps a tick threshold of 0.
    UINT32 expected = 1;
    for (UINT32 i = 0; i + 1 < kDiskLatencyScatterEntries; ++i, expected *= 10) {
        EXPECT_EQ(table[i].thresholdInus, expected);
        // Tick thresholds must rise strictly from above zero; two equal ones would leave a bucket
        // that no latency can reach.
        EXPECT_GT(table[i].thresholdInTicks, i == 0 ? 0 : table[i - 1].thresholdInTicks);
    }
    EXPECT_EQ(table[kDiskLatencyScatterEntries - 1].thresholdInTicks, 0u);
    DiskTurnTimeSlotRecord outside{};
    EXPECT_EQ(diskTurnTimeSlotGet(4, &outside), 0);
}

TEST_F(DiskTurnTime, CountsLatencyAndTurnAroundOnceMeasuring)
{
    diskTurnTimeIn(1);
    diskTurnTimeOut(1);
    EXPECT_EQ(record(1).lat.number, 0u) << "off by default";
    EXPECT_EQ(record(1).inTick, 0u);

    diskTurnTimeEnableSlot(1, 1);
    diskTurnTimeIn(1);
    // This is the slot's first measured start. Turnaround needs an earlier completion, so its
    // count stays 0.
    DiskTurnTimeSlotRecord first = record(1);
    EXPECT_NE(first.inTick, 0u);
    EXPECT_EQ(first.turn.number, 0u) << "no completion yet to measure from";
    diskTurnTimeOut(1);
    DiskTurnTimeSlotRecord done = record(1);
    EXPECT_EQ(done.lat.number, 1u);
    // With in at 100 and out at 130 the latency is 30, and as the only sample it is also the
    // quickest and the slowest.
    EXPECT_EQ(done.lat.total, done.outTick - done.inTick);
    EXPECT_EQ(done.lat.quickest, done.lat.total);
    EXPECT_EQ(done.lat.slowest, done.lat.total);
    EXPECT_EQ(bucketTotal(1), 1u);

    diskTurnTimeIn(1);
    diskTurnTimeOut(1);
    DiskTurnTimeSlotRecord second = record(1);
    EXPECT_EQ(second.turn.number, 1u);
    // The earlier snapshot supplies the previous completion, since the second out call has
    // replaced it in the live record: out at 130 and in at 150 give 20.
    EXPECT_EQ(second.turn.total, second.inTick - done.outTick);
    EXPECT_EQ(second.lat.number, 2u);
    // The average is a whole-number division: 30 and 25 total 55 and average 27.
    EXPECT_EQ(second.lat.average, second.lat.total / 2);
    EXPECT_LE(second.lat.quickest, second.lat.slowest);
    EXPECT_EQ(bucketTotal(1), 2u);
    EXPECT_EQ(record(2).lat.number, 0u) << "other slots untouched";

    diskTurnTimeEnableAll(1);
    diskTurnTimeIn(2);
    diskTurnTimeOut(2);
    EXPECT_EQ(record(2).lat.number, 1u);
    diskTurnTimeIn(9); // beyond the slots: ignored
    diskTurnTimeOut(9);
}

TEST_F(DiskTurnTime, ALatencyCountsInTheFirstBucketWhoseThresholdExceedsIt)
{
    diskTurnTimeEnableSlot(0, 1);
    diskTurnTimeIn(0);
    diskTurnTimeOut(0);
    UINT64 latency = record(0).lat.total;
    const DiskLatencyScatterEntry* table = diskTurnTimeData.diskLatencyScatterTable[0];
    // The last bucket takes whatever no threshold exceeds. The comparison is strict, so a latency
    // equal to a threshold goes on to the next bucket.
    UINT32 expected = kDiskLatencyScatterEntries - 1;
    for (UINT32 i = 0; i + 1 < kDiskLatencyScatterEntries; ++i) {
        if (table[i].thresholdInTicks > latency) {
            expected = i;
            break;
        }
    }
    EXPECT_EQ(table[expected].count, 1u) << "latency " << latency;
}

TEST_F(DiskTurnTime, AShowWithNoMeasurementsGivesZeroOperationsASecond)
{
    std::string shown = testconsole::consoleOf([] { showDiskTurnTime(2); });
    EXPECT_NE(shown.find("Slot 2:\n"), std::string::npos) << shown;
    // Operations a second derive from a time, and with nothing measured that time is 0, so the
    // output must show 0 for it.
    EXPECT_NE(shown.find("\t\taverage = 0 FTs/ 0.00 s;  IOPs = 0\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\t\tslowest = 0 FTs/ 0.00 s;  IOPs = 0\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\tScatter Table:\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\t\t             < "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\t\t >= 1.00 s            = 0\n"), std::string::npos) << shown;
    std::string all = testconsole::consoleOf([] { showDiskTurnTimeAll(); });
    // Showing all slots prints the single-slot layout four times, with no extra heading or closing
    // lines.
    EXPECT_EQ(testconsole::linesOf(all).size(), 4 * testconsole::linesOf(shown).size());
}

} // namespace
