// The destructive qualification of a new disk on real simulated disks: the
// area is as it was after the test, a disk whose first read fails is not
// written, and a disk that has gone stays DiskNotPresent; the seek test's
// answer on a disk and on an empty slot; a write stress on a disk without
// free space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "ixo/diskmanager/DiskManager.h"
#include "ixo/diskpack/DiskPackManager.h"
#include "ixo/diskpack/DiskPackRegions.h"
#include "ixo/foundation/EventManager.h"
#include "platform/vx/tickLib.h"
#include "tests/support/Eventually.h"
#include "tests/support/RegionStack.h"
#include "tests/support/RegionStackChild.h"
#include "tests/support/ThreadRunner.h"

namespace {

using childtest::passesInChild;
using regionstack::RegionStack;
using regionstack::startOnProcessThread;

constexpr UINT64 kSmallDisk = 1ull << 24;
constexpr UINT64 kLba = 4096 + 24; // not on a 64 KiB boundary
constexpr size_t kPatternBytes = 65536;

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

std::vector<UINT8> pattern()
{
    std::vector<UINT8> bytes(kPatternBytes);
    for (UINT32 i = 0; i < kPatternBytes / 4; ++i) {
        memcpy(&bytes[i * 4], &i, 4); // the target is little-endian like the host
    }
    return bytes;
}

StatusCode qualifyOnProcessThread(UINT16 slot, UINT64 lba)
{
    StatusCode status = StatusCode::InternalError;
    threadtest::runOnThread("tQualify", 100, [&] { status = pack().qualifyDiskDestructive(slot, lba); });
    return status;
}

// Passing needs the pattern read back; what the area held is then back on
// the image, not only in the drive's cache.
TEST(DiskQualification, APassedTestLeavesTheAreaAsItWas)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        std::vector<UINT8> held = pattern();
        std::reverse(held.begin(), held.end());
        stack.disks().writeImage(1, kLba * 512, held);
        EXPECT_EQ(qualifyOnProcessThread(1, kLba).value, StatusCode::Success);
        EXPECT_EQ(stack.disks().cachedBytes(1), 0u);
        EXPECT_EQ(stack.disks().imageBytes(1, kLba * 512, kPatternBytes), held);
    });
}

TEST(DiskQualification, ADiskWhoseFirstReadFailsIsNotWritten)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        stack.disks().mediaError(1, kLba + 100, kLba + 100);
        EXPECT_EQ(qualifyOnProcessThread(1, kLba).value, StatusCode::ReadError);
        stack.disks().clearMediaErrors(1);
        threadtest::runOnThread("tFlush", 100, [&] { stack.flush(); });
        EXPECT_EQ(stack.disks().imageBytes(1, kLba * 512, kPatternBytes), std::vector<UINT8>(kPatternBytes, 0));
    });
}

TEST(DiskQualification, APulledDiskIsNotPresentAndHasNoSeekTime)
{
    RegionStack stack({{0, kSmallDisk, false}, {1, kSmallDisk, false}});
    passesInChild([&] {
        startOnProcessThread(stack);
        UINT64 seek = 0;
        threadtest::runOnThread("tSeek", 100, [&] { seek = pack().perfTestDisk(1); });
        EXPECT_NE(seek, ~UINT64{0}) << "a present disk is timed";
        stack.disks().pull(1);
        EXPECT_TRUE(EventManager::GetInstance()->NewEvent(DISK_HOTPLUG_EVENT, false, (2ul << 16) | 1));
        ASSERT_TRUE(testwait::eventually([] { return !DiskManager::GetInstance()->DriveIsPresent(1); }));
        EXPECT_EQ(qualifyOnProcessThread(1, kLba).value, StatusCode::DiskNotPresent);
        threadtest::runOnThread("tSeek", 100, [&] { seek = pack().perfTestDisk(1); });
        EXPECT_EQ(seek, ~UINT64{0});
    });
}

