/*
 * Compares the CRC functions with known values and with zlib's crc32. GetGPTCRC, getCRC32 and
 * xcrc32 started from 0 must agree with zlib, while GetCRC gives a different result and is checked
 * only against its own values. The fixture calls InitCRC before each test, so the table is filled
 * before it is read.
 */
#include <gtest/gtest.h>
#include <random>
#include <vector>
#include <zlib.h>

#include "ixo/foundation/CRC32.h"

namespace {

class CRC32 : public ::testing::Test {
protected:
    void SetUp() override { InitCRC(); }
};

const char kDigits[] = "123456789";

TEST_F(CRC32, TableIsTheReflectedIeeeTable)
{
    EXPECT_EQ(CRCTable[0], 0u);
    EXPECT_EQ(CRCTable[1], 0x77073096u);
    // Index 128 has only the top bit set. It reaches the low end on the last of eight shifts, so
    // the entry is the reflected polynomial itself.
    EXPECT_EQ(CRCTable[128], 0xEDB88320u);
    EXPECT_EQ(CRCTable[255], 0x2D02EF8Du);
}

TEST_F(CRC32, KnownValues)
{
    EXPECT_EQ(GetGPTCRC("abc", 3), 0x352441C2u);
    EXPECT_EQ(getCRC32("abc", 3), 0x352441C2u);
    EXPECT_EQ(GetCRC("abc", 3), 0xCA6598D0u);
    EXPECT_EQ(GetGPTCRC(kDigits, 9), 0xCBF43926u);
    EXPECT_EQ(getCRC32(kDigits, 9), 0xCBF43926u);
    EXPECT_EQ(xcrc32(kDigits, 9, 0), 0xCBF43926u);
}

TEST_F(CRC32, XcrcContinuesOverPieces)
{
    // The result for "123" is the starting value for "456789", and the two calls together give the
    // CRC of all nine digits.
    const UINT32 first = xcrc32(kDigits, 3, 0);
    EXPECT_EQ(xcrc32(kDigits + 3, 6, first), 0xCBF43926u);
}

// Without a buffer as well: zlib's crc32 answers 0 for a null one.
TEST_F(CRC32, EmptyInput)
{
    for (const char* buf : {kDigits, static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(GetCRC(buf, 0), 0u) << static_cast<const void*>(buf);
        EXPECT_EQ(GetGPTCRC(buf, 0), 0u) << static_cast<const void*>(buf);
        EXPECT_EQ(getCRC32(buf, 0), 0u) << static_cast<const void*>(buf);
        // With no bytes to process the starting value comes back unchanged, so an empty piece does
        // no harm in a chain.
        EXPECT_EQ(xcrc32(buf, 0, 0x12345678u), 0x12345678u) << static_cast<const void*>(buf);
    }
}

TEST_F(CRC32, StandardVariantsMatchZlibOverSectorsAndTheirPieces)
{
    std::mt19937 random(7);
    std::vector<unsigned char> data(8192);
    for (unsigned char& b : data) {
        b = static_cast<unsigned char>(random());
    }
    for (UINT32 len : {1u, 511u, 512u, 4096u, 8192u}) {
        const UINT32 expected = static_cast<UINT32>(crc32(0, data.data(), len));
        EXPECT_EQ(GetGPTCRC(data.data(), len), expected) << len;
        EXPECT_EQ(getCRC32(data.data(), len), expected) << len;
        // The length 1 gives a cut of 0, so an empty first piece is covered too; 512 splits into
        // 170 and 342, away from any word boundary.
        const UINT32 cut = len / 3;
        EXPECT_EQ(xcrc32(data.data() + cut, len - cut, xcrc32(data.data(), cut, 0)), expected) << len;
    }
}

} // namespace
