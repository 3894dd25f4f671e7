// The disk-LBA metadata cache over the real disk manager on simulated
// disks: what it reads and locks, what reaches the image after the commit,
// fills that fail, and "dmdump". The disk manager is a process-wide
// singleton with threads of its own, so every case runs in a child.
#include "ixo/regionmanager/DiskLBAMetaDataTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/rangecache/MemoryPool.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/regionmanager/DiskReads.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DiskStack.h"
#include "tests/support/NvramRegions.h"

namespace {

constexpr unsigned kSlot = 2;
constexpr UINT64 kSectors = 1ull << 18;
constexpr UINT64 kPatternSectors = 64;
constexpr size_t kSector = 512;

// What the image holds before a test: each sector filled with its number.
std::vector<UINT8> pattern(UINT64 first, UINT64 count)
{
    std::vector<UINT8> bytes;
    for (UINT64 sector = first; sector < first + count; ++sector) {
        bytes.insert(bytes.end(), kSector, static_cast<UINT8>(sector));
    }
    return bytes;
}

using diskreads::readsIn;

class DiskLBAMetaDataTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        disks.insert(kSlot, "rotating", kSectors, "SER-DLBAT");
        disks.writeImage(kSlot, 0, pattern(0, kPatternSectors));
    }

    // In the child: the disk manager over the pack's disks, the journal
    // loaded for metadata writes, and the system manager's tracker.
    void runInChild(const std::function<void(DiskLBAMetaDataTracker&)>& body)
    {
        childtest::passesInChild([&] {
            EXPECT_NO_FATAL_FAILURE(disks.start());
            databuffertest::setUpPools();
            EXPECT_TRUE(EventManager::GetInstance()->Initialize());
            SystemManager* system = SystemManager::GetInstance();
            system->mEventLog = new EventLogManager;
            system->mUserEventLog = new UserEventLogManager;
            EXPECT_EQ(HRManager::GetInstance()->Initialize().value, StatusCode::Success);
            // The journal that stages the tracker's metadata writes.
            EXPECT_EQ(nvramregions::start().value, StatusCode::Success);
            EXPECT_EQ(J2Manager::GetInstance()->Initialize().value, StatusCode::Success);
            EXPECT_EQ(DiskManager::GetInstance()->Initialize().value, StatusCode::Success);
            EXPECT_EQ(DiskManager::GetInstance()->LoadDiskPack(false).value, StatusCode::Success);
            EXPECT_EQ(J2Manager::GetInstance()->LoadDiskPack().value, StatusCode::Success);
            databuffertest::onProcessThread([&] {
                system->pDiskLBAMetaDataTracker = new DiskLBAMetaDataTracker;
                disks.requestLog(kSlot);
                body(*system->pDiskLBAMetaDataTracker);
            });
        });
    }

    // The image's sectors after the journal has spilled and the drive has
    // written them.
    std::vector<UINT8> onImage(UINT64 first, UINT64 count)
    {
        EXPECT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success);
        return disks.imageBytes(kSlot, first * kSector, count * kSector);
    }

    diskstack::DiskStack disks;
};

TEST_F(DiskLBAMetaDataTrackerTest, AnUnalignedWriteReadsItsUnitsOnceAndChangesOnlyItsSectorsAfterTheCommit)
{
    runInChild([&](DiskLBAMetaDataTracker& tracker) {
        struct Case {
            UINT64 sector;
            unsigned long count;
            std::vector<std::string> reads;
        };
        // One sector inside a unit; ten that end in the next unit, so the
        // copy starts part-way into one block and runs on into the next.
        for (const Case& c : {Case{13, 1, {"8+8"}}, Case{37, 10, {"20+10"}}}) {
            SCOPED_TRACE(c.sector);
            const std::vector<UINT8> data(c.count * kSector, 0xC3);
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(tracker.WriteThroughCache(data.data(), c.count, kSlot, c.sector, true, iot).value,
                      StatusCode::Success);
            EXPECT_EQ(readsIn(disks.requestLog(kSlot)), c.reads) << "the covering units, read once";
            EXPECT_EQ(onImage(c.sector, c.count), pattern(c.sector, c.count)) << "nothing before the commit";
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            std::vector<UINT8> expected = pattern(c.sector & ~7ull, 16);
            std::fill_n(expected.begin() + (c.sector & 7) * kSector, data.size(), 0xC3);
            EXPECT_EQ(onImage(c.sector & ~7ull, 16), expected);
            std::vector<UINT8> back(data.size());
            IOTracker reader(IOTracker::READ);
            ASSERT_EQ(tracker.ReadThroughCache(back.data(), c.count, kSlot, c.sector, reader).value,
                      StatusCode::Success);
            EXPECT_EQ(back, data);
            disks.requestLog(kSlot);
        }
    });
}

