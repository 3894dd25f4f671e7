// The stored records of the region manager: the bitmap's size rule and bit
// order, the header printer.
#include <gtest/gtest.h>

#include <sstream>

#include "ixo/foundation/CRC32.h"
#include "ixo/regionmanager/RegionManager.h"

namespace {

TEST(RegionRecords, BitmapSizeIsHeadAndBitsRoundedToSectors)
{
    struct Case {
        UINT32 regions;
        UINT32 bytes;
    };
    // A 12-byte head is followed by one bit per region. 4000 regions need 500 bytes and fill the
    // first sector exactly; one more region makes 513 bytes and costs a second sector. 25166
    // regions give 12 + 3146 = 3158 bytes, so seven sectors. With no regions the head alone still
    // takes one.
    for (const Case& c : {Case{0, 512}, Case{1, 512}, Case{4000, 512}, Case{4001, 1024}, Case{25166, 3584},
                          Case{49153, 6656}}) {
        EXPECT_EQ(rABitmap::SizeFor(c.regions), c.bytes) << c.regions;
    }
    // Region r is in bitmap sector (12 + r / 8) / 512.
    EXPECT_EQ(rABitmap::SectorOf(3999), 0u);
    EXPECT_EQ(rABitmap::SectorOf(4000), 1u);
}

TEST(RegionRecords, BitsAreLeastSignificantFirstBehindTheHead)
{
    rMMDHeaderImage image = NewRMMDImage(512);
    ASSERT_NE(image, nullptr);
    rABitmap& bitmap = *image->bitmap;
    bitmap.Set(0);
    // Bit 9 is bit 1 of the second bitmap byte, so it shows as 0x02 at offset 12 + 9 / 8 = 13.
    bitmap.Set(9);
    const UINT8* bytes = reinterpret_cast<const UINT8*>(&bitmap);
    EXPECT_EQ(bytes[12], 0x01);
    EXPECT_EQ(bytes[13], 0x02);
    EXPECT_TRUE(bitmap.IsSet(9));
    bitmap.Clear(9);
    EXPECT_FALSE(bitmap.IsSet(9));
    EXPECT_EQ(bytes[13], 0x00);
}

TEST(RegionRecords, HeaderFieldsAreBigEndianAndTheCrcIsTheProcesssOwn)
{
    InitCRC();
    // The common CRC-32 of "abc" is 0x352441C2, so a library routine can't stand in for this one.
    EXPECT_EQ(GetCRC("abc", 3), 0xCA6598D0u);
    rMMDHeaderImage image = NewRMMDImage(0);
    image->signature.Set(rMMDHeader::kSignature);
    // 87360 is 0x00015540, which must lie high byte first at offset 0x0C whatever the byte order
    // of the host.
    image->regionSize.Set(87360);
    const UINT8* bytes = reinterpret_cast<const UINT8*>(image.get());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "RMMD");
    EXPECT_EQ(bytes[0x0C], 0x00);
    EXPECT_EQ(bytes[0x0D], 0x01);
    EXPECT_EQ(bytes[0x0E], 0x55);
    EXPECT_EQ(bytes[0x0F], 0x40);
}

TEST(RegionRecords, ThePrinterMarksDerivedFieldsAndAMissingBitmap)
{
    rMMDHeaderImage image = NewRMMDImage(0);
    image->signature.Set(rMMDHeader::kSignature);
    image->version.Set(8);
    image->capacity = 4096;
    image->freeRegions = 7;
    std::ostringstream out;
    // Hex is set beforehand to show that the printer picks its own base: 4096 must not come out as
    // 1000.
    out << std::hex;
    out << *image;
    const std::string text = out.str();
    EXPECT_NE(text.find("        Signature : 0x524d4d44\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DiskCapacity (LBA): 4096 (Derived value)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Physical Regions: BITMAP NOT ATTACHED\n"), std::string::npos) << text;
    EXPECT_NE(text.find("      Free Regions: 7 (Derived value)\n"), std::string::npos) << text;
    EXPECT_TRUE(out.flags() & std::ios_base::hex) << "the stream's format is put back";
}

} // namespace
