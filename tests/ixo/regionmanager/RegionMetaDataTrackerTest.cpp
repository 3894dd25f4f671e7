// The region metadata cache over the region manager on 2 TB simulated
// disks: exactly the sectors asked for are locked and read, writes read
// first and land at the region's LBA after the commit, also past 4 GiB of
// region space, failed reads and write-backs, and "rmdump".
#include "ixo/regionmanager/RegionMetaDataTracker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/regionmanager/RegionManager.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/regionmanager/DiskReads.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/RegionStack.h"

namespace {

using diskreads::readsIn;

constexpr UINT16 kDisk = 1;
// 64 bits wide so that products with a region number do not wrap. Two address spaces meet in these
// tests: disk LBAs step by this stride, while region-space addresses leave the padding out. Region
// 3 starts at LBA 262,104 but at region-space sector 262,080.
constexpr UINT64 kStride = RegionManager::kDefaultRegionSectors + RegionManager::kStandardPadding;
constexpr UINT32 kRegionBytes = RegionManager::kDefaultRegionSectors * 512;
// Region-space bytes of this region pass 2^32.
constexpr UINT32 kFarRegion = 100;
// With 44,728,320-byte regions, region 100 starts at byte 4,472,832,000. The product needs the
// 64-bit operand; in 32 bits it would wrap to 177,864,704 and the check would fail.
static_assert(UINT64{kFarRegion} * kRegionBytes > (1ull << 32));

std::vector<UINT8> bytesOf(DataWindow& window)
{
    std::vector<UINT8> bytes(window.GetLength());
    // The buffer just points into the vector, so the vector has its full size before this line and
    // is not resized afterwards.
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    return bytes;
}

// A window of `length` bytes of `fill`.
DataWindow filled(unsigned long length, UINT8 fill)
{
    DataWindow window(length, 0, length);
    std::vector<UINT8> bytes(length, fill);
    DataBuffer buffer{static_cast<UINT32>(length), bytes.data()};
    // The source vector is gone once the window is returned, so callers rely on Write having
    // copied the bytes.
    EXPECT_EQ(window.Write(buffer).value, StatusCode::Success);
    return window;
}

// As the kernel's request log and the dump print an LBA.
std::string hex(UINT64 value)
{
    // Room for the 16 digits of a 64-bit value and the terminator. The cast makes the argument
    // match %llX whatever type UINT64 is.
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}
std::string lowerHex(UINT64 value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// Runs each body in a child process on a fresh two-disk stack and gives it helpers to see what the
// drive was asked to read and what its image holds.
class RegionMetaDataTrackerTest : public ::testing::Test {
protected:
    // In the child: two disks loaded, regions marked allocated on kDisk,
    // and the body given the system manager's region cache.
    void runInChild(std::vector<UINT32> allocated, const std::function<void(RegionMetaDataTracker&)>& body)
    {
        childtest::passesInChild([&] {
            // The region manager's and the caches' locks raise the code-path
            // priority of a process thread.
            databuffertest::onProcessThread([&] {
                regionstack::RegionStack stack(regionstack::disksInSlots(2));
                ASSERT_NO_FATAL_FAILURE(stack.start());
                // Points at a local of this lambda, so slot(), reads() and onImage() work only
                // inside the body.
                mStack = &stack;
                IOTracker iot(IOTracker::WRITE);
                RegionManager* rm = RegionManager::GetInstance();
                // The cache refuses regions that are not allocated, so a body can use just the
                // regions it lists here.
                ASSERT_EQ(rm->SetAsAllocated(kDisk, static_cast<UINT16>(allocated.size()), allocated.data(), iot).value,
                          StatusCode::Success);
                ASSERT_EQ(iot.commit().value, StatusCode::Success);
                // Throws away the requests made by starting and allocating, so the body's first
                // reads() shows its own reads alone.
                stack.disks().requestLog(slot());
                body(*SystemManager::GetInstance()->pRegionMetaDataTracker);
            });
        });
    }

    unsigned slot() const { return mStack->slotOf(kDisk); }
    // Reading the log also empties it, so successive calls report only what happened in between; a
    // bare call serves to discard.
    std::vector<std::string> reads() { return readsIn(mStack->disks().requestLog(slot())); }
    // What the drive has written to its image once the journal has spilled.
    std::vector<UINT8> onImage(UINT64 lba, size_t length)
    {
        EXPECT_EQ(J2Manager::GetInstance()->forceFlush(false).value, StatusCode::Success);
        return mStack->disks().imageBytes(slot(), lba * 512, length);
    }

    // Set in the child only; it stays null in the parent process.
    regionstack::RegionStack* mStack = nullptr;
};

TEST_F(RegionMetaDataTrackerTest, AReadFetchesExactlyTheSectorsAskedForAndThenServesThemCached)
{
    runInChild({3}, [&](RegionMetaDataTracker& tracker) {
        DataWindow window(1024, 0, 1024);
        IOTracker iot(IOTracker::READ);
        ASSERT_EQ(tracker.ReadThroughCache(kDisk, 3, 512, window, iot).value, StatusCode::Success);
        // Offset 512 is sector 1 of the region and 1,024 bytes are two sectors: LBA 262,105 and
        // the one after it, in a single request.
        EXPECT_EQ(reads(), std::vector<std::string>{hex(3 * kStride + 1) + "+2"});
        // Locks are taken in region-space sectors, without padding, so this is 262,081 and not the
        // LBA read above.
        const UINT64 first = 3 * (kRegionBytes / 512) + 1;
        EXPECT_EQ(tracker.TestLockRange(kDisk, first, 2).value, StatusCode::Success) << "unlocked again";
        ASSERT_EQ(tracker.ReadThroughCache(kDisk, 3, 1024, window, iot).value, StatusCode::Success);
        // The second read wants sectors 2 and 3. Sector 2 came in with the first read, so the disk
        // is asked for sector 3 alone.
        EXPECT_EQ(reads(), std::vector<std::string>{hex(3 * kStride + 3) + "+1"}) << "only the sector not cached";
    });
}

TEST_F(RegionMetaDataTrackerTest, AWriteReadsFirstAndLandsAtTheRegionsLBAPastFourGigabytes)
{
    runInChild({kFarRegion}, [&](RegionMetaDataTracker& tracker) {
        const UINT32 offset = 4096 + 512;
        // Byte 4,608 is sector 9 of the region, which makes LBA 100 * 87,368 + 9 = 8,736,809.
        const UINT64 lba = kFarRegion * kStride + offset / 512;
        // Four sectors: the two to be written and one neighbour on either side, so a write that is
        // misplaced or too long shows up.
        const std::vector<UINT8> before = onImage(lba - 1, 4 * 512);
        DataWindow data = filled(1024, 0x6B);
        IOTracker iot(IOTracker::WRITE);
        ASSERT_EQ(tracker.WriteThroughCache(kDisk, kFarRegion, offset, data, iot).value, StatusCode::Success);
        EXPECT_EQ(reads(), std::vector<std::string>{hex(lba) + "+2"}) << "read before it is overwritten";
        // onImage() forces the journal out first, so unchanged bytes here mean that the
        // uncommitted write had not even reached the journal's spill.
        EXPECT_EQ(onImage(lba - 1, 4 * 512), before) << "nothing before the commit";
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
        std::vector<UINT8> expected = before;
        std::fill_n(expected.begin() + 512, 1024, 0x6B);
        EXPECT_EQ(onImage(lba - 1, 4 * 512), expected) << "at the region's LBA, its neighbours kept";

        DataWindow back(1024, 0, 1024);
        IOTracker reader(IOTracker::READ);
        ASSERT_EQ(tracker.ReadThroughCache(kDisk, kFarRegion, offset, back, reader).value, StatusCode::Success);
        EXPECT_EQ(bytesOf(back), std::vector<UINT8>(1024, 0x6B));
    });
}

TEST_F(RegionMetaDataTrackerTest, FailedReadsCacheNothingAndAFailedWriteBackIsTheWritesResult)
{
    runInChild({5}, [&](RegionMetaDataTracker& tracker) {
        DataWindow window(512, 0, 512);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(tracker.ReadThroughCache(kDisk, 6, 0, window, iot).value, StatusCode::RM_RegionNumberInvalid)
            << "a region not allocated";
        // The error covers a single sector, the first of region 5, which is the one the next read
        // needs.
        mStack->disks().mediaError(slot(), 5 * kStride, 5 * kStride);
        EXPECT_NE(tracker.ReadThroughCache(kDisk, 5, 0, window, iot).value, StatusCode::Success);
        mStack->disks().clearMediaErrors(slot());
        // Drops the failed attempt from the log, so the request found below can only be the retry.
        // Had the failed read left the sector in the cache, there would be none.
        reads();
        ASSERT_EQ(tracker.ReadThroughCache(kDisk, 5, 0, window, iot).value, StatusCode::Success);
        EXPECT_EQ(reads(), std::vector<std::string>{hex(5 * kStride) + "+1"}) << "read again";

        RegionManager::GetInstance()->SetReadWriteMode(false);
        DataWindow data = filled(512, 0x11);
        IOTracker writer(IOTracker::WRITE);
        // The sector is already cached, so the refusal comes from the write-back and not from
        // reading. The commit still succeeds, so the caller learns of the lost write from this
        // result alone.
        EXPECT_EQ(tracker.WriteThroughCache(kDisk, 5, 0, data, writer).value, StatusCode::ReadOnlyMode);
        EXPECT_EQ(writer.commit().value, StatusCode::Success);
        EXPECT_NE(onImage(5 * kStride, 512), std::vector<UINT8>(512, 0x11));

        DataWindow partial(100, 0, 100);
        // 100 bytes are not a whole number of 512-byte sectors, so the length is refused even
        // though the sector is cached.
        EXPECT_EQ(tracker.ReadThroughCache(kDisk, 5, 0, partial, iot).value, StatusCode::CACHE_InvalidLength);
    });
}

TEST_F(RegionMetaDataTrackerTest, RmdumpNeedsAPackItsWordsAndAPlaceTheRegionManagerCanMap)
{
    runInChild({3}, [&](RegionMetaDataTracker&) {
        SystemManager* system = SystemManager::GetInstance();
        // Cleared explicitly so that the pack check is what stops the first command, whose words
        // are all valid.
        system->mDiskPackLoaded = false;
        const consoletest::Run unloaded = consoletest::run({"rmdump", "1", "3", "1"});
        EXPECT_EQ(unloaded.result, -1);
        EXPECT_TRUE(consoletest::body(unloaded.output).starts_with("No disk pack loaded.\n")) << unloaded.output;
        system->mDiskPackLoaded = true;

        const std::string usage = "You must specify the logical disk, region number, sector & number of sectors. "
                                  "Specify 'fromdisk' to skip the cache. rmdump <LD> <RegionNumber> <Sector> "
                                  "[<numSectors>=1] [fromdisk]\n";
        // In turn: the sector is missing, there is a word too many, the region is not a number,
        // and the logical disk is 65,536, one more than 16 bits hold.
        for (const std::vector<std::string>& words : {std::vector<std::string>{"rmdump", "1", "3"},
                                                      {"rmdump", "1", "3", "1", "2", "fromdisk", "x"},
                                                      {"rmdump", "1", "three", "1"},
                                                      {"rmdump", "0x10000", "3", "1"}}) {
            const consoletest::Run run = consoletest::run(words);
            EXPECT_EQ(run.result, -1) << words.size();
            EXPECT_TRUE(consoletest::body(run.output).starts_with(usage)) << run.output;
        }
        const consoletest::Run tooMany = consoletest::run({"rmdump", "1", "3", "0", "100000"});
        EXPECT_TRUE(consoletest::body(tooMany.output).starts_with("Number of sectors must be from 1 to 3200\n"))
            << tooMany.output;
        // The words are well formed but the region lies far beyond the disk. The command reports
        // that in its text and still returns 0, unlike the usage errors.
        const consoletest::Run unmapped = consoletest::run({"rmdump", "1", "0x7FFFFFFF", "0"});
        EXPECT_EQ(unmapped.result, 0);
        EXPECT_TRUE(consoletest::body(unmapped.output).starts_with("Can't calculate valid RM LBA\n"))
            << unmapped.output;

        const consoletest::Run dump = consoletest::run({"rmdump", "1", "3", "1", "2", "fromdisk"});
        EXPECT_EQ(dump.result, 0);
        const std::string heading =
            "Reading Logical Disk 1 Region 3 Sector 1-2 (2 sectors)  DLBA = " + lowerHex(3 * kStride + 1) +
            " via cache (and invalidate) \n";
        EXPECT_NE(dump.output.find(heading), std::string::npos) << dump.output;
        // The log has not been drained since the body began, so this single request also proves
        // that the refused commands above read nothing from the disk.
        EXPECT_EQ(reads(), std::vector<std::string>{hex(3 * kStride + 1) + "+2"});
    });
}

} // namespace