TEST_F(DiskLBAMetaDataTrackerTest, OnlyAnAlignedWriteOfWholeBlocksSkipsTheRead)
{
    runInChild([&](DiskLBAMetaDataTracker& tracker) {
        struct Case {
            UINT64 sector;
            bool wholeBlock;
            std::vector<std::string> reads;
        };
        for (const Case& c : {Case{16, true, {}}, Case{24, false, {"18+8"}}}) {
            SCOPED_TRACE(c.sector);
            const std::vector<UINT8> data(8 * kSector, 0x5A);
            IOTracker iot(IOTracker::WRITE);
            ASSERT_EQ(tracker.WriteThroughCache(data.data(), 8, kSlot, c.sector, c.wholeBlock, iot).value,
                      StatusCode::Success);
            EXPECT_EQ(readsIn(disks.requestLog(kSlot)), c.reads);
            ASSERT_EQ(iot.commit().value, StatusCode::Success);
            EXPECT_EQ(onImage(c.sector, 8), data);
        }
    });
}

TEST_F(DiskLBAMetaDataTrackerTest, APreloadedRangeIsCachedUnlockedAndReadWithoutTheDisk)
{
    runInChild([&](DiskLBAMetaDataTracker& tracker) {
        IOTracker iot(IOTracker::READ);
        tracker.PreloadCache(3, kSlot, 41, iot);
        EXPECT_EQ(readsIn(disks.requestLog(kSlot)), std::vector<std::string>{"28+8"});
        EXPECT_EQ(tracker.TestLockRange(kSlot, 40, 8).value, StatusCode::Success) << "left unlocked";
        std::vector<UINT8> back(2 * kSector);
        ASSERT_EQ(tracker.ReadThroughCache(back.data(), 2, kSlot, 46, iot).value, StatusCode::Success);
        EXPECT_EQ(back, pattern(46, 2));
        EXPECT_TRUE(readsIn(disks.requestLog(kSlot)).empty());
    });
}

