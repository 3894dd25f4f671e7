// Disk choice over a real pack: four 2 TB disks whose free-region counts
// are set apart by allocating regions on them.
#include "ixo/zonetable/DiskSelection.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/regionmanager/RegionManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"

namespace {

// The cases share no pack: each OnPack call builds its own stack and starts it inside the child,
// so regions taken by one case don't change the free counts of another.
class DiskSelectionTest : public ::testing::Test {
protected:
    // In a child: the pack loaded, then `taken[ld]` regions allocated on
    // each disk, so disk 2 has most free regions, then 3, 1, 0.
    void OnPack(const std::function<void()>& body, std::vector<UINT16> taken = {30, 10, 0, 5})
    {
        regionstack::RegionStack stack;
        childtest::passesInChild(
            [&] {
                threadtest::runOnThread("tDiskSelTest", 100, [&] {
                    ASSERT_NO_FATAL_FAILURE(stack.start());
                    // A fatal assertion in Take returns only from Take. Without this wrapper the
                    // body would go on with free counts that were never set apart.
                    ASSERT_NO_FATAL_FAILURE(Take(taken));
                    body();
                });
            },
            std::chrono::seconds(300));
    }

    static void Take(const std::vector<UINT16>& taken)
    {
        IOTracker iot(IOTracker::WRITE);
        for (UINT16 ld = 0; ld < taken.size(); ++ld) {
            std::vector<UINT32> regions(taken[ld]);
            // A disk with a count of 0, such as disk 2 by default, gets no allocation call, as an
            // empty vector has no buffer to pass.
            if (!regions.empty()) {
                ASSERT_EQ(
                    RegionManager::GetInstance()->AllocateRegions(ld, taken[ld], regions.data(), false, iot).value,
                    StatusCode::Success);
            }
        }
        ASSERT_EQ(iot.commit().value, StatusCode::Success);
    }

    // EXPECT is used because ASSERT can't return from a function with a result. If the query fails
    // without setting the count, the caller sees 0.
    static UINT32 FreeOn(UINT16 ld)
    {
        IOTracker iot(IOTracker::READ);
        UINT32 count = 0;
        EXPECT_EQ(RegionManager::GetInstance()->GetFreeRegionCount(ld, count, iot).value, StatusCode::Success);
        return count;
    }

    // No disk of the four has this number, so finding it in the answer afterwards shows that
    // nothing was written there.
    static constexpr UINT16 kUntouched = 99;
};

TEST_F(DiskSelectionTest, TheDiskWithMostFreeRegionsIsChosenAvoidingOrExcludingOthers)
{
    OnPack([] {
        IOTracker iot(IOTracker::READ);
        UINT16 ld = kUntouched;
        ASSERT_EQ(SelectDisk(ld, 1, iot).value, StatusCode::Success);
        EXPECT_EQ(ld, 2u);
        // Avoiding 2 and 3 leaves disk 1 with 10 regions taken against disk 0 with 30, so 1 wins.
        ASSERT_EQ(SelectDiskWithPreference(ld, 2, 3, false, 1, iot).value, StatusCode::Success);
        EXPECT_EQ(ld, 1u);
        const UINT16 excluded[] = {2, 1};
        ASSERT_EQ(SelectDiskWithExclusionList(ld, 2, excluded, 1, iot).value, StatusCode::Success);
        EXPECT_EQ(ld, 3u);
    });
}

TEST_F(DiskSelectionTest, NoQualifyingDiskIsOutOfSpaceAndLeavesTheAnswerAlone)
{
    OnPack([] {
        IOTracker iot(IOTracker::READ);
        const UINT32 most = FreeOn(2);
        ASSERT_GT(most, 0u);
        // Keeps most + 1 within 16 bits; from 0xFFFF the cast would wrap to a request for 0
        // regions.
        ASSERT_LT(most, 0xFFFFu);
        UINT16 ld = kUntouched;
        EXPECT_EQ(SelectDisk(ld, static_cast<UINT16>(most + 1), iot).value, StatusCode::OutOfSpace);
        const UINT16 all[] = {0, 1, 2, 3};
        EXPECT_EQ(SelectDiskWithExclusionList(ld, 4, all, 1, iot).value, StatusCode::OutOfSpace);
        // Only the two avoided disks have this many free: refused without
        // fall back; with it the first avoided one, though it has fewer.
        const UINT16 enough = static_cast<UINT16>(FreeOn(3));
        EXPECT_EQ(SelectDiskWithPreference(ld, 3, 2, false, enough, iot).value, StatusCode::OutOfSpace);
        // One check covers the three refusals above, since ld is not reset between them.
        EXPECT_EQ(ld, kUntouched);
        ASSERT_EQ(SelectDiskWithPreference(ld, 3, 2, true, enough, iot).value, StatusCode::Success);
        EXPECT_EQ(ld, 3u);
        // The success above left 3 in ld, which would hide whether the next refusal writes it.
        ld = kUntouched;
        // Falling back doesn't waive the count: even disk 2 is one region short.
        EXPECT_EQ(SelectDiskWithPreference(ld, 3, 2, true, static_cast<UINT16>(most + 1), iot).value,
                  StatusCode::OutOfSpace);
        EXPECT_EQ(ld, kUntouched);
    });
}

TEST_F(DiskSelectionTest, EqualCountsGoToEitherDiskOrTheFirstInListOrder)
{
    // Disks 1 and 3 lose no regions and tie for most free, while 0 and 2 lose 30 and 20.
    OnPack(
        [] {
            IOTracker iot(IOTracker::READ);
            std::vector<bool> chosen(4, false);
            // If both tied disks are equally likely, 64 draws miss one of them with a chance of
            // only 2 in 2^64.
            for (int i = 0; i < 64; ++i) {
                UINT16 ld = kUntouched;
                ASSERT_EQ(SelectDisk(ld, 1, iot).value, StatusCode::Success);
                // ld indexes chosen next, so a number outside the pack must stop the test here.
                ASSERT_LT(ld, 4u);
                chosen[ld] = true;
            }
            EXPECT_TRUE(chosen[1] && chosen[3]) << "ties are broken at random";
            EXPECT_FALSE(chosen[0] || chosen[2]);
            UINT16 ld = kUntouched;
            // The list names no disk of the pack, so all four stay candidates and the tie of 1 and
            // 3 decides.
            const UINT16 none[] = {kUntouched};
            ASSERT_EQ(SelectDiskWithExclusionList(ld, 1, none, 1, iot).value, StatusCode::Success);
            EXPECT_EQ(ld, 1u);
        },
        {30, 0, 20, 0});
}

} // namespace
