// The CAT scanner's state: the targeted queue, the alarm's distance to
// noon, the record's seal, the summary line and the console's refusal
// while no pack is loaded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ixo/cat/CATMScanner.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "tests/ixo/cat/CltRangePack.h"
#include "tests/support/ConsoleRun.h"

namespace {

CATMScanner& scanner() { return *CATMScanner::GetInstance(); }

struct Taken {
    std::optional<TargetedCATMScan> scan;
    UINT64 count = 0;
    bool forced = false;
};

Taken take()
{
    Taken taken;
    scanner().GetTargetedCATMScan(taken.scan, taken.count, taken.forced);
    return taken;
}

// The queue's lock wants a task of the system: the body runs on a loaded
// pack, the scanner's thread paused so that it takes nothing, from an
// empty queue with no drops counted.
class CatmScannerQueue : public ::testing::Test {
protected:
    static void reset()
    {
        while (take().scan) {}
        scanner().targetedDropped = 0;
        scanner().targetedEnabled = true;
    }
    static void inTask(const std::function<void()>& body)
    {
        cltrange::onTable([&body](CATLookupTable&) {
            BgSched::BackgroundProcess* process = scanner().PauseCATMScanner();
            reset();
            body();
            BgSched::GetInstance()->resume(process);
        });
    }

