// The pack identity record in memory: where the DIS ranges lie on a disk,
// the zone-table locations, the pack id's printed form and the records
// handed in, with no disk behind them.
#include "ixo/diskpack/DIS.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ixo/diskpack/DiskPackId.h"

namespace {

TEST(DisRanges, StartMiddleAndEndOfTheDisk)
{
    struct Case {
        UINT64 capacity;
        UINT32 first[3];
        UINT32 end[3];
    } const cases[] = {
        // The end range ends on a multiple of 8; its start is not moved.
        {1000003, {0, 26880 * 18, 1000003 - 128}, {128, 26880 * 18 + 128, 1000000}},
        {1000005, {0, 483840, 999877}, {128, 483968, 1000000}},
        {1ull << 24, {0, 26880 * 312, (1u << 24) - 128}, {128, 26880 * 312 + 128, 1u << 24}},
        // 2^32 sectors and more count as 0xFFFFFFFF; the end stays odd.
        {1ull << 32, {0, 0x7FFFCB00, 0xFFFFFFFF - 128}, {128, 0x7FFFCB00 + 128, 0xFFFFFFFF}},
        {1ull << 40, {0, 0x7FFFCB00, 0xFFFFFFFF - 128}, {128, 0x7FFFCB00 + 128, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        DIS::LogicalDiskContainer container;
        container.PlaceDisRanges(c.capacity);
        for (int range = 0; range < 3; ++range) {
            EXPECT_EQ(container.disLba[range], c.first[range]) << c.capacity << " range " << range;
            EXPECT_EQ(container.disLbaEnd[range], c.end[range]) << c.capacity << " range " << range;
        }
    }
}

TEST(DisZoneTableLocations, UnsetLocationsBadIndexesAndLdsNoPackHasAreRefused)
{
    DIS dis;
    UINT16 ld = 7;
    UINT32 rn = 7;
    EXPECT_EQ(dis.getZMInfo(1, ld, rn).value, StatusCode::RM_ZISInvalidRegion);
    EXPECT_EQ(ld, 0);
    EXPECT_EQ(rn, 0u);
    EXPECT_EQ(dis.setZMInfo(3, 1, 2).value, StatusCode::InternalError);
    EXPECT_EQ(dis.getZMInfo(3, ld, rn).value, StatusCode::InternalError);
    ASSERT_EQ(dis.setZMInfo(2, 5, 77).value, StatusCode::Success);
    EXPECT_EQ(dis.getZMInfo(2, ld, rn).value, StatusCode::Success);
    EXPECT_EQ(ld, 5);
    EXPECT_EQ(rn, 77u);
    dis.zisLocation(1) = {DIS::maxLogicalDisks, 77};
    EXPECT_EQ(dis.getZMInfo(1, ld, rn).value, StatusCode::RM_ZISInvalidRegion);
    EXPECT_EQ(ld, DIS::maxLogicalDisks);
    dis.Reset();
    EXPECT_EQ(dis.getZMInfo(2, ld, rn).value, StatusCode::RM_ZISInvalidRegion);
}

TEST(DisRecords, InstalledRecordsKeepTheirNumberAndSlot)
{
    DIS dis;
    DIS::LogicalDiskContainer record;
    record.ldNum = 3;
    record.slot = 4;
    record.rmLba[0] = 100;
    ASSERT_EQ(dis.installLogicalDisk(record).value, StatusCode::Success);
    EXPECT_EQ(dis.installLogicalDisk(record).value, StatusCode::InternalError);
    record.ldNum = DIS::maxLogicalDisks;
    EXPECT_EQ(dis.installLogicalDisk(record).value, StatusCode::InternalError);
    EXPECT_EQ(dis.logicalDiskBm(), 1u << 3);
    ASSERT_NE(dis.containerInSlot(4), nullptr);
    EXPECT_EQ(dis.containerInSlot(4)->rmLba[0], 100u);
    EXPECT_EQ(dis.containerInSlot(4)->logicalDiskBm, 1u << 3);
    // A removed disk stays a member of the pack, now without a record.
    EXPECT_EQ(dis.removeDiskInSlot(4).value, StatusCode::Success);
    EXPECT_EQ(dis.removeDiskInSlot(4).value, StatusCode::DiskNotPresent);
    EXPECT_EQ(dis.container(3), nullptr);
    EXPECT_EQ(dis.logicalDiskBm(), 1u << 3);
}

TEST(DiskPackIdText, HexadecimalWordsWithoutZeroFill)
{
    std::ostringstream out;
    out << DiskPackId(0x12, 0xAB) << " " << DiskPackId(0x1, 0x00000002) << " " << DiskPackId();
    EXPECT_EQ(out.str(), "0x12ab 0x12 0x00");
    EXPECT_EQ(DiskPackId::FromValue(0x123489ABCDEFull), DiskPackId(0x1234, 0x89ABCDEF));
}

} // namespace
