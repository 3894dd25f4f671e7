// The set flush over a loaded pack on real disks, its clock sped up: a
// disk that fails once is retried, one that stays not present is
// power-cycled every 5 seconds and the flush gives up in the end.
#include <gtest/gtest.h>

#include <string>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::passesInChild;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

// A sector of the disks' free space.
constexpr UINT64 kUnusedLba = 1ull << 30;
// 60 board seconds pass in one host second.
constexpr double kClockScale = 60;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

size_t count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// The flush of logical disks 0 and 1 on a thread of the process, and what
// it printed.
std::string flushBoth(StatusCode::Code expected)
{
    return testconsole::consoleOf([&] {
        threadtest::runOnThread("tFlushTest", 100, [&] {
            IOTracker iot(IOTracker::READ);
            EXPECT_EQ(pack().flushSpecificDisks(0x3, iot).value, expected);
        });
    });
}

TEST(DiskPackFlush, ADiskThatFailsOnceIsRetriedWithOneWarningAndNoPowerCycle)
{
    RegionStack stack(regionstack::disksInSlots(2));
    passesInChild([&] {
        startOnProcessThread(stack);
        vx::clockScaleSet(kClockScale);
        // A disk with nothing written since its last flush is not flushed
        // again: a sector written back as it was makes slot 1's flush real.
        alignas(4096) static UINT8 sector[512];
        ASSERT_TRUE(DiskManager::GetInstance()->ReadData(1, sector, kUnusedLba, 1).ok());
        ASSERT_TRUE(DiskManager::GetInstance()->WriteData(1, sector, kUnusedLba, 1).ok());
        stack.disks().commandError(1, 0x04); // the next command on slot 1 is aborted
        const std::string out = flushBoth(StatusCode::Success);
        EXPECT_EQ(count(out, "Warning, failed to flush logical disk 1, status = "), 1u) << out;
        EXPECT_EQ(count(out, "power-cycling"), 0u) << out;
    });
}

// Slot 1 stays not ready for the disk manager while the pack keeps its
// disk: every attempt fails with DiskNotPresent until the flush gives up.
TEST(DiskPackFlush, ASlotThatStaysNotPresentIsPowerCycledEvery5SecondsUntilTheFlushGivesUp)
{
    RegionStack stack(regionstack::disksInSlots(2));
    passesInChild([&] {
        startOnProcessThread(stack);
        vx::clockScaleSet(kClockScale);
        DiskManager* disks = DiskManager::GetInstance();
        {
            ReentrantLockObject::LockInstance hold(&disks->GetLock());
            disks->setDriveReadyFlag(1, false);
        }
        const UINT64 start = vx::tick64Get();
        const std::string out = flushBoth(StatusCode::DiskNotPresent);
        const UINT64 ticks = vx::tick64Get() - start;
        const UINT64 limit = DiskPackManager::kFlushGiveUpSeconds * static_cast<UINT64>(vx::sysClkRateGet());
        EXPECT_GE(ticks, limit);
        const size_t cycles =
            count(out, "] flushSpecificDisks: power-cycling slot 1 because of persistent DiskNotPresent");
        // At most one in each 5 seconds, the first after 5 seconds.
        EXPECT_GE(cycles, 1u) << out;
        EXPECT_LE(cycles, ticks / (5 * static_cast<UINT64>(vx::sysClkRateGet()))) << out;
        EXPECT_GE(count(out, "Warning, failed to flush logical disk 1, status = StatusCode::DiskNotPresent"), 2u);
        EXPECT_NE(out.find("DPM::flushSpecificDisks: giving up after "), std::string::npos) << out;
    });
}

} // namespace
