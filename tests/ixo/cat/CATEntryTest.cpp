// The 7-byte CAT entry: where each field lies, what its setters leave
// alone, the tick its hash key stamps and its printed line.
#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "ixo/cat/CATEntry.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/foundation/Registration.h"
#include "tests/support/DeathOutput.h"

namespace {

using Bytes = std::array<UINT8, CATEntry::kBytes>;

Bytes bytesOf(const CATEntry& entry) { return std::to_array(entry.bytes); }

// The tests never hand this object to an entry; SetHashKey picks up its tick through the
// registration, so one must be alive before a hash key is set.
class TickAt : public Registration<CatNeighbours> {
public:
    explicit TickAt(UINT8 tick) : mTick(tick) {}
    UINT8 ScavengerTick() override { return mTick; }

private:
    UINT8 mTick;
};

TEST(CATEntry, FieldsLieWhereTheLayoutPutsThem)
{
    struct Case {
        UINT32 zone;
        UINT32 cluster;
        UINT8 hashKey;
        Bytes bytes;
    };
    // Zone and cluster are 18 bits each. In the last row the zone's low 14 bits, 0x2BCD, give 0xCD
    // and 0x2B; the cluster's low two bits go on top of the latter, making 0xEB, and its other 16,
    // 0x7C03, follow low byte first. The zone's top four bits, 0xA, sit above the 3-bit hash key:
    // 0x50 | 5 = 0x55.
    const Case cases[] = {
        {0, 0, 0, {0, 0, 0, 0, 0, 0, 0}},
        {(1u << 18) - 1, 0, 0, {0xFF, 0x3F, 0, 0, 0x78, 0, 0}},
        {0, (1u << 18) - 1, 0, {0, 0xC0, 0xFF, 0xFF, 0, 0, 0}},
        {0, 0, 7, {0, 0, 0, 0, 0x07, 0x21, 0}},
        {0x2ABCD, 0x1F00F, 5, {0xCD, 0xEB, 0x03, 0x7C, 0x55, 0x21, 0}},
    };
    TickAt tick(0x21);
    for (const Case& test : cases) {
        CATEntry entry{};
        entry.SetZoneNumber(test.zone);
        entry.SetClusterNumber(test.cluster);
        // Setting even a zero key would stamp the tick 0x21 into byte 5, which the first three
        // rows expect to be zero.
        if (test.hashKey != 0) {
            entry.SetHashKey(test.hashKey);
        }
        EXPECT_EQ(bytesOf(entry), test.bytes) << test.zone << " " << test.cluster;
        EXPECT_EQ(entry.GetZoneNumber(), test.zone);
        EXPECT_EQ(entry.GetClusterNumber(), test.cluster);
        EXPECT_EQ(entry.GetHashKey(), test.hashKey);
        // The hash key plays no part: the row with key 7 but no zone or cluster is still unmapped.
        EXPECT_EQ(entry.IsUnmapped(), test.zone == 0 && test.cluster == 0);
    }
}

TEST(CATEntry, SettersKeepTheReservedBitAndTheOtherFields)
{
    CATEntry entry{{0, 0, 0, 0, 0x80, 0x11, 0x22}};
    entry.SetZoneNumber((1u << 18) - 1);
    entry.SetClusterNumber(3);
    TickAt tick(0x99);
    entry.SetHashKey(CATEntry::Freed);
    // Going from all ones to 1 must clear the zone's old bits in byte 4 too, leaving the reserved
    // 0x80 and the key's 3.
    entry.SetZoneNumber(1);
    EXPECT_EQ(bytesOf(entry), (Bytes{0x01, 0xC0, 0, 0, 0x83, 0x99, 0x22}));
    entry.SetTimestamp(0x44);
    EXPECT_EQ(entry.GetScavengerTick(), 0x99);
    EXPECT_EQ(entry.GetTimestamp(), 0x44);
}

TEST(CATEntry, ContiguousIsTheSameZoneAndTheNextCluster)
{
    CATEntry first{};
    first.SetZoneNumber(9);
    first.SetClusterNumber(100);
    CATEntry next = first;
    next.SetClusterNumber(101);
    EXPECT_TRUE(first.IsContiguous(next));
    // The relation has a direction: 101 follows 100, not the reverse.
    EXPECT_FALSE(next.IsContiguous(first));
    next.SetZoneNumber(10);
    EXPECT_FALSE(first.IsContiguous(next));
}

TEST(CATEntry, DumpPrintsOneLine)
{
    // The cluster is 5 because 0x40 holds its low bits, 01, and the next byte adds 1 << 2.
    CATEntry entry{{0x05, 0x40, 0x01, 0x00, 0x02, 0x7F, 0x33}};
    std::ostringstream os;
    os << entry;
    EXPECT_EQ(os.str(), "Zone: 5 Cluster: 0x0000000000000005 HashKey: 0x00007f02 Timestamp: 0x00000033\n");
}

class CATEntryDeathTest : public DeathTestFixture {};

TEST_F(CATEntryDeathTest, AZoneOf2To18IsABrokenInvariant)
{
    // EXPECT_DEATH matches stderr only, hence the redirect inside the dying statement.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            CATEntry entry{};
            entry.SetZoneNumber(1u << 18);
        },
        "Assertion failed: zoneNumber");
}

} // namespace
