#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/base/crc32.h"

namespace {

using kernelCrc::generateCRC32LookupTable;
using kernelCrc::getCRC32;
using kernelCrc::getRunningCRC32;

const char kDigits[] = "123456789";

TEST(KernelCrc32, StandardCheckValueWholeAndInPieces)
{
    generateCRC32LookupTable();
    EXPECT_EQ(getCRC32(kDigits, 9), 0xCBF43926u);
    EXPECT_EQ(getRunningCRC32(kDigits + 4, 5, getRunningCRC32(kDigits, 4, 0)), 0xCBF43926u);
    EXPECT_EQ(getCRC32("abc", 3), 0x352441C2u);
}

TEST(KernelCrc32, EmptyPiecesChangeNothing)
{
    EXPECT_EQ(getCRC32(kDigits, 0), 0u);
    EXPECT_EQ(getRunningCRC32(kDigits, 0, 0x12345678u), 0x12345678u);
}

TEST(KernelCrc32, ZerosSummedWithoutReadingThemMatchTheBytes)
{
    generateCRC32LookupTable();
    std::vector<unsigned char> zeros(0x40001);
    for (UINT32 length : {1u, 3u, 8u, 4096u, 0x40000u, 0x40001u}) {
        for (UINT32 previous : {0u, 0xCBF43926u, 0xFFFFFFFFu}) {
            EXPECT_EQ(kernelCrc::getRunningCRC32OfZeros(length, previous),
                      getRunningCRC32(zeros.data(), length, previous))
                << length << " after " << previous;
        }
    }
    EXPECT_EQ(kernelCrc::getRunningCRC32OfZeros(0, 0x12345678u), 0x12345678u);
}

// The image check reads a file in chunks of whatever size the reads give.
TEST(KernelCrc32, FileReadInChunksMatchesTheWhole)
{
    std::vector<unsigned char> data(100000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 131 + i / 7);
    }
    char path[] = "/tmp/zelko-crc-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), file), data.size());
    rewind(file);
    UINT32 crc = 0;
    unsigned char chunk[4093];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), file)) > 0;) {
        crc = getRunningCRC32(chunk, static_cast<UINT32>(n), crc);
    }
    fclose(file);
    remove(path);
    EXPECT_EQ(crc, getCRC32(data.data(), static_cast<UINT32>(data.size())));
}

// Bit by bit, as the polynomial defines it.
UINT32 referenceCrc(const unsigned char* p, size_t n)
{
    UINT32 reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 1) != 0 ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
        }
    }
    return ~reg;
}

// Eight bytes are folded at a time: every length and alignment around them.
TEST(KernelCrc32, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment)
{
    std::vector<unsigned char> data(64);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    for (size_t start = 0; start < 8; ++start) {
        for (size_t length = 0; start + length <= data.size(); ++length) {
            UINT32 expected = length == 0 ? 0u : referenceCrc(data.data() + start, length);
            EXPECT_EQ(getCRC32(data.data() + start, static_cast<UINT32>(length)), expected) << start << " " << length;
        }
    }
}

} // namespace
