/*
 * Checks how the CATM table's header is built, sealed and read back, on a table in memory.
 * Format() writes the signature, header length and maximum LBA and clears the rest; Seal() then
 * stores a CRC over the header, and InitCRC() runs before any CRC is computed. MaxLba(),
 * SignatureValid() and NeverWritten() read the result. A parameterized test follows the default
 * LUN size from its setting to the event text.
 */
#include "ixo/cat/CatmTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ixo/foundation/CRC32.h"

namespace {

struct MaxLunSizeCase {
    unsigned long tib;
    UINT64 maxLba;
    const char* event;
};

class CatmDefaultLunSize : public testing::TestWithParam<MaxLunSizeCase> {};

TEST_P(CatmDefaultLunSize, FollowsTheSettingAndPrintsSectorsAndBinarySize)
{
    const MaxLunSizeCase& c = GetParam();
    EXPECT_EQ(catm::DefaultMaxLba(c.tib), c.maxLba) << c.tib;
    EXPECT_EQ(catm::DefaultLunSizeEvent(c.maxLba), c.event) << c.tib;
}

// With 512-byte sectors 1 TiB is 2^31 sectors. Settings of 0 or above 64 give 64 TiB; 1 and 2 end
// 136 sectors short, 3 and 63 do not. The event prints the maximum LBA plus one and cuts the size
// off instead of rounding, hence 1023.99GiB.
INSTANTIATE_TEST_SUITE_P(
    MaxLunSize, CatmDefaultLunSize,
    testing::Values(
        MaxLunSizeCase{64, 0x1FFFFFFFFFull, "CAT: Default LUN size is 0x0000002000000000 (~64.00TiB)"},
        MaxLunSizeCase{0, 0x1FFFFFFFFFull, "CAT: Default LUN size is 0x0000002000000000 (~64.00TiB)"},
        MaxLunSizeCase{65, 0x1FFFFFFFFFull, "CAT: Default LUN size is 0x0000002000000000 (~64.00TiB)"},
        MaxLunSizeCase{0xFFFFFFFF, 0x1FFFFFFFFFull, "CAT: Default LUN size is 0x0000002000000000 (~64.00TiB)"},
        MaxLunSizeCase{1, (1ull << 31) - 137, "CAT: Default LUN size is 0x000000007fffff78 (~1023.99GiB)"},
        MaxLunSizeCase{2, 0xFFFFFF77, "CAT: Default LUN size is 0x00000000ffffff78 (~1.99TiB)"},
        MaxLunSizeCase{3, 3 * (1ull << 31) - 1, "CAT: Default LUN size is 0x0000000180000000 (~3.00TiB)"},
        MaxLunSizeCase{63, 63 * (1ull << 31) - 1, "CAT: Default LUN size is 0x0000001f80000000 (~63.00TiB)"}));

TEST(CatmTable, FreshTableLaysOutItsHeaderLittleEndianAndZerosTheRest)
{
    catm::Table table;
    // Filled with a non-zero pattern so that a byte Format() did not clear would show.
    std::memset(table.bytes, 0xA5, sizeof table.bytes);
    catm::Format(table, 0x1234567890ull);
    InitCRC();
    catm::Seal(table);

    const UINT8 expected[] = {'C', 'a', 't', 'M', 'T', 'a', 'b', 'l', 40, 0, 0, 0};
    EXPECT_EQ(std::memcmp(table.bytes, expected, sizeof expected), 0);
    // Starts at offset 16, past the CRC at 12. The maximum LBA is split: low word 0x34567890 at
    // offset 24, high word 0x12 at 32.
    const UINT8 afterCrc[] = {2, 0, 0, 0, 0, 0, 0, 0, 0x90, 0x78, 0x56, 0x34, 0, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(table.bytes + 16, afterCrc, sizeof afterCrc), 0);
    for (UINT32 i = catm::kHeaderBytes; i < catm::kTableBytes; ++i) {
        ASSERT_EQ(table.bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(catm::MaxLba(table), 0x1234567890ull);
    EXPECT_TRUE(catm::SignatureValid(table));
    EXPECT_FALSE(catm::NeverWritten(table));
}

TEST(CatmTable, CrcCoversTheHeaderWithItsOwnFieldZero)
{
    catm::Table table;
    catm::Format(table, catm::DefaultMaxLba(64));
    InitCRC();
    catm::Seal(table);
    const UINT32 sealed = table.header.crc.Get();

    catm::Table zeroed = table;
    zeroed.header.crc.Set(0);
    EXPECT_EQ(sealed, GetCRC(zeroed.bytes, catm::kHeaderBytes));
    EXPECT_EQ(catm::ComputeCrc(table), sealed);
    EXPECT_EQ(table.header.crc.Get(), sealed) << "the field keeps its value";

    // Bytes past the header are not covered.
    table.bytes[catm::kHeaderBytes] = 1;
    EXPECT_EQ(catm::ComputeCrc(table), sealed);
    table.header.maxLbaLow.Set(0);
    EXPECT_NE(catm::ComputeCrc(table), sealed);
}

TEST(CatmTable, HeaderLengthBeyondTheAreaIsBoundedByIt)
{
    catm::Table table;
    catm::Format(table, catm::DefaultMaxLba(64));
    // Without the bound the CRC would read far past the table's end.
    table.header.headerLength.Set(0xFFFFFFFF);
    InitCRC();
    catm::Table zeroed = table;
    zeroed.header.crc.Set(0);
    EXPECT_EQ(catm::ComputeCrc(table), GetCRC(zeroed.bytes, catm::kTableBytes));
}

TEST(CatmTable, LbaBaseIsSubtractedFromTheStoredMaximum)
{
    catm::Table table;
    catm::Format(table, 0x100000010ull);
    // 0x100000010 - 0x20 borrows from the high word, so the subtraction has to span both halves.
    table.header.lbaBase.Set(0x20);
    EXPECT_EQ(catm::MaxLba(table), 0xFFFFFFF0ull);
}

TEST(CatmTable, OnlyAnAllZeroSignatureIsNeverWritten)
{
    catm::Table table;
    std::memset(table.bytes, 0, sizeof table.bytes);
    EXPECT_TRUE(catm::NeverWritten(table));
    EXPECT_FALSE(catm::SignatureValid(table));
    // One non-zero byte is enough to count as written, though the signature is still not valid.
    table.header.signature[7] = 'x';
    EXPECT_FALSE(catm::NeverWritten(table));
    EXPECT_FALSE(catm::SignatureValid(table));
}

} // namespace
