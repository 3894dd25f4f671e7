// The zone manager's data path over zones kept in memory.
#include <gtest/gtest.h>

#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

class ZoneManagerData : public databuffertest::PoolsFixture {
protected:
    static StatusCode::Code write(unsigned long zone, unsigned long offset, std::vector<UINT8> bytes)
    {
        DataWindow window(bytes.size(), 0, bytes.size());
        DataBuffer source{static_cast<UINT32>(bytes.size()), bytes.data()};
        (void)window.Write(source);
        IOTracker iot(IOTracker::WRITE);
        return ZoneManager::GetInstance()->WriteData(zone, offset, window, iot, ZoneManager::ZMIOMetadata).value;
    }
    static std::vector<UINT8> read(unsigned long zone, unsigned long offset, unsigned long length,
                                   StatusCode::Code expected = StatusCode::Success)
    {
        std::vector<UINT8> bytes(length, 0xEE);
        DataWindow window(length, 0, length);
        DataBuffer buffer{static_cast<UINT32>(length), bytes.data()};
        (void)window.Write(buffer);
        IOTracker iot(IOTracker::READ);
        EXPECT_EQ(ZoneManager::GetInstance()->ReadData(zone, offset, window, iot, ZoneManager::ZMIOMetadata).value,
                  expected);
        (void)window.Read(buffer);
        return bytes;
    }
};

TEST_F(ZoneManagerData, BlocksNeverWrittenReadAsZeros)
{
    EXPECT_EQ(read(77, 12345, 9000), std::vector<UINT8>(9000, 0));
}

TEST_F(ZoneManagerData, AWriteAcrossBlocksReadsBackAndLeavesItsNeighboursZero)
{
    std::vector<UINT8> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<UINT8>(i * 7 + 1);
    }
    ASSERT_EQ(write(78, 4000, bytes), StatusCode::Success);
    std::vector<UINT8> around = read(78, 3990, 5020);
    EXPECT_EQ(std::vector<UINT8>(around.begin(), around.begin() + 10), std::vector<UINT8>(10, 0));
    EXPECT_EQ(std::vector<UINT8>(around.begin() + 10, around.begin() + 5010), bytes);
    EXPECT_EQ(std::vector<UINT8>(around.begin() + 5010, around.end()), std::vector<UINT8>(10, 0));
    // Another zone holds its own data.
    EXPECT_EQ(read(79, 4000, 16), std::vector<UINT8>(16, 0));
}

TEST_F(ZoneManagerData, ARangePastTheZoneEndMovesNothing)
{
    SystemDrivePackInfo.SetZoneSize(8192);
    EXPECT_EQ(write(80, 8000, std::vector<UINT8>(192, 1)), StatusCode::Success);
    EXPECT_EQ(write(80, 8000, std::vector<UINT8>(193, 2)), StatusCode::ZoneOverflow);
    std::vector<UINT8> last = read(80, 8000, 193, StatusCode::ZoneOverflow);
    EXPECT_EQ(last, std::vector<UINT8>(193, 0xEE));
    SystemDrivePackInfo.ClearZoneSize();
    EXPECT_EQ(read(80, 8000, 193), [] {
        std::vector<UINT8> expected(192, 1);
        expected.push_back(0);
        return expected;
    }());
}

} // namespace
