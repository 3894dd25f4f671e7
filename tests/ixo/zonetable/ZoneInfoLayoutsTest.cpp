/*
 * Feeds hand-built records to the zone information code and compares the results, with no disk
 * involved. The cases cover what a load needs from a stored copy: choosing the newest generations,
 * decoding a header of an older or the current version into one common set of fields, and
 * converting entry records into the current entry type. Records are filled through their setters
 * and passed on as raw bytes. The last part checks a header's signature and checksum through a
 * ZoneTable, which needs a fixture.
 */
#include "ixo/zonetable/ZoneInfoLayouts.h"

#include "ixo/foundation/CRC32.h"
#include "tests/support/DataBufferTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Generations = std::array<std::optional<UINT32>, 3>;
using Chosen = std::array<bool, 3>;

// Both arrays are indexed by copy, and several copies are chosen when they share the newest
// generation.
struct NewestCase {
    Generations generations;
    Chosen chosen;
};

TEST(ZoneInfoLayouts, NewestCopiesInSerialOrder)
{
    // Newer means less than half the circle ahead: 0x80000005 is 6 past 0x7FFFFFFF and wins. A
    // missing generation taken as 0 would be 0x7FFFFFFB past 0x80000005 and would wrongly win. In
    // the last row each value is about a third of the circle ahead of another, so serial order
    // alone names no winner.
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
        // The message prints a missing generation as 0, so it cannot be told from a real 0 there.
        EXPECT_EQ(zis::NewestCopies(c.generations), c.chosen)
            << (c.generations[0] ? *c.generations[0] : 0) << " " << (c.generations[1] ? *c.generations[1] : 0) << " "
            << (c.generations[2] ? *c.generations[2] : 0);
    }
}

// Pads a record with zeros to a whole block, since DecodeHeader gets a bare pointer and no length.
// The record must not be larger than kBlockSize.
template <class Record>
std::vector<UINT8> Block(const Record& record)
{
    std::vector<UINT8> block(ZoneTable::ZoneInfoStructureHeader::kBlockSize, 0);
    std::memcpy(block.data(), &record, sizeof record);
    return block;
}

TEST(ZoneInfoLayouts, DecodesEveryAcceptedHeaderVersion)
{
    // Version 4 uses the HeaderV2 layout, which has neither a generation nor a third copy;
    // decoding reports generation 1 and no tertiary.
    zis::HeaderV2 v4{};
    v4.common.version.Set(4);
    v4.copies.flags.Set(0x8000);
    v4.copies.primaryDisk.Set(1);
    v4.copies.secondaryDisk.Set(2);
    v4.copies.primaryRegion.Set(11);
    v4.copies.secondaryRegion.Set(12);
    v4.copies.tableOffset.Set(4096);
    v4.copies.entryCount.Set(3);
    v4.copies.zoneSize.Set(24 << 20);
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

    // Version 6 uses the HeaderV5 layout with a generation of its own. `fields` is reused, so the
    // checks after each decode look at values that the new record sets.
    zis::HeaderV5 v6{};
    v6.common.version.Set(6);
    v6.generation.Set(77);
    v6.copies.secondaryRegion.Set(40);
    v6.copies.tableOffset.Set(8192);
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

    // Just the version changes in a record that decoded a moment ago, so the refusal is due to the
    // version alone.
    for (UINT32 version : {0u, 1u, 10u}) {
        v9.mVersion.Set(version);
        EXPECT_FALSE(zis::DecodeHeader(Block(v9).data(), fields)) << version;
        EXPECT_EQ(zis::EntrySize(version), 0u);
    }
}

} // namespace

