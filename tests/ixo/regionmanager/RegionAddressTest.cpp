// The region manager's address arithmetic, which needs no disk: region and
// byte offset to disk LBA, and disk LBA back to region and sector offset.
#include <gtest/gtest.h>

#include "ixo/regionmanager/RegionManager.h"

namespace {

constexpr UINT32 kRegionSectors = 0x15540;
constexpr UINT32 kPadding = 8;
constexpr UINT32 kStride = kRegionSectors + kPadding;

// A loaded disk's image with the geometry the arithmetic reads.
LogicalDiskMap geometry(UINT32 regionSectors, UINT8 padding)
{
    LogicalDiskMap map;
    map.header = NewRMMDImage(0);
    map.header->regionSize.Set(regionSectors);
    map.header->regionPadding = padding;
    return map;
}

TEST(RegionAddress, RegionAndOffsetMapToTheSectorHoldingTheByte)
{
    const LogicalDiskMap map = geometry(kRegionSectors, kPadding);
    struct Case {
        UINT32 region;
        UINT32 offset;
        UINT64 lba;
    } const cases[] = {
        {1, 0, 0x15548},
        {1, 511, 0x15548},
        {1, 512, 0x15549},
        {0, 0, 0},
        // The stride times a region number above 2^32 / stride needs 64 bits.
        {0x10000, 1024, UINT64(0x10000) * kStride + 2},
        {0xFFFFFFFF, 0, UINT64(0xFFFFFFFF) * kStride},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegionManager::calcOnDiskLBA(&map, c.region, c.offset), c.lba)
            << "region " << c.region << " offset " << c.offset;
    }
}

TEST(RegionAddress, LbaMapsBackToRegionAndSectorOffsetWithinTheCapacity)
{
    constexpr UINT32 kBytes = kRegionSectors * 512;
    constexpr UINT64 kCapacity = 100 * UINT64(kStride);
    struct Case {
        UINT64 capacity;
        UINT64 lba;
        UINT32 regionSizeBytes;
        StatusCode::Code status;
        UINT32 region;
        UINT32 sectorOffset;
    } const cases[] = {
        {kCapacity, kCapacity - 1, kBytes, StatusCode::Success, 99, kStride - 1},
        {kCapacity, kCapacity, kBytes, StatusCode::RM_BadOffset, 0, 0},
        // In the padding after region 3: region 3, offset past its data.
        {kCapacity, 3 * UINT64(kStride) + kRegionSectors + 2, kBytes, StatusCode::Success, 3, kRegionSectors + 2},
        {kCapacity, 5 * UINT64(kStride), kBytes, StatusCode::Success, 5, 0},
        // A capacity of 0 refuses nothing.
        {0, UINT64(1) << 40, kBytes, StatusCode::Success, UINT32((UINT64(1) << 40) / kStride),
         UINT32((UINT64(1) << 40) % kStride)},
        {kCapacity, 0, 0, StatusCode::RM_BadOffset, 0, 0},
    };
    for (const Case& c : cases) {
        UINT32 region = 0;
        UINT32 sectorOffset = 0;
        const StatusCode status =
            RegionManager::MapLBAToRegion(c.regionSizeBytes, kPadding, c.capacity, c.lba, region, sectorOffset);
        EXPECT_EQ(status.value, c.status) << "lba " << c.lba;
        if (c.status == StatusCode::Success) {
            EXPECT_EQ(region, c.region) << "lba " << c.lba;
            EXPECT_EQ(sectorOffset, c.sectorOffset) << "lba " << c.lba;
        }
    }
}

} // namespace
