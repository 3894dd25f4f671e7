#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "kernel/base/memCopy.h"
#include "kernel/base/numberText.h"

namespace {

TEST(NumberText, DecimalStringsAreRightAlignedAndComplete)
{
    char small[kUint32DecStringSize];
    char* first = uint32ToDecString(small, 0);
    EXPECT_STREQ(first, "0");
    EXPECT_EQ(first, small + kUint32DecStringSize - 2);
    EXPECT_STREQ(uint32ToDecString(small, 0xFFFFFFFFu), "4294967295");
    EXPECT_EQ(uint32ToDecString(small, 0xFFFFFFFFu), small);

    char big[kUint64DecStringSize];
    EXPECT_STREQ(uint64ToDecString(big, ~0ull), "18446744073709551615");
    EXPECT_STREQ(uint64ToDecString(big, 1000000000000ull), "1000000000000");
}

TEST(NumberText, ShortBuffersKeepTheLowDigits)
{
    char buffer[4];
    EXPECT_STREQ(uintXXToDecString(buffer, 12345, sizeof(buffer)), "345");
    char one[1];
    const char* p = uintXXToDecString(one, 7, sizeof(one));
    EXPECT_EQ(p, one);
    EXPECT_EQ(one[0], '\0');
}

TEST(NumberText, HexDigits)
{
    char text[9];
    EXPECT_STREQ(convertHexUint32ToString(0x0ABCDEF9u, text), "0ABCDEF9");
    EXPECT_EQ(intToHex(0), '0');
    EXPECT_EQ(intToHex(15), 'F');
    EXPECT_EQ(intToHex(16), '*');
    EXPECT_EQ(intToHex(-1), '*');
    EXPECT_EQ(hexAsciiToInt('a'), 10);
    EXPECT_EQ(hexAsciiToInt('F'), 15);
    EXPECT_EQ(hexAsciiToInt('7'), 7);
    EXPECT_EQ(hexAsciiToInt('G'), 'G' - '0') << "not validated";
}

TEST(NumberText, CountBitsOverTheLowBytes)
{
    EXPECT_EQ(countBits(0xF0, 1), 4);
    EXPECT_EQ(countBits(0xFF00, 1), 0);
    EXPECT_EQ(countBits(~0ull, 8), 64);
    EXPECT_EQ(countBits(~0ull, 3), 24);
}

TEST(MemCopy, Be16SwapsEachWordAndStopsAfterTheNul)
{
    const char source[] = {'a', 'B', 'c', 'D', '\0', 'x', 'y', 'z'};
    char out[8];
    memset(out, '#', sizeof(out));
    strncpyBE16(out, source, 4);
    EXPECT_EQ(std::string(out, 4), "BaDc");
    EXPECT_EQ(out[4], '#');

    // The NUL is the second byte of the third word: it is copied first.
    memset(out, '#', sizeof(out));
    strncpyBE16(out, source, 8);
    EXPECT_EQ(std::string(out, 5), std::string("BaDcx"));
    EXPECT_EQ(out[5], '\0');
    EXPECT_EQ(out[6], '#');
}

TEST(MemCopy, Le16CopiesUnchangedUpToTheNul)
{
    char out[8];
    memset(out, '#', sizeof(out));
    strncpyLE16(out, "ab\0cd", 5);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(out[3], '#');
}

TEST(MemCopy, BbMemCpyCopiesWholeUnitsAndATail)
{
    alignas(8) unsigned char source[21];
    unsigned char out[21] = {};
    for (unsigned i = 0; i < sizeof(source); ++i) {
        source[i] = static_cast<unsigned char>(i + 1);
    }
    bbMemCpy(out, source, 20);
    EXPECT_EQ(memcmp(out, source, 20), 0);
    EXPECT_EQ(out[20], 0);
}

} // namespace