// A run time the command cannot time is refused before any disk is
// touched: one whose seconds overflow their word (71582789 minutes would
// run 44 seconds), one whose serial pause overflows the tick count of a
// delay (596524 minutes at 60 ticks a second), and no number at all.
TEST(DiskStress, ARunTimeThatCannotBeTimedIsRefused)
{
    for (const char* minutes : {"71582789", "596524", "-1", "ten"}) {
        SCOPED_TRACE(minutes);
        std::ostringstream out;
        char* argv[] = {const_cast<char*>("stressDisks"), const_cast<char*>(minutes), const_cast<char*>("serial"),
                        const_cast<char*>("8"), const_cast<char*>("100")};
        EXPECT_EQ(DiskPackManager::stressDisksCommandHandler(5, argv, out), -1);
        EXPECT_EQ(out.str().rfind("Syntax: stressDisks <duration in minutes>", 0), 0u) << out.str();
    }
}

// Every region allocated; the rest is the unit's own region layer.
class FullRegions : public DiskPackRegions {
public:
    explicit FullRegions(DiskPackRegions& real) : mReal(real) {}
    StatusCode CreateDisk(UINT16 ld, UINT32& a, UINT32& b, UINT32 size, bool& fast) override
    {
        return mReal.CreateDisk(ld, a, b, size, fast);
    }
    StatusCode LoadDisk(UINT16 ld) override { return mReal.LoadDisk(ld); }
    void ClearCachedRegions(UINT16 ld) override { mReal.ClearCachedRegions(ld); }
    StatusCode ReadThroughCache(void* buffer, unsigned long sectors, unsigned short slot, UINT64 lba,
                                IOTracker& iot) override
    {
        return mReal.ReadThroughCache(buffer, sectors, slot, lba, iot);
    }
    StatusCode WriteThroughCache(const void* buffer, unsigned long sectors, unsigned short slot, UINT64 lba,
                                 bool wholeBlock, IOTracker& iot) override
    {
        return mReal.WriteThroughCache(buffer, sectors, slot, lba, wholeBlock, iot);
    }
    StatusCode RegionOfLba(UINT16 ld, UINT64 lba, UINT32& region, IOTracker& iot) override
    {
        return mReal.RegionOfLba(ld, lba, region, iot);
    }
    StatusCode IsRegionAllocated(UINT16, UINT32, bool& allocated, IOTracker&) override
    {
        allocated = true;
        return StatusCode::Success;
    }

private:
    DiskPackRegions& mReal;
};

// Writes only, on a disk with no free region: the writes' draws end and
// the passes read, so the run ends on time with a rate and writes nothing.
TEST(DiskStress, WritesOnAFullDiskEndOnTimeAndWriteNothing)
{
    RegionStack stack({{0, kSmallDisk, false}});
    const std::string output = passesInChild([&] {
        vx::clockScaleSet(120); // the countdown and the minute's run pass in a second or so
        startOnProcessThread(stack);
        threadtest::runOnThread("tFlush", 100, [&] { stack.flush(); });
        FullRegions full(packRegions());
        Registered<DiskPackRegions>::Set(&full);
        int result = -2;
        std::ostringstream out;
        threadtest::runOnThread("tDebug", 100, [&] {
            char* argv[] = {const_cast<char*>("stressDisks"), const_cast<char*>("1"), const_cast<char*>("parallel"),
                            const_cast<char*>("8"),           const_cast<char*>("0"), const_cast<char*>("0")};
            result = DiskPackManager::stressDisksCommandHandler(6, argv, out);
        });
        EXPECT_EQ(result, 0) << out.str();
        EXPECT_NE(out.str().find("STARTING\n"), std::string::npos) << out.str();
        EXPECT_EQ(stack.disks().cachedBytes(0), 0u) << "nothing written since the flush";
    });
    EXPECT_NE(output.find("stressDisk completed at a rate of "), std::string::npos) << output;
    EXPECT_NE(output.find(" iops for disk 0"), std::string::npos) << output;
}

} // namespace