// Ranges preloaded together, on two disks: each range's units read once,
// whatever order the queues gave the reads, and served from the cache, each
// run of one disk's ranges already as its turn comes; a range whose read
// failed is left to be read when asked for (the failure's report takes the
// request log).
TEST_F(DiskLBAMetaDataTrackerTest, RangesPreloadedTogetherAreReadOnceEachAndAFailedOneIsReadWhenAsked)
{
    constexpr unsigned kOtherSlot = 4;
    disks.insert(kOtherSlot, "rotating", kSectors, "SER-DLBAT-2");
    disks.writeImage(kSlot, 0, pattern(0, 320));
    disks.writeImage(kOtherSlot, 0, pattern(0, 320));
    runInChild([&](DiskLBAMetaDataTracker& tracker) {
        IOTracker iot(IOTracker::READ);
        const auto readsBack = [&](const DiskLbaRange& disk) {
            std::vector<UINT8> back(disk.range.numBlocks * kSector);
            EXPECT_EQ(
                tracker.ReadThroughCache(back.data(), disk.range.numBlocks, disk.slot, disk.range.start, iot).value,
                StatusCode::Success);
            EXPECT_EQ(back, pattern(disk.range.start, disk.range.numBlocks)) << disk.slot << ":" << disk.range.start;
        };
        const auto sortedReads = [&](unsigned slot) {
            std::vector<std::string> reads = readsIn(disks.requestLog(slot));
            std::sort(reads.begin(), reads.end());
            return reads;
        };
        const std::vector<DiskLbaRange> ranges = {
            {kSlot, {41, 3}}, {kOtherSlot, {200, 8}}, {kSlot, {100, 130}}, {kOtherSlot, {16, 1}}};
        disks.requestLog(kOtherSlot); // its start's reads
        std::vector<unsigned> turns;
        tracker.PreloadCache(ranges, iot, [&](unsigned short slot) {
            readsBack(ranges[turns.size()]); // a disk read here would show in the counts below
            turns.push_back(slot);
        });
        EXPECT_EQ(turns, (std::vector<unsigned>{kSlot, kOtherSlot, kSlot, kOtherSlot}));
        EXPECT_EQ(sortedReads(kSlot), (std::vector<std::string>{"28+8", "60+88"}));
        EXPECT_EQ(sortedReads(kOtherSlot), (std::vector<std::string>{"10+8", "C8+8"}));
        EXPECT_EQ(tracker.TestLockRange(kSlot, 96, 136).value, StatusCode::Success) << "left unlocked";
        for (const DiskLbaRange& disk : ranges) {
            readsBack(disk);
        }
        EXPECT_TRUE(readsIn(disks.requestLog(kSlot)).empty()) << "served from the cache";
        EXPECT_TRUE(readsIn(disks.requestLog(kOtherSlot)).empty()) << "served from the cache";

        disks.mediaError(kSlot, 300, 300);
        const std::vector<DiskLbaRange> failing = {{kSlot, {300, 8}}, {kSlot, {250, 2}}};
        tracker.PreloadCache(failing, iot);
        disks.clearMediaErrors(kSlot);
        disks.requestLog(kSlot);
        readsBack(failing[1]);
        EXPECT_TRUE(readsIn(disks.requestLog(kSlot)).empty()) << "the range that read is cached";
        readsBack(failing[0]);
        EXPECT_EQ(readsIn(disks.requestLog(kSlot)), std::vector<std::string>{"128+10"}) << "read again";

        // The reads ahead went into the pool's own blocks: emptied, the
        // cache has every block back.
        tracker.ClearSet(kSlot);
        tracker.ClearSet(kOtherSlot);
        EXPECT_EQ(tracker.GetMemoryPool()->GetAvailableEntries(), tracker.GetMemoryPool()->GetNumEntries());
    });
}

TEST_F(DiskLBAMetaDataTrackerTest, AFailedFillLeavesTheRangeAbsentForTheNextRead)
{
    runInChild([&](DiskLBAMetaDataTracker& tracker) {
        disks.mediaError(kSlot, 50, 50);
        std::vector<UINT8> back(kSector);
        IOTracker iot(IOTracker::READ);
        EXPECT_NE(tracker.ReadThroughCache(back.data(), 1, kSlot, 49, iot).value, StatusCode::Success);
        const std::vector<UINT8> untouched(kSector, 0xEE);
        IOTracker writer(IOTracker::WRITE);
        EXPECT_NE(tracker.WriteThroughCache(untouched.data(), 1, kSlot, 49, true, writer).value, StatusCode::Success)
            << "a write that must read first fails with the read";
        disks.clearMediaErrors(kSlot);
        disks.requestLog(kSlot);
        ASSERT_EQ(tracker.ReadThroughCache(back.data(), 1, kSlot, 49, iot).value, StatusCode::Success);
        EXPECT_EQ(readsIn(disks.requestLog(kSlot)), std::vector<std::string>{"30+8"}) << "read again";
        EXPECT_EQ(back, pattern(49, 1));
    });
}

