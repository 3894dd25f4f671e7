// The stored records of the region manager: their fields' places and byte
// order, the bitmap's size rule and bit order, the header printer.
#include "ixo/regionmanager/RegionLayouts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ixo/foundation/CRC32.h"

namespace {

// The `width`-byte value stored at `offset` of the record, read in the
// given byte order.
UINT64 storedValue(const void* record, size_t offset, size_t width, bool bigEndian)
{
    const UINT8* bytes = static_cast<const UINT8*>(record) + offset;
    UINT64 value = 0;
    // Takes the most significant byte first in either order. The stored bytes 0A 0B give 0x0A0B
    // read as big-endian and 0x0B0A as little-endian, so a field stored in the wrong order shows
    // up as a wrong value.
    for (size_t i = 0; i < width; ++i) {
        value = value << 8 | bytes[bigEndian ? i : width - 1 - i];
    }
    return value;
}

struct StoredField {
    const char* name;
    size_t offset;
    size_t width;
    UINT64 value;
};

// Reads the raw bytes rather than the record's own getters, which would hide a Set and Get that
// agree on a wrong place or order.
template <size_t N>
void expectStored(const void* record, const StoredField (&fields)[N], bool bigEndian)
{
    for (const StoredField& field : fields) {
        EXPECT_EQ(storedValue(record, field.offset, field.width, bigEndian), field.value) << field.name;
    }
}

TEST(RegionLayouts, HeaderAndBitmapFieldsLieBigEndianInTheirPlaces)
{
    rMMDHeader header;
    std::memset(&header, 0, sizeof header);
    header.signature.Set(rMMDHeader::kSignature);
    header.version.Set(8);
    header.headerSize.Set(rMMDHeader::kHeaderSize);
    header.regionSize.Set(0x15540);
    header.generation.Set(0x01020304);
    header.bitmapSize.Set(0x0E00);
    // Entry 9 is checked because its place depends on the size of all those before it: 0x20 + 9 *
    // 8 = 0x68, with the region 4 bytes further on at 0x6C. It ends at 0x70, exactly where the crc
    // begins.
    header.locations[9].logicalDisk.Set(0x0A0B);
    header.locations[9].region.Set(0x11223344);
    header.crc.Set(0xCAFEF00D);
    header.unavailRegions.Set(0x55);
    // A single byte has no byte order, so this field is assigned directly. Three bytes lie between
    // it and recoveryGeneration, which starts at 0x7C and so is not aligned to 8.
    header.regionPadding = 8;
    header.recoveryGeneration.Set(0x0102030405060708ull);
    header.metadataAllocBase.Set(0x00ABCDEF);
    const StoredField fields[] = {
        {"signature", 0x00, 4, rMMDHeader::kSignature},
        {"version", 0x04, 4, 8},
        {"headerSize", 0x08, 4, rMMDHeader::kHeaderSize},
        {"regionSize", 0x0C, 4, 0x15540},
        {"generation", 0x14, 4, 0x01020304},
        {"bitmapSize", 0x1C, 4, 0x0E00},
        {"last location's disk", 0x20 + 9 * 8, 2, 0x0A0B},
        {"last location's region", 0x20 + 9 * 8 + 4, 4, 0x11223344},
        {"crc", 0x70, 4, 0xCAFEF00D},
        {"unavailRegions", 0x74, 4, 0x55},
        {"regionPadding", 0x78, 1, 8},
        {"recoveryGeneration", 0x7C, 8, 0x0102030405060708ull},
        {"metadataAllocBase", 0x84, 4, 0x00ABCDEF},
    };
    expectStored(&header, fields, true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&header), 4), "RMMD");

    // Not cleared first, unlike the header: only the three fields set here are compared.
    rABitmap head;
    head.signature.Set(rABitmap::kSignature);
    head.physicalRegions.Set(25166);
    head.crc.Set(0x89ABCDEF);
    const StoredField bitmapFields[] = {
        {"signature", 0, 4, rABitmap::kSignature},
        {"physicalRegions", 4, 4, 25166},
        {"crc", 8, 4, 0x89ABCDEF},
    };
    expectStored(&head, bitmapFields, true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&head), 4), "RABM");
}