namespace {

using Entry = ZoneTable::ZoneTableEntry;

TEST(ZoneInfoLayouts, ConvertsOlderEntryRecords)
{
    // Version 4: the zone word's bit 31 makes a metadata, mirror-only zone.
    zis::EntryV2 v4{};
    // Bit 31 is split off and the low bits stay as the number, so 0x80000007 gives zone 7 plus two
    // flags.
    v4.zoneWord.Set(0x80000000u | 7);
    v4.inUse = 1;
    v4.type.Set(Entry::Mirrored);
    v4.disks[47].Set(3);
    v4.regions[47].Set(1234);
    v4.preinitialized = 1;
    v4.initComplete = 1;
    // Set here but absent from the expected flags: an initialization under way is not carried
    // over.
    v4.initializing = 1;
    Entry entry;
    // The target starts with a stale value to show that the conversion clears it and does not
    // merely leave it alone.
    entry.LastWrittenTimestamp = 99;
    ASSERT_TRUE(zis::ConvertEntry(4, reinterpret_cast<const UINT8*>(&v4), entry));
    EXPECT_EQ(entry.mZoneNumber, 7u);
    EXPECT_EQ(entry.mRedundancyType, Entry::Mirrored);
    EXPECT_EQ(entry.mFlags, Entry::MetadataFlag | Entry::MirrorOnlyFlag | Entry::InUseFlag | Entry::PreinitializedFlag |
                                Entry::InitCompleteFlag);
    EXPECT_EQ(entry.mLogicalDisk[47], 3);
    EXPECT_EQ(entry.mRegionNumber[47], 1234u);
    EXPECT_EQ(entry.mRegionNumber[48], 0u);
    EXPECT_EQ(entry.mStripeBlockSize, 4096u);
    EXPECT_EQ(entry.LastWrittenTimestamp, 0u);

    // Versions 6 to 8: bits 6 to 29 of the flags word move to bits 8 to 31;
    // Initializing, bits 30 and 31 are dropped.
    const UINT32 storedFlags = 0xC0000000u | (0x5Au << 6) | Entry::InUseFlag | Entry::InitializingFlag;
    // 0x5A << 6 is 0x1680 and becomes 0x5A << 8, 0x5A00; the in-use bit stays where it was.
    const UINT32 convertedFlags = (0x5Au << 8) | Entry::InUseFlag;
    zis::EntryV6 v6{};
    v6.zone.Set(2);
    v6.type.Set(Entry::HStripe4);
    v6.flags.Set(storedFlags);
    v6.regions[31].Set(55);
    ASSERT_TRUE(zis::ConvertEntry(6, reinterpret_cast<const UINT8*>(&v6), entry));
    EXPECT_EQ(entry.mZoneNumber, 2u);
    EXPECT_EQ(entry.mRedundancyType, Entry::HStripe4);
    EXPECT_EQ(entry.mFlags, convertedFlags);
    EXPECT_EQ(entry.mRegionNumber[31], 55u);

    zis::EntryV7 v8{};
    v8.zone.Set(3);
    v8.type.Set(Entry::Mirrored3);
    v8.flags.Set(storedFlags);
    v8.disks[71].Set(5);
    v8.regions[71].Set(77);
    ASSERT_TRUE(zis::ConvertEntry(8, reinterpret_cast<const UINT8*>(&v8), entry));
    EXPECT_EQ(entry.mZoneNumber, 3u);
    EXPECT_EQ(entry.mFlags, convertedFlags);
    EXPECT_EQ(entry.mLogicalDisk[71], 5);
    EXPECT_EQ(entry.mRegionNumber[71], 77u);
    EXPECT_EQ(entry.mStripeBlockSize, 4096u);

    // Version 9 is taken as stored, but for the statistics and Initializing.
    Entry stored;
    stored.mZoneNumber = 9;
    stored.mRedundancyType = Entry::DRStripe5;
    stored.mFlags = Entry::InUseFlag | Entry::InitializingFlag | Entry::TransactionalFlag;
    stored.mStripeBlockSize = 12288;
    stored.LastWrittenTimestamp = 5;
    stored.SetSmallIOCount(8);
    ASSERT_TRUE(zis::ConvertEntry(9, reinterpret_cast<const UINT8*>(&stored), entry));
    EXPECT_EQ(entry.mFlags, Entry::InUseFlag | Entry::TransactionalFlag);
    // The stored stripe size is kept here, while the older records, which have none, were given
    // 4096.
    EXPECT_EQ(entry.mStripeBlockSize, 12288u);
    EXPECT_EQ(entry.LastWrittenTimestamp, 0u);
    EXPECT_EQ(entry.GetSmallIOCount(), 0u);

    EXPECT_FALSE(zis::ConvertEntry(1, reinterpret_cast<const UINT8*>(&stored), entry));
}

// A table needs the pools for its locks.
class ZoneInfoValidation : public databuffertest::PoolsFixture {};

TEST_F(ZoneInfoValidation, ChecksSignatureAndChecksum)
{
    ZoneTable table;
    ZoneTable::ZoneInfoStructureHeader header{};
    header.mMagic1.Set(ZoneTable::ZoneInfoStructureHeader::kMagic1);
    header.mMagic2.Set(ZoneTable::ZoneInfoStructureHeader::kMagic2);
    header.mHeaderLength.Set(56);
    header.mVersion.Set(9);
    header.mGeneration.Set(3);
    EXPECT_TRUE(table.ValidateZIS(&header)) << "a stored CRC of 0 means none";

    header.mCRC.Set(1);
    EXPECT_FALSE(table.ValidateZIS(&header));
    EXPECT_EQ(header.mCRC.Get(), 1u) << "the stored CRC is left as it was";
    InitCRC();
    // The sum is taken over a copy whose CRC field is 0, because the header cannot contain the sum
    // of itself. The 56 bytes match the header length set above.
    ZoneTable::ZoneInfoStructureHeader unsummed = header;
    unsummed.mCRC.Set(0);
    header.mCRC.Set(GetCRC(&unsummed, 56));
    EXPECT_TRUE(table.ValidateZIS(&header));
    header.mZoneSize.Set(1);
    EXPECT_FALSE(table.ValidateZIS(&header)) << "a changed field breaks the CRC";

    // A CRC of 0 switches the checksum off again, so the failure below comes from the second magic
    // alone.
    header.mCRC.Set(0);
    header.mMagic2.Set(0);
    EXPECT_FALSE(table.ValidateZIS(&header));
}

} // namespace
