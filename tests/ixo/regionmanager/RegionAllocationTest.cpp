// Region allocation over the region stack: the search with its wrap, the
// refusals, freeing and marking, the queries and the bad-region count, the
// load-time reconciliation with the disk pack manager's areas, moving a
// metadata copy, and the two console commands. Bitmaps are set up in
// memory on a loaded disk, as the cases need them.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/foundation/IOTracker.h"
#include "tests/ixo/regionmanager/RegionTestSupport.h"
#include "tests/support/ConsoleRun.h"

namespace {

using regiontest::loaded;
using regiontest::onStack;
using regiontest::stride;

constexpr StatusCode::Code kSuccess = StatusCode::Success;
// Sectors from the start of one region to the start of the next: 87360 of data plus 8 of padding,
// 87368 in all. Ten regions therefore take 873680 sectors.
constexpr UINT64 kRegionStride = 87360 + 8;
// Named: a literal 0 would also read as a null LogicalDiskMap*.
constexpr UINT16 kFirstDisk = 0;
// A disk of exactly ten regions.
const std::vector<regionstack::Disk> kTenRegions = {{0, 10 * kRegionStride}};

RegionManager* rm() { return RegionManager::GetInstance(); }

// Exactly these regions allocated, and the counts the manager keeps.
void setBitmap(LogicalDiskMap& map, std::initializer_list<UINT32> allocated, UINT32 freeRegions, UINT32 firstFree,
               UINT32 firstFreeMD = 0)
{
    // The counts are stored as given and not worked out from the bits, so a case can make the two
    // disagree, for instance a free count of 5 over only two clear bits.
    rABitmap& bitmap = *map.header->bitmap;
    // The whole bitmap is cleared first because the cases of a test share one loaded map, and bits
    // left by the previous case would otherwise show up in the next one's result.
    for (UINT32 r = 0; r < bitmap.physicalRegions.Get(); ++r) {
        bitmap.Clear(r);
    }
    for (UINT32 r : allocated) {
        bitmap.Set(r);
    }
    map.header->freeRegions = freeRegions;
    map.header->firstFreeRegion = firstFree;
    map.header->firstFreeMDRegion = firstFreeMD;
}

// Scans upward from region 0, so the result is in ascending order without duplicates and two
// bitmaps can be compared as plain vectors.
std::vector<UINT32> allocatedRegions(const LogicalDiskMap& map)
{
    std::vector<UINT32> regions;
    for (UINT32 r = 0; r < map.header->bitmap->physicalRegions.Get(); ++r) {
        if (map.header->bitmap->IsSet(r)) {
            regions.push_back(r);
        }
    }
    return regions;
}

// Takes its own copy, so the caller's list keeps its order. Expected lists need this before they
// are compared with allocatedRegions(), since a search that wraps hands out 8, 9 and then 4.
std::vector<UINT32> sorted(std::vector<UINT32> regions)
{
    std::sort(regions.begin(), regions.end());
    return regions;
}

// One call in a transaction of its own, committed.
template <class Call>
StatusCode committed(Call call)
{
    // The tracker lives for this one call. The commit happens whether the call succeeded or was
    // refused, so a refusal that left changes behind would still show in the checks that follow.
    IOTracker iot(IOTracker::WRITE);
    const StatusCode status = call(iot);
    (void)iot.commit(); // the call's status is what the test checks
    return status;
}

// Every case asks for three regions. With 0-3 and 7 allocated and the start at 8, the search gives
// 8 and 9, runs off the end at 10 and continues with 4. The start then becomes 5, one past the
// last region given, and the free count drops from 5 to 2.
TEST(RegionAllocation, SearchWrapsFromItsStartAndRefusesWhatItCannotGive)
{
    onStack(
        [](regionstack::RegionStack&) {
            LogicalDiskMap& map = loaded(0);
            // The region numbers in the table hold only for ten regions, 0 to 9; in particular,
            // the start of 10 in the last case must lie just past the end.
            ASSERT_EQ(map.header->bitmap->physicalRegions.Get(), 10U);
            struct Case {
                const char* what;
                std::initializer_list<UINT32> allocated;
                UINT32 freeRegions;
                UINT32 firstFree;
                // Metadata requests search from this start and others from firstFree. Each kind
                // moves only its own: the metadata case gives 4, 5 and 6, moves this one from 4 to
                // 7 and leaves firstFree at 8.
                UINT32 firstFreeMD;
                bool metadata;
                StatusCode::Code status;
                std::vector<UINT32> out;
                // A start is a place to begin looking, not a promise that the region is free: the
                // metadata case ends with its start at 7, which is allocated.
                UINT32 firstFreeAfter;
                UINT32 firstFreeMDAfter;
                UINT32 freeAfter;
            } const cases[] = {
                {"wraps past the end", {0, 1, 2, 3, 7}, 5, 8, 6, false, kSuccess, {8, 9, 4}, 5, 6, 2},
                {"metadata from its own start", {0, 1, 2, 3, 7}, 5, 8, 4, true, kSuccess, {4, 5, 6}, 8, 7, 2},
                {"too few free",
                 {0, 1, 2, 3, 4, 7, 8, 9},
                 2,
                 5,
                 0,
                 false,
                 StatusCode::RM_NotEnoughFree,
                 {0, 0, 0},
                 5,
                 0,
                 2},
                {"count above the clear bits",
                 {0, 1, 2, 3, 4, 7, 8, 9},
                 5,
                 5,
                 0,
                 false,
                 StatusCode::InternalError,
                 {5, 6, 0},
                 5,
                 0,
                 0},
                {"start past the end", {0, 1, 2, 3}, 6, 10, 0, false, kSuccess, {4, 5, 6}, 7, 0, 3},
            };
            // The two failures differ. With a count of 2 the request is refused before any bit
            // changes. With a count of 5 over two clear bits the search takes 5 and 6, finds no
            // third and returns InternalError; both bits stay set, the free count becomes 0 and
            // the start stays at 5.
            for (const Case& c : cases) {
                setBitmap(map, c.allocated, c.freeRegions, c.firstFree, c.firstFreeMD);
                // Filled with a value that is no region of this disk, so a 0 found afterwards must
                // have been written by the call, as it is when the request is refused.
                std::vector<UINT32> out(3, 0xDEAD);
                EXPECT_EQ(committed([&](IOTracker& iot) {
                              return rm()->AllocateRegions(kFirstDisk, 3, out.data(), c.metadata, iot);
                          }).value,
                          c.status)
                    << c.what;
                EXPECT_EQ(out, c.out) << c.what;
                EXPECT_EQ(map.header->firstFreeRegion, c.firstFreeAfter) << c.what;
                EXPECT_EQ(map.header->firstFreeMDRegion, c.firstFreeMDAfter) << c.what;
                EXPECT_EQ(map.header->freeRegions, c.freeAfter) << c.what;
                std::vector<UINT32> expected(c.allocated);
                for (UINT32 r : c.out) {
                    // A 0 in the output stands for an entry that was not given. Region 0 is
                    // allocated at the start of each case, so it can't be a real result here.
                    if (r != 0) {
                        expected.push_back(r);
                    }
                }
                EXPECT_EQ(allocatedRegions(map), sorted(expected)) << c.what;
            }
        },
        kTenRegions);
}

// Each case starts with 0-3, 5 and 7 allocated, which leaves 4, 6, 8 and 9 free. Freeing {5, 8} is
// refused because 8 is already clear, and 5 must stay allocated even though it comes first in the
// list: one bad entry refuses the whole list.
TEST(RegionAllocation, FreeingAndMarkingChangeNothingWhenAnEntryIsRefused)
{
    onStack(
        [](regionstack::RegionStack&) {
            LogicalDiskMap& map = loaded(0);
            enum Op { kFree, kMark };
            struct Case {
                const char* what;
                Op op;
                // Freeing {5, 5} succeeds but counts once: one bit is cleared and the free count
                // goes from 4 to 5, not 6.
                std::vector<UINT32> list;
                StatusCode::Code status;
                std::vector<UINT32> allocatedAfter;
                UINT32 freeAfter;
                // Freeing pulls the start down when the region lies below it, so freeing 2 moves
                // it from 6 to 2. Marking leaves it alone: after {6, 9} it is still 6, although 6
                // is now allocated.
                UINT32 firstFreeAfter;
            } const cases[] = {
                {"a clear region", kFree, {5, 8}, StatusCode::RM_RegionNotAllocated, {0, 1, 2, 3, 5, 7}, 4, 6},
                {"beyond the count", kFree, {12, 5}, StatusCode::RM_RegionNumberInvalid, {0, 1, 2, 3, 5, 7}, 4, 6},
                {"region 0", kFree, {0}, StatusCode::RM_RegionNumberInvalid, {0, 1, 2, 3, 5, 7}, 4, 6},
                {"below the first free", kFree, {2}, kSuccess, {0, 1, 3, 5, 7}, 5, 2},
                {"listed twice", kFree, {5, 5}, kSuccess, {0, 1, 2, 3, 7}, 5, 5},
                {"an allocated one", kMark, {6, 7}, StatusCode::RM_RegionNumberInvalid, {0, 1, 2, 3, 5, 7}, 4, 6},
                {"beyond the count", kMark, {6, 10}, StatusCode::RM_RegionNumberInvalid, {0, 1, 2, 3, 5, 7}, 4, 6},
                {"free ones", kMark, {6, 9}, kSuccess, {0, 1, 2, 3, 5, 6, 7, 9}, 2, 6},
            };
            for (const Case& c : cases) {
                // The first free region is given as 6 although 4 is clear as well, so freeing 5
                // has a start above it to lower.
                setBitmap(map, {0, 1, 2, 3, 5, 7}, 4, 6, 4);
                const auto count = static_cast<UINT16>(c.list.size());
                EXPECT_EQ(committed([&](IOTracker& iot) {
                              return c.op == kFree ? rm()->FreeRegions(kFirstDisk, count, c.list.data(), iot)
                                                   : rm()->SetAsAllocated(0, count, c.list.data(), iot);
                          }).value,
                          c.status)
                    << c.what;
                EXPECT_EQ(allocatedRegions(map), c.allocatedAfter) << c.what;
                EXPECT_EQ(map.header->freeRegions, c.freeAfter) << c.what;
                EXPECT_EQ(map.header->firstFreeRegion, c.firstFreeAfter) << c.what;
                EXPECT_EQ(map.header->firstFreeMDRegion, 4U) << c.what << ": freeing never moves it";
            }
        },
        kTenRegions);
}

TEST(RegionAllocation, QueriesAndTheBadRegionCount)
{
    onStack(
        [](regionstack::RegionStack&) {
            LogicalDiskMap& map = loaded(0);
            // Regions 2 to 6, 8 and 9 are clear, which agrees with the count of 7.
            setBitmap(map, {0, 1, 7}, 7, 2);
            IOTracker lookup(IOTracker::READ);
            bool allocated = false;
            EXPECT_EQ(rm()->IsAllocated(0, 0, allocated, lookup).value, kSuccess);
            EXPECT_TRUE(allocated);
            EXPECT_EQ(rm()->IsAllocated(0, 2, allocated, lookup).value, kSuccess);
            EXPECT_FALSE(allocated);
            // Region 10 is the first number out of range on a ten-region disk. The next check
            // names a disk that this stack doesn't have.
            EXPECT_EQ(rm()->IsAllocated(0, 10, allocated, lookup).value, StatusCode::RM_RegionNumberInvalid);
            EXPECT_EQ(rm()->IsAllocated(7, 1, allocated, lookup).value, StatusCode::DiskNotPresent);

            // Starting from 0 shows that a decrement stops there instead of wrapping round to a
            // huge count.
            map.header->unavailRegions.Set(0);
            const UINT32 generation = map.header->generation.Get();
            EXPECT_EQ(committed([](IOTracker& iot) { return rm()->DecrementBadRegionCount(0, iot); }).value, kSuccess);
            EXPECT_EQ(map.header->unavailRegions.Get(), 0U) << "stays at 0";
            EXPECT_EQ(map.header->generation.Get(), generation + 1) << "and the header is written all the same";
            // Two increments and one decrement from the 0 left above give 1.
            EXPECT_EQ(committed([](IOTracker& iot) { return rm()->IncrementBadRegionCount(0, iot); }).value, kSuccess);
            EXPECT_EQ(committed([](IOTracker& iot) { return rm()->IncrementBadRegionCount(0, iot); }).value, kSuccess);
            EXPECT_EQ(committed([](IOTracker& iot) { return rm()->DecrementBadRegionCount(0, iot); }).value, kSuccess);
            EXPECT_EQ(map.header->unavailRegions.Get(), 1U);
            EXPECT_EQ(committed([](IOTracker& iot) { return rm()->IncrementBadRegionCount(7, iot); }).value,
                      StatusCode::DiskNotPresent);

            // Without write mode nothing changes.
            rm()->SetReadWriteMode(false);
            UINT32 out[1] = {};
            // Region 2 is clear and region 7 is allocated, so allocating, marking and freeing
            // would all be valid requests in write mode. The mode is then the only ground for
            // refusing them.
            const UINT32 region = 2;
            EXPECT_EQ(
                committed([&](IOTracker& iot) { return rm()->AllocateRegions(kFirstDisk, 1, out, false, iot); }).value,
                StatusCode::ReadOnlyMode);
            EXPECT_EQ(committed([&](IOTracker& iot) { return rm()->SetAsAllocated(0, 1, &region, iot); }).value,
                      StatusCode::ReadOnlyMode);
            const UINT32 used = 7;
            EXPECT_EQ(committed([&](IOTracker& iot) { return rm()->FreeRegions(kFirstDisk, 1, &used, iot); }).value,
                      StatusCode::ReadOnlyMode);
            rm()->SetReadWriteMode(true);
            EXPECT_EQ(allocatedRegions(map), (std::vector<UINT32>{0, 1, 7}));
            EXPECT_EQ(map.header->freeRegions, 7U);
        },
        kTenRegions);
}

// The disk pack manager answers the metadata write as if the disk had gone.
void failMetadataWrites(bool on)
{
    // Arrays rather than literals, because the injection call takes its words as char* and a
    // string literal can't be passed as one in C++.
    char word[] = "enable";
    char off[] = "disable";
    char point[] = "writeThroughCache.DNP";
    char* words[] = {on ? word : off, point};
    std::ostringstream ignored;
    ErrorInjection& points = DiskPackManager::GetInstance()->GetErrorInjection();
    // A failed ASSERT returns only from this helper, not from the test, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE to stop there too.
    ASSERT_EQ(points.enableAPIInjectionPoint("dpm", 2, words, ignored).value, kSuccess);
}

TEST(RegionAllocation, AMetadataWriteThatFindsTheDiskGoneGivesTheRegionsBack)
{
    onStack([](regionstack::RegionStack& stack) {
        LogicalDiskMap& map = loaded(1);
        const std::vector<UINT32> before = allocatedRegions(map);
        const UINT32 freeBefore = map.header->freeRegions;
        const UINT32 firstFreeBefore = map.header->firstFreeRegion;
        // Only the difference matters, since the count may already include errors reported
        // earlier.
        const UINT32 errorsBefore = ErrorPolicy::GetInstance()->blockErrorCount();
        ASSERT_NO_FATAL_FAILURE(failMetadataWrites(true));
        std::vector<UINT32> out(2, 0xDEAD);
        const UINT16 ld = 1;
        EXPECT_EQ(committed([&](IOTracker& iot) { return rm()->AllocateRegions(ld, 2, out.data(), false, iot); }).value,
                  StatusCode::DiskNotPresent);
        // Switched off before the first check that could end the test early, so the injected
        // failure doesn't outlast the call it is meant for.
        ASSERT_NO_FATAL_FAILURE(failMetadataWrites(false));
        // The regions were chosen before the write failed, so both the caller's list and the
        // bitmap have to be undone. The numbers are replaced by 0 so that the caller can't go on
        // to use regions it doesn't own.
        EXPECT_EQ(out, (std::vector<UINT32>{0, 0}));
        EXPECT_EQ(allocatedRegions(map), before);
        EXPECT_EQ(map.header->freeRegions, freeBefore);
        EXPECT_EQ(map.header->firstFreeRegion, firstFreeBefore);
        // The error policy hears of the lost disk, reported as a power cycle.
        ASSERT_EQ(ErrorPolicy::GetInstance()->blockErrorCount(), errorsBefore + 1);
        // Read only once the count is known to have risen by one; otherwise this could be an older
        // report.
        const ErrorPolicy::BlockErrorReport report = ErrorPolicy::GetInstance()->lastBlockError();
        EXPECT_EQ(report.kind, ErrorPolicy::SLOT_POWER_CYCLED);
        EXPECT_EQ(report.status.value, StatusCode::DiskNotPresent);
        EXPECT_EQ(report.slot, stack.slotOf(1));
    });
}

TEST(RegionAllocation, LoadReconcilesTheBitmapWithTheDiskPackAreas)
{
    onStack(
        [](regionstack::RegionStack&) {
            const LogicalDiskMap& map = loaded(0);
            const UINT32 bytes = map.header->bitmapSize.Get();
            // The header keeps the region size in sectors, while FindFirstFreeRegion takes bytes,
            // hence the factor of 512.
            const UINT32 regionBytes = map.header->regionSize.Get() * 512;
            // The areas of a ten-region disk lie in regions 0, 4 and 9.
            struct Case {
                const char* what;
                std::initializer_list<UINT32> allocated;
                std::vector<UINT32> allocatedAfter;
                // With 1 and 2 allocated, the areas add 0, 4 and 9. That leaves 3, 5, 6, 7 and 8,
                // so the first free region is 3 and the count 5. On a full disk the result is 10,
                // one past the last region, with a count of 0.
                UINT32 firstFree;
                UINT32 freeCount;
            } const cases[] = {
                {"areas allocated", {0, 2, 4, 9}, {0, 2, 4, 9}, 1, 6},
                {"areas free", {1, 2}, {0, 1, 2, 4, 9}, 3, 5},
                {"nothing free", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10, 0},
            };
            for (const Case& c : cases) {
                // A fresh image for each case, so the loaded disk's own bitmap isn't touched by
                // the reconciliation.
                rMMDHeaderImage image = NewRMMDImage(bytes);
                ASSERT_TRUE(image);
                rABitmap& bitmap = *image->bitmap;
                // The call is given no region count of its own, so the bitmap has to carry it.
                bitmap.physicalRegions.Set(10);
                for (UINT32 r : c.allocated) {
                    bitmap.Set(r);
                }
                UINT32 firstFree = 0;
                UINT32 freeCount = 0;
                EXPECT_EQ(rm()->FindFirstFreeRegion(regionBytes, 8, 0, &bitmap, firstFree, freeCount).value, kSuccess)
                    << c.what;
                std::vector<UINT32> after;
                for (UINT32 r = 0; r < 10; ++r) {
                    if (bitmap.IsSet(r)) {
                        after.push_back(r);
                    }
                }
                EXPECT_EQ(after, c.allocatedAfter) << c.what;
                EXPECT_EQ(firstFree, c.firstFree) << c.what;
                EXPECT_EQ(freeCount, c.freeCount) << c.what;
            }
            rMMDHeaderImage image = NewRMMDImage(bytes);
            UINT32 firstFree = 0;
            UINT32 freeCount = 0;
            EXPECT_EQ(rm()->FindFirstFreeRegion(regionBytes, 8, 7, image->bitmap, firstFree, freeCount).value,
                      StatusCode::RM_NoDPMMetaData)
                << "a disk the disk pack manager has no areas on";
        },
        kTenRegions);
}

TEST(RegionAllocation, MetadataCopyMovesForwardAroundTheAreaBesideIt)
{
    onStack([](regionstack::RegionStack&) {
        LogicalDiskMap& map = loaded(1);
        DiskPackManager* dpm = DiskPackManager::GetInstance();
        IOTracker lookup(IOTracker::READ);
        UINT32 areaStart = 0;
        UINT32 areaSectors = 0;
        ASSERT_EQ(dpm->getDPMMetaDataLBA(1, 1, areaStart, areaSectors, lookup).value, kSuccess);
        ASSERT_EQ(areaSectors, 128U);
        // The division rounds down to the start of the region that holds the area. Adding only the
        // data sectors leaves the padding out, so a copy may not run into it.
        const UINT64 dataEnd = areaStart / stride(map) * stride(map) + map.header->regionSize.Get();
        // One copy is 14 sectors here, written as two 4 KiB units.
        ASSERT_EQ(map.header->bitmapSize.Get() / 512 + 1, 14U);
        // A move goes 1024 sectors forward and the copy takes 16, so from here it ends one sector
        // short of dataEnd. Starting one sector later it would end exactly at dataEnd, and that is
        // already refused.
        const UINT32 lastFit = UINT32(dataEnd - 1024 - 16 - 1);
        struct Case {
            const char* what;
            // From 1000 sectors before the area, a plain step of 1024 would land 24 sectors inside
            // it. The copy goes 1024 past the area's end instead: 1000 + 128 + 1024 = 2152 sectors
            // on.
            UINT32 copy1;
            StatusCode::Code status;
            UINT32 after;
        } const cases[] = {
            {"around the area", areaStart - 1000, kSuccess, areaStart - 1000 + 2152},
            {"last place that fits", lastFit, kSuccess, lastFit + 1024},
            {"no room left", lastFit + 1, StatusCode::OutOfSpace, lastFit + 1},
        };
        for (const Case& c : cases) {
            map.mdLBA1 = c.copy1;
            IOTracker record(IOTracker::WRITE);
            // The position is kept twice, in the map and in the disk pack manager's record. Both
            // must hold the case's value before the move, or the comparison after it would mean
            // nothing.
            ASSERT_EQ(dpm->updateRMLBA(record, 1, map.mdLBA0, c.copy1).value, kSuccess);
            ASSERT_EQ(record.commit().value, kSuccess);
            StatusCode status = StatusCode::Success;
            {
                // The map lock is held exclusively for the move, and the inner block releases it
                // before the checks.
                ExtendingLockObject::ExclusiveLockInstance hold(&rm()->GetMapLock());
                status = rm()->RelocateMetaData(1, 1, &map);
            }
            EXPECT_EQ(status.value, c.status) << c.what;
            EXPECT_EQ(map.mdLBA1, c.after) << c.what;
            UINT32 lba0 = 0;
            UINT32 lba1 = 0;
            ASSERT_EQ(dpm->getRMLBA(1, lba0, lba1, lookup).value, kSuccess);
            EXPECT_EQ(lba1, c.after) << c.what << ": the disk's record agrees";
        }
        // An error in a copy that has no room left expunges the disk.
        EXPECT_FALSE(dpm->expungeRequested(1));
        // Depends on the last case above having left mdLBA1 where no further move fits. With room
        // ahead, this would not be the no-room case.
        rm()->outOfBandError(1, 0, map.mdLBA1, ErrorPolicy::HARD_WRITE, StatusCode::DM_MediaError);
        const char* reason = nullptr;
        EXPECT_TRUE(dpm->expungeRequested(1, &reason));
        EXPECT_STREQ(reason, "RM ALL MD LOCS BAD");
    });
}

TEST(RegionAllocation, ConsoleCommandsAllocateInChunksAndListRegions)
{
    onStack([](regionstack::RegionStack&) {
        LogicalDiskMap& map = loaded(1);
        // Fifty free regions, 100 to 149.
        rABitmap& bitmap = *map.header->bitmap;
        // Bits outside 100 to 149 are all set, whatever the disk held before, so exactly fifty
        // regions can be given and the count below agrees with the bits.
        for (UINT32 r = 0; r < bitmap.physicalRegions.Get(); ++r) {
            if (r < 100 || r >= 150) {
                bitmap.Set(r);
            } else {
                bitmap.Clear(r);
            }
        }
        map.header->freeRegions = 50;
        map.header->firstFreeRegion = 100;
        std::ostringstream reset;
        // Called with the last flag set to drop earlier timings, so that the three samples checked
        // below come from this command alone.
        rm()->PerfInfo(reset, true, true);
        const consoletest::Run allocation = consoletest::run({"allocregions", "1", "100"});
        EXPECT_EQ(allocation.result, 0) << allocation.output;
        EXPECT_NE(allocation.output.find("Request to allocate 100 regions on logical disk 1\n"
                                         "Reducing allocation to maximum available of 50\n"),
                  std::string::npos)
            << allocation.output;
        EXPECT_NE(allocation.output.find("Allocated 50 regions. There are 0 free regions remaining."),
                  std::string::npos)
            << allocation.output;
        std::ostringstream perf;
        rm()->PerfInfo(perf, true, false);
        // There is one sample for each allocation call, so the number shows how the command split
        // the 50 regions: 24 + 24 + 2.
        EXPECT_NE(perf.str().find("Region allocation timings:\n Samples=       3"), std::string::npos)
            << "chunks of 24, 24 and 2\n"
            << perf.str();
        EXPECT_EQ(map.header->freeRegions, 0U);

        // These cases run after the allocation above and rely on it: 149 is listed as allocated,
        // and the request for 0x2, read as hexadecimal 2, is cut to 0 because nothing is left.
        // That still counts as success, whereas asking for 0 is an error.
        struct Case {
            std::vector<std::string> words;
            int result;
            std::string output;
        } const cases[] = {
            {{"listRegionStatus", "1", "149", "148"}, 0, "Region 1:149 is allocated.\n"},
            {{"listRegionStatus", "1", "0", "1"}, 0, "Region 1:0 is allocated.\nRegion 1:1 is allocated.\n"},
            {{"listRegionStatus", "1"},
             -1,
             "listRegionStatusCommand called with invalid parameters ...\n"
             "valid syntax: ixo listRegionStatus <logicalDisk> <region> [<to-region>]\n"},
            {{"allocregions", "1"}, -1, "allocregions <logical disk> <count>\n"},
            {{"allocregions", "1", "0"}, -1, "You must specify more than zero regions to allocate\n"},
            {{"allocregions", "1", "0x2"},
             0,
             "Request to allocate 2 regions on logical disk 1\n"
             "Reducing allocation to maximum available of 0\n"
             "Allocated 0 regions. There are 0 free regions remaining.\n"},
        };
        for (const Case& c : cases) {
            const consoletest::Run run = consoletest::run(c.words);
            EXPECT_EQ(run.result, c.result) << c.words[0] << " " << c.words[1];
            // Looks for the expected text anywhere in the output, so extra lines around it would
            // not fail a case.
            EXPECT_NE(consoletest::body(run.output).find(c.output), std::string::npos) << run.output;
        }
    });
}

} // namespace
