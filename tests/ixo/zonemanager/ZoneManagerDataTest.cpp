// The zone manager's data path on a real zone 0, laid out over the region
// stack's disks: metadata written in whole sectors across blocks and
// mirrored regions reads back with its neighbours untouched, and a range
// past the zone's end moves nothing.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/RegionStack.h"
#include "tests/support/ThreadRunner.h"

namespace {

using regionstack::RegionStack;
using regionstack::Stages;

void onProcessThread(const std::function<void()>& body) { threadtest::runOnThread("tZoneDataTest", 100, body); }

// The stack's start takes range locks, which need a thread of the process.
void startStack(RegionStack& stack)
{
    onProcessThread([&] { stack.start(); });
}

// The stack started with a new pack on it and its metadata zones 0 and 1 laid out.
void loadNewPack(RegionStack& stack)
{
    startStack(stack);
    SystemManager::GetInstance()->setClearDiskRequested(true);
    onProcessThread([] {
        ASSERT_EQ(ZoneManager::GetInstance()->Initialize().value, StatusCode::Success);
        ASSERT_EQ(ZoneManager::GetInstance()->LoadDiskPack().value, StatusCode::Success);
    });
}

StatusCode::Code write(unsigned long offset, std::vector<UINT8> bytes)
{
    StatusCode::Code status = StatusCode::InternalError;
    onProcessThread([&] {
        DataWindow window(bytes.size(), 0, bytes.size());
        DataBuffer source{static_cast<UINT32>(bytes.size()), bytes.data()};
        EXPECT_EQ(window.Write(source).value, StatusCode::Success);
        IOTracker iot(IOTracker::WRITE);
        status = ZoneManager::GetInstance()->WriteData(0, offset, window, iot, ZoneManager::ZMIOMetadata).value;
        EXPECT_EQ(iot.commit().value, StatusCode::Success);
    });
    return status;
}

std::vector<UINT8> read(unsigned long offset, unsigned long length, StatusCode::Code expected = StatusCode::Success)
{
    std::vector<UINT8> bytes(length, 0xEE);
    onProcessThread([&] {
        DataWindow window(length, 0, length);
        DataBuffer buffer{static_cast<UINT32>(length), bytes.data()};
        EXPECT_EQ(window.Write(buffer).value, StatusCode::Success);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(ZoneManager::GetInstance()->ReadData(0, offset, window, iot, ZoneManager::ZMIOMetadata).value,
                  expected);
        EXPECT_EQ(window.Read(buffer).value, StatusCode::Success);
    });
    return bytes;
}

std::vector<UINT8> pattern(size_t length)
{
    std::vector<UINT8> bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<UINT8>(i * 7 + 1);
    }
    return bytes;
}

TEST(ZoneManagerData, AWriteAcrossBlocksAndRegionsReadsBackAndLeavesItsNeighboursAlone)
{
    Stages stages;
    const std::vector<UINT8> bytes = pattern(137 * 512);
    stages.run(1, [&] {
        RegionStack stack;
        loadNewPack(stack);
        // Across the boundary between the zone's first two regions.
        const unsigned long at = SystemDrivePackInfo.mRegionSize - 60 * 512;
        ASSERT_EQ(write(at - 512, std::vector<UINT8>(512, 0x5A)), StatusCode::Success);
        ASSERT_EQ(write(at + bytes.size(), std::vector<UINT8>(512, 0xA5)), StatusCode::Success);
        ASSERT_EQ(write(at, bytes), StatusCode::Success);
        std::vector<UINT8> around = read(at - 512, bytes.size() + 1024);
        EXPECT_EQ(std::vector<UINT8>(around.begin(), around.begin() + 512), std::vector<UINT8>(512, 0x5A));
        EXPECT_TRUE(std::vector<UINT8>(around.begin() + 512, around.end() - 512) == bytes);
        EXPECT_EQ(std::vector<UINT8>(around.end() - 512, around.end()), std::vector<UINT8>(512, 0xA5));
    });
}

TEST(ZoneManagerData, ARangePastTheZoneEndMovesNothing)
{
    Stages stages;
    stages.run(1, [&] {
        RegionStack stack;
        loadNewPack(stack);
        const unsigned long end = SystemDrivePackInfo.mZoneSize;
        ASSERT_EQ(write(end - 1536, std::vector<UINT8>(1536, 1)), StatusCode::Success);
        EXPECT_EQ(write(end - 1536, std::vector<UINT8>(2048, 2)), StatusCode::ZoneOverflow);
        EXPECT_EQ(read(end - 1536, 2048, StatusCode::ZoneOverflow), std::vector<UINT8>(2048, 0xEE));
        EXPECT_EQ(read(end - 1536, 1536), std::vector<UINT8>(1536, 1));
    });
}

} // namespace