TEST(RegionLayouts, RecoveryBlockFieldsLieLittleEndianInTheirPlaces)
{
    RecoveryBlock block;
    std::memset(&block, 0, sizeof block);
    block.signature.Set(RecoveryBlock::kSignature);
    block.crc.Set(0x0BADF00D);
    block.version.Set(RecoveryBlock::kVersion);
    block.diskPackId[0].Set(0x01234567);
    block.diskPackId[1].Set(0x89ABCDEF);
    block.logicalDisk.Set(0x0102);
    // This is 0x15540 * 512, the header test's region size in bytes; the header holds it in
    // sectors.
    block.regionSize.Set(0x02AA8000);
    block.regionType.Set(RecoveryBlock::ZONE);
    // The ris and zis fields are filled together and all checked afterwards, which shows that the
    // two parts lie side by side and do not share storage, whatever the region type.
    block.ris.nextMetadataRegion.Set(0x11);
    block.ris.nextUserDataRegion.Set(0x22);
    block.zis.zoneOwner.owner.Set(RecoveryBlock::_ZISRecovery::_ZoneOwnership::CATM);
    // The last of the owner words, at 44 + 4 + 15 * 4 = 108. It ends at 112, where zoneNumber
    // begins.
    block.zis.zoneOwner.words[15].Set(0x33445566);
    block.zis.zoneNumber.Set(0x00C0FFEE);
    block.zis.arrayIndex.Set(0x0203);
    // Lies right behind the two bytes of arrayIndex, at 118, which is not a multiple of 4. Padding
    // put in to align it would move it and fail the check.
    block.zis.zoneFlags.Set(3);
    block.zis.redundancyType.Set(RecoveryBlock::kRedundancyNotSet);
    block.zis.recoveryGeneration.Set(0x1122334455667788ull);
    block.zis.stripeBlockSize.Set(0x10000);
    const StoredField fields[] = {
        {"signature", 0, 4, RecoveryBlock::kSignature},
        {"crc", 4, 4, 0x0BADF00D},
        {"version", 8, 4, RecoveryBlock::kVersion},
        {"diskPackId[0]", 16, 4, 0x01234567},
        {"diskPackId[1]", 20, 4, 0x89ABCDEF},
        {"logicalDisk", 24, 2, 0x0102},
        {"regionSize", 28, 4, 0x02AA8000},
        {"regionType", 32, 4, RecoveryBlock::ZONE},
        {"nextMetadataRegion", 36, 4, 0x11},
        {"nextUserDataRegion", 40, 4, 0x22},
        {"owner", 44, 4, RecoveryBlock::_ZISRecovery::_ZoneOwnership::CATM},
        {"last owner word", 44 + 4 + 15 * 4, 4, 0x33445566},
        {"zoneNumber", 112, 4, 0x00C0FFEE},
        {"arrayIndex", 116, 2, 0x0203},
        {"zoneFlags", 118, 4, 3},
        {"redundancyType", 124, 4, RecoveryBlock::kRedundancyNotSet},
        {"recoveryGeneration", 128, 8, 0x1122334455667788ull},
        {"stripeBlockSize", 136, 4, 0x10000},
    };
    expectStored(&block, fields, false);
    // The last field ends at 136 + 4 = 140, so nothing may follow it, not even padding at the
    // tail.
    EXPECT_EQ(sizeof block, 140u);
}

