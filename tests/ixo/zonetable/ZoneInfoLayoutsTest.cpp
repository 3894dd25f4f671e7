#include "ixo/zonetable/ZoneInfoLayouts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Generations = std::array<std::optional<UINT32>, 3>;
using Chosen = std::array<bool, 3>;

struct NewestCase {
    Generations generations;
    Chosen chosen;
};

TEST(ZoneInfoLayouts, NewestCopiesInSerialOrder)
{
    const NewestCase cases[] = {
        {{5u, 5u, 4u}, {true, true, false}},
        {{7u, 7u, 7u}, {true, true, true}},
        // Wrapped: 1 follows 0xFFFFFFFF, which follows 0xFFFFFFFE.
        {{0xFFFFFFFEu, 1u, 0xFFFFFFFFu}, {false, true, false}},
        // A copy without a generation is left out, never counted as 0.
        {{std::nullopt, 0x80000005u, 0x7FFFFFFFu}, {false, true, false}},
        {{std::nullopt, 0x80000005u, 0x80000005u}, {false, true, true}},
        {{std::nullopt, 3u, std::nullopt}, {false, true, false}},
        {{std::nullopt, std::nullopt, std::nullopt}, {false, false, false}},
        // No generation beats all others round the circle: the largest wins.
        {{0u, 0x55555556u, 0xAAAAAAACu}, {false, false, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zis::NewestCopies(c.generations), c.chosen)
            << (c.generations[0] ? *c.generations[0] : 0) << " " << (c.generations[1] ? *c.generations[1] : 0) << " "
            << (c.generations[2] ? *c.generations[2] : 0);
    }
}

template <class Record>
std::vector<UINT8> Block(const Record& record)
{
    std::vector<UINT8> block(ZoneTable::ZoneInfoStructureHeader::kBlockSize, 0);
    std::memcpy(block.data(), &record, sizeof record);
    return block;
}

TEST(ZoneInfoLayouts, DecodesEveryAcceptedHeaderVersion)
{
    zis::HeaderV2 v4{};
    v4.common.version.Set(4);
    v4.flags.Set(0x8000);
    v4.primaryDisk.Set(1);
    v4.secondaryDisk.Set(2);
    v4.primaryRegion.Set(11);
    v4.secondaryRegion.Set(12);
    v4.tableOffset.Set(4096);
    v4.entryCount.Set(3);
    v4.zoneSize.Set(24 << 20);
    zis::HeaderFields fields;
    ASSERT_TRUE(zis::DecodeHeader(Block(v4).data(), fields));
    EXPECT_EQ(fields.generation, 1u);
    EXPECT_FALSE(fields.hasTertiary);
    EXPECT_EQ(fields.flags, 0x8000);
    EXPECT_EQ(fields.disks[1], 2);
    EXPECT_EQ(fields.regions[0], 11u);
    EXPECT_EQ(fields.regions[1], 12u);
    EXPECT_EQ(fields.entryCount, 3u);
    EXPECT_EQ(fields.zoneSize, 24u << 20);

    zis::HeaderV5 v6{};
    v6.common.version.Set(6);
    v6.generation.Set(77);
    v6.secondaryRegion.Set(40);
    v6.tableOffset.Set(8192);
    ASSERT_TRUE(zis::DecodeHeader(Block(v6).data(), fields));
    EXPECT_EQ(fields.generation, 77u);
    EXPECT_EQ(fields.regions[1], 40u);
    EXPECT_EQ(fields.tableOffset, 8192u);

    zis::HeaderV7 v9{};
    v9.mVersion.Set(9);
    v9.mGeneration.Set(0xFFFFFFFF);
    v9.mTertiaryLD.Set(5);
    v9.mTertiaryRegion.Set(99);
    v9.mEntryCount.Set(71);
    ASSERT_TRUE(zis::DecodeHeader(Block(v9).data(), fields));
    EXPECT_TRUE(fields.hasTertiary);
    EXPECT_EQ(fields.generation, 0xFFFFFFFFu);
    EXPECT_EQ(fields.disks[2], 5);
    EXPECT_EQ(fields.regions[2], 99u);
    EXPECT_EQ(fields.entryCount, 71u);

    for (UINT32 version : {0u, 1u, 10u}) {
        v9.mVersion.Set(version);
        EXPECT_FALSE(zis::DecodeHeader(Block(v9).data(), fields)) << version;
        EXPECT_EQ(zis::EntrySize(version), 0u);
    }
}

} // namespace