    static void put(UINT32 lun, UINT64 start, UINT64 end, bool forced = false, bool repair = false)
    {
        scanner().PutTargetedCATMScan(TargetedCATMScan{lun, start, end, repair}, forced);
    }
};

TEST_F(CatmScannerQueue, MergesOnlyRequestsThatCoverAnEndOfTheSlot)
{
    inTask([] {
        constexpr UINT64 kSpan = CATMScanner::kMaxMergedSpan;
        struct Case {
            const char* name;
            TargetedCATMScan queued;
            TargetedCATMScan request;
            UINT64 count;      // of the first slot taken
            UINT64 start, end; // of the first slot taken
            bool secondSlot;   // the request took a slot of its own
        };
        const std::vector<Case> cases = {
            {"equal", {1, 100, 200, false}, {1, 100, 200, false}, 2, 100, 200, false},
            {"below and over the start", {1, 100, 200, false}, {1, 50, 150, false}, 2, 50, 200, false},
            {"over the end and above", {1, 100, 200, false}, {1, 150, 300, false}, 2, 100, 300, false},
            {"strictly inside", {1, 100, 200, false}, {1, 120, 180, false}, 1, 100, 200, true},
            {"another LUN", {1, 100, 200, false}, {2, 100, 200, false}, 1, 100, 200, true},
            {"another repair flag", {1, 100, 200, false}, {1, 100, 200, true}, 1, 100, 200, true},
            // The start moves down only to a span below the end; the end's
            // extension is then cut back to where it was.
            {"far below and far above",
             {1, 5 * kSpan, 5 * kSpan + 10, false},
             {1, 0, 10 * kSpan, false},
             2,
             4 * kSpan + 10,
             5 * kSpan + 10,
             false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            reset();
            put(c.queued.lun, c.queued.startLBA, c.queued.endLBA, false, c.queued.repair);
            put(c.request.lun, c.request.startLBA, c.request.endLBA, false, c.request.repair);
            const Taken first = take();
            ASSERT_TRUE(first.scan);
            EXPECT_EQ(first.count, c.count);
            EXPECT_EQ(first.scan->startLBA, c.start);
            EXPECT_EQ(first.scan->endLBA, c.end);
            EXPECT_EQ(take().scan.has_value(), c.secondSlot);
            EXPECT_FALSE(take().scan);
        }
    });
}

TEST_F(CatmScannerQueue, AFullQueueDropsOrReplacesByForce)
{
    inTask([] {
        for (UINT32 i = 0; i < CATMScanner::kTargetedSlots; ++i) {
            put(1, i * 1000, i * 1000 + 10);
        }
        put(1, 5000, 5010); // merges into slot 5: two requests
        put(2, 0, 10);
        EXPECT_EQ(scanner().targetedDropped, 1u);

        // The forced request replaces slot 0, the first of the smallest count.
        put(3, 0, 10, true);
        EXPECT_EQ(scanner().targetedDropped, 2u);
        Taken taken = take();
        ASSERT_TRUE(taken.scan);
        EXPECT_EQ(taken.scan->lun, 3u);
        EXPECT_TRUE(taken.forced);
        // Then the largest count, before the lower-numbered slots.
        taken = take();
        EXPECT_EQ(taken.scan->startLBA, 5000u);
        EXPECT_EQ(taken.count, 2u);
        taken = take();
        EXPECT_EQ(taken.scan->startLBA, 1000u);

        reset();
        for (UINT32 i = 0; i < CATMScanner::kTargetedSlots; ++i) {
            put(1, i * 1000, i * 1000 + 10, true);
        }
        put(3, 0, 10, true);
        EXPECT_EQ(scanner().targetedDropped, 1u);
        for (UINT32 i = 0; i < CATMScanner::kTargetedSlots; ++i) {
            EXPECT_EQ(take().scan->lun, 1u);
        }
    });
}

TEST_F(CatmScannerQueue, ForcedComesFirstAndDisabledDropsSilently)
{
    inTask([] {
        put(1, 0, 10);
        put(1, 0, 10);
        put(1, 0, 10);
        put(2, 0, 10, true);
        EXPECT_EQ(take().scan->lun, 2u);
        // A merge makes a non-forced slot forced.
        put(1, 0, 10, true);
        Taken taken = take();
        EXPECT_EQ(taken.count, 4u);
        EXPECT_TRUE(taken.forced);

        scanner().targetedEnabled = false;
        put(1, 0, 10);
        EXPECT_FALSE(take().scan);
        EXPECT_EQ(scanner().targetedDropped, 0u);

        // An empty queue leaves the outputs as they were.
        taken.count = 77;
        taken.forced = true;
        scanner().GetTargetedCATMScan(taken.scan, taken.count, taken.forced);
        EXPECT_FALSE(taken.scan);
        EXPECT_EQ(taken.count, 77u);
        EXPECT_TRUE(taken.forced);
    });
}

TEST(CatmScannerAlarm, FallsOnANoonAtLeastADayAhead)
{
    constexpr long kDay = 86400;
    constexpr long kHour = 3600;
    const long day = 20000 * kDay;
    EXPECT_EQ(CATMScanner::NoonAlarmDuration(day + 10 * kHour, CATMScanner::kFirstAlarmOffset), 93600);
    EXPECT_EQ(CATMScanner::NoonAlarmDuration(day + 14 * kHour, CATMScanner::kFirstAlarmOffset), 165600);
    EXPECT_EQ(CATMScanner::NoonAlarmDuration(day + 12 * kHour + 5, CATMScanner::kNextAlarmOffset), 3974395);
    EXPECT_EQ((day + 12 * kHour + 5 + 3974395) % kDay, 12 * kHour);
}

TEST(CatmScannerRecord, IsSealedWithTheStandardCrc)
{
    const CatmScanRecord record = CatmScanRecord::Make(3, 0x123456789ull, PolicyFullScan, true);
    UINT8 bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 8), "CATMScan");
    EXPECT_EQ(record.length, 40u);
    EXPECT_EQ(record.version, 1u);
    EXPECT_EQ(bytes[36], 1);
    std::memset(bytes + 8, 0, 4);
    EXPECT_EQ(record.crc, crc32(0, bytes, sizeof bytes));
    EXPECT_EQ(record.ComputeCRC(), record.crc);
    CatmScanRecord changed = record;
    changed.currentLUN = 4;
    EXPECT_NE(changed.ComputeCRC(), record.crc);
}

TEST(CatmScannerSummary, RatesAreOverTheActiveSeconds)
{
    const UINT32 saved = SystemDrivePackInfo.mClusterSize;
    SystemDrivePackInfo.mClusterSize = 65536;
    const std::string text = CATMScanner::WorkDoneText("COMPLETE", 10, 2, 0, 100);
    SystemDrivePackInfo.mClusterSize = saved;
    EXPECT_EQ(text.rfind("CATMScan:COMPLETE Scanned 100(6.25MiB,800.00KiB/s) repaired 0(0B,0B/s) clusters in ", 0), 0u)
        << text;
}

TEST(CatmScannerCommand, RefusesWhileNoPackIsLoaded)
{
    const consoletest::Run ran = consoletest::run({"catmscan", "state"});
    EXPECT_EQ(ran.result, -1);
    EXPECT_NE(ran.output.find("No disk pack loaded."), std::string::npos) << ran.output;
}

} // namespace