TEST(RegionLayouts, BitmapSizeIsHeadAndBitsRoundedToSectors)
{
    struct Case {
        UINT32 regions;
        UINT32 bytes;
    };
    // The size is 12 bytes of head plus one bit per region, rounded up to 512. 4000 regions need
    // 12 + 500 = 512 and just fit; 4001 need 513 and take a second sector. 25166 need 12 + 3146 =
    // 3158, which rounds up to 3584. With no regions the head alone still takes a sector.
    for (const Case& c :
         {Case{0, 512}, Case{1, 512}, Case{4000, 512}, Case{4001, 1024}, Case{25166, 3584}, Case{49153, 6656}}) {
        EXPECT_EQ(rABitmap::SizeFor(c.regions), c.bytes) << c.regions;
    }
    // Region r is in bitmap sector (12 + r / 8) / 512.
    EXPECT_EQ(rABitmap::SectorOf(3999), 0u);
    // 12 + 4000 / 8 = 512 is the first byte of sector 1. This agrees with the size rule above,
    // since 4000 regions are numbered only up to 3999.
    EXPECT_EQ(rABitmap::SectorOf(4000), 1u);
}

TEST(RegionLayouts, BitsAreLeastSignificantFirstBehindTheHead)
{
    // The bits lie behind the 12-byte head, so the bitmap needs a whole sector of storage rather
    // than a plain rABitmap object. The alignment is what allows the cast below.
    alignas(rABitmap) UINT8 image[kSectorSize] = {};
    rABitmap& bitmap = *reinterpret_cast<rABitmap*>(image);
    bitmap.Set(0);
    bitmap.Set(9);
    const UINT8* bytes = reinterpret_cast<const UINT8*>(&bitmap);
    EXPECT_EQ(bytes[12], 0x01);
    // Region 9 is bit 9 % 8 = 1 of byte 12 + 9 / 8 = 13, hence 0x02.
    EXPECT_EQ(bytes[13], 0x02);
    EXPECT_TRUE(bitmap.IsSet(9));
    bitmap.Clear(9);
    EXPECT_FALSE(bitmap.IsSet(9));
    EXPECT_EQ(bytes[13], 0x00);
}

TEST(RegionLayouts, HeaderFieldsAreBigEndianAndTheCrcIsTheProcesssOwn)
{
    // Has to come before the first GetCRC. The common CRC-32 gives 0x352441C2 for "abc", so a
    // library routine cannot replace this one without making stored CRCs mismatch.
    InitCRC();
    EXPECT_EQ(GetCRC("abc", 3), 0xCA6598D0u);
    rMMDHeader header;
    std::memset(&header, 0, sizeof header);
    header.signature.Set(rMMDHeader::kSignature);
    header.regionSize.Set(87360);
    const UINT8* bytes = reinterpret_cast<const UINT8*>(&header);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "RMMD");
    // 87360 is 0x00015540, so its bytes from 0x0C on are 00 01 55 40.
    EXPECT_EQ(bytes[0x0C], 0x00);
    EXPECT_EQ(bytes[0x0D], 0x01);
    EXPECT_EQ(bytes[0x0E], 0x55);
    EXPECT_EQ(bytes[0x0F], 0x40);
}

TEST(RegionLayouts, ThePrinterMarksDerivedFieldsAndAMissingBitmap)
{
    rMMDHeader header;
    // Clearing the header also leaves its bitmap pointer null, which the printer has to report
    // instead of following it.
    std::memset(&header, 0, sizeof header);
    header.signature.Set(rMMDHeader::kSignature);
    header.version.Set(8);
    header.capacity = 4096;
    header.freeRegions = 7;
    std::ostringstream out;
    // Set to hex on purpose: the capacity must still print as decimal 4096, not 1000, and the flag
    // must still be there afterwards.
    out << std::hex;
    out << header;
    const std::string text = out.str();
    EXPECT_NE(text.find("        Signature : 0x524d4d44\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DiskCapacity (LBA): 4096 (Derived value)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Physical Regions: BITMAP NOT ATTACHED\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      Free Regions: 7 (Derived value)\n"), std::string::npos) << text;
    EXPECT_TRUE(out.flags() & std::ios_base::hex) << "the stream's format is put back";
}

} // namespace
