/*
 * Runs the word-wise memory helpers on small buffers and compares the outcome with hand-written
 * bytes, the standard library or a pointer into the searched block. Each test builds its own data,
 * so the tests can run in any order. Filler bytes of 0xEE next to the target reveal a write that
 * goes too far.
 */
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ixo/foundation/MemHelpers.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(MemHelpers, Memset32StoresWholeWordsThenTheLowByte)
{
    Bytes block(8, 0xEE);
    // Six bytes make one word, stored low byte first as 44 33 22 11, and a tail of two bytes that
    // each take the low byte 0x44.
    EXPECT_EQ(memset32(block.data(), 0x11223344, 6), block.data());
    EXPECT_EQ(block, (Bytes{0x44, 0x33, 0x22, 0x11, 0x44, 0x44, 0xEE, 0xEE}));
}

TEST(MemHelpers, Memcpy32CopiesExactlyTheCountAtAnyAlignment)
{
    std::array<unsigned char, 16> src{};
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<unsigned char>(i + 1);
    }
    // 0 copies nothing, 3 is tail only, 4 is a word only, and 7 and 13 need both.
    for (unsigned int count : {0u, 3u, 4u, 7u, 13u}) {
        std::array<unsigned char, 18> dst;
        dst.fill(0xEE);
        // One byte in, so the words are unaligned.
        EXPECT_EQ(memcpy32(dst.data() + 1, src.data(), count), dst.data() + 1);
        EXPECT_EQ(dst[0], 0xEE) << count;
        EXPECT_EQ(std::memcmp(dst.data() + 1, src.data(), count), 0) << count;
        EXPECT_EQ(dst[1 + count], 0xEE) << count;
    }
}

TEST(MemHelpers, Memcmp32ReportsWordDifferencesAsOneAndTailDifferencesAsMemcmp)
{
    struct Case {
        Bytes a;
        Bytes b;
        int expected;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 0},
        {{9, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, 1},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 2, 3, 4, 5, 6, 7, 8}, 1},
        {{1, 2, 3, 4, 5, 6, 7, 9}, {1, 2, 3, 4, 5, 6, 7, 8}, 1},
        {{1, 2, 3, 4, 7}, {1, 2, 3, 4, 5}, 2},
        {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 7}, -2},
        {{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, 0},
    };
    for (const Case& c : cases) {
        const int result = memcmp32(c.a.data(), c.b.data(), static_cast<unsigned int>(c.a.size()));
        // Only 0 and 1 are exact answers. The rows with 2 and -2 differ in the fifth byte, past
        // the only whole word, so just their sign counts.
        if (c.expected == 0 || c.expected == 1) {
            EXPECT_EQ(result, c.expected);
        } else {
            // memcmp promises only the sign.
            EXPECT_EQ(result > 0, c.expected > 0);
            EXPECT_NE(result, 0);
        }
    }
}

TEST(MemHelpers, MemStrFindsTheFirstOccurrenceInsideTheBlock)
{
    struct Case {
        std::string block;
        const char* text;
        int position; // -1: not found
    };
    // In "ababd" the attempt at 0 fails on its third letter and the match is at 2. The explicit
    // length 4 keeps the embedded zero, which must not end the search.
    const Case cases[] = {
        {"xab", "ab", 1},     {"ababd", "abd", 2}, {"ab", "abc", -1},
        {"abcabc", "abc", 0}, {"xyz", "q", -1},    {std::string("a\0bc", 4), "bc", 2},
    };
    for (const Case& c : cases) {
        const void* found = MemStr(c.block.data(), c.text, static_cast<unsigned int>(c.block.size()));
        if (c.position < 0) {
            EXPECT_EQ(found, nullptr) << c.text;
        } else {
            EXPECT_EQ(found, c.block.data() + c.position) << c.text;
        }
    }
}

TEST(MemHelpers, MemStrNeverLooksPastTheLength)
{
    const char block[] = "abcdef";
    // "def" starts at 3 and would need index 5, outside the five bytes allowed; "de" ends at index
    // 4, the last one inside.
    EXPECT_EQ(MemStr(block, "def", 5), nullptr);
    EXPECT_EQ(MemStr(block, "de", 5), block + 3);
}

} // namespace