// Sectors shown in place: from the first asked for to the end of the last
// unit, in the cache's blocks and held there while the visitor looks; a
// range that cannot be read is not shown.
TEST_F(DiskLBAMetaDataTrackerTest, AVisitShowsTheHeldUnitsInPlaceAndNothingWhenTheReadFails)
{
    runInChild([&](DiskLBAMetaDataTracker& tracker) {
        IOTracker iot(IOTracker::READ);
        std::vector<UINT8> seen;
        StatusCode heldWhileSeen = StatusCode::Success;
        ASSERT_EQ(tracker
                      .VisitThroughCache(10, kSlot, 37, iot,
                                         [&](DiskLBAMetaDataTracker::SectorRuns runs) {
                                             for (const std::span<const UINT8> run : runs) {
                                                 seen.insert(seen.end(), run.begin(), run.end());
                                             }
                                             heldWhileSeen = tracker.TestLockRange(kSlot, 32, 16);
                                         })
                      .value,
                  StatusCode::Success);
        EXPECT_EQ(seen, pattern(37, 11));
        EXPECT_NE(heldWhileSeen.value, StatusCode::Success) << "locked while shown";
        EXPECT_EQ(tracker.TestLockRange(kSlot, 32, 16).value, StatusCode::Success) << "let go after";
        EXPECT_EQ(readsIn(disks.requestLog(kSlot)), std::vector<std::string>{"20+10"});

        disks.mediaError(kSlot, 60, 60);
        bool shown = false;
        EXPECT_NE(
            tracker.VisitThroughCache(1, kSlot, 60, iot, [&](DiskLBAMetaDataTracker::SectorRuns) { shown = true; })
                .value,
            StatusCode::Success);
        EXPECT_FALSE(shown);
    });
}

TEST_F(DiskLBAMetaDataTrackerTest, DmdumpChecksItsWordsAndReadsThroughTheCacheOrTheDisk)
{
    runInChild([&](DiskLBAMetaDataTracker& tracker) {
        const std::string usage = "You must specify the physical disk, LBA & number of sectors. Number of sectors "
                                  "and LBA must be a multiple of 8\nSpecify 'fromdisk' to skip the cache. dmdump "
                                  "<PD> LBA [<numSectors>=8] [fromdisk]\n";
        struct Case {
            std::vector<std::string> words;
            int result;
            std::string output;
        };
        for (const Case& c :
             {Case{{"dmdump", "2"}, -1, usage}, Case{{"dmdump", "help", "8"}, -1, usage},
              Case{{"dmdump", "2", "8", "8", "fromdisk", "x"}, -1, usage}, Case{{"dmdump", "2", "-8"}, -1, usage},
              Case{{"dmdump", "2", "7"}, -1, "LBA must be a multiple of 8\n"},
              Case{{"dmdump", "2", "8", "0x1000000"}, -1, "Number of sectors must be from 1 to 4800\n"}}) {
            const consoletest::Run run = consoletest::run(c.words);
            EXPECT_EQ(run.result, c.result) << c.words[1];
            EXPECT_TRUE(consoletest::body(run.output).starts_with(c.output)) << run.output;
        }

        const consoletest::Run rounded = consoletest::run({"dmdump", "2", "0x10", "5"});
        EXPECT_EQ(rounded.result, 0);
        EXPECT_NE(rounded.output.find("Rounding request length up to 8 blocks\n"
                                      "Reading Physical Disk 2 LBA 10-17 (8 sectors) via cache \n"),
                  std::string::npos)
            << rounded.output;
        EXPECT_NE(rounded.output.find("10 10 10 10"), std::string::npos) << "sector 16's bytes\n" << rounded.output;

        // Changed below the cache: only "fromdisk" sees it.
        disks.writeImage(kSlot, 16 * kSector, std::vector<UINT8>(kSector, 0x77));
        EXPECT_EQ(consoletest::run({"dmdump", "2", "16"}).output.find("77 77 77 77"), std::string::npos);
        const consoletest::Run fresh = consoletest::run({"dmdump", "2", "16", "8", "fromdisk"});
        EXPECT_NE(fresh.output.find("via cache (and invalidate) "), std::string::npos) << fresh.output;
        EXPECT_NE(fresh.output.find("77 77 77 77"), std::string::npos) << fresh.output;
        (void)tracker;
    });
}

} // namespace
