// The word-wise free-run finder over bitmaps given in memory: the runs of
// the patterns a zone's bitmap takes, the same runs however the bitmap is
// cut into pieces, the bits past the bitmap's end, and a stop.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "ixo/clustermanager/FreeRunFinder.h"

namespace {

using FreeRun = std::pair<UINT32, UINT32>; // first, one past the last
using Runs = std::vector<FreeRun>;
using Bytes = std::vector<UINT8>;

// The bitmap fed in pieces of `piece` bytes.
Runs findRuns(const Bytes& bitmap, UINT32 bits, UINT32 piece)
{
    Runs runs;
    auto found = [&](UINT32 first, UINT32 end) {
        runs.emplace_back(first, end);
        return true;
    };
    FreeRunFinder finder(bits);
    for (UINT32 at = 0; at < bitmap.size(); at += piece) {
        EXPECT_TRUE(finder.Feed(bitmap.data() + at, std::min<UINT32>(piece, bitmap.size() - at), found));
    }
    EXPECT_TRUE(finder.Finish(found));
    return runs;
}

// A bit at a time.
Runs referenceRuns(const Bytes& bitmap, UINT32 bits)
{
    Runs runs;
    for (UINT32 bit = 0; bit < bits;) {
        if ((bitmap[bit / 8] >> (bit % 8) & 1) != 0) {
            ++bit;
            continue;
        }
        const UINT32 first = bit;
        while (bit < bits && (bitmap[bit / 8] >> (bit % 8) & 1) == 0) {
            ++bit;
        }
        runs.emplace_back(first, bit);
    }
    return runs;
}

constexpr UINT32 kZoneBytes = 32760;
constexpr UINT32 kZoneBits = kZoneBytes * 8;

Bytes filled(UINT8 value) { return Bytes(kZoneBytes, value); }

Bytes withClear(UINT32 bit)
{
    Bytes bitmap = filled(0xFF);
    bitmap[bit / 8] = static_cast<UINT8>(bitmap[bit / 8] & ~(1u << (bit % 8)));
    return bitmap;
}

struct Pattern {
    const char* name;
    Bytes bitmap;
    Runs runs;
};

TEST(FreeRunFinder, ZoneBitmapPatternsGiveTheirRuns)
{
    Bytes firstFE = filled(0xFF);
    firstFE[0] = 0xFE;
    Bytes lastRun = filled(0xFF);
    lastRun[kZoneBytes - 1] = 0x0F; // clusters from 4 of the last byte on are free
    Bytes acrossWords = filled(0xFF);
    acrossWords[6] = 0x7F; // bit 55 clear ...
    acrossWords[7] = 0x00;
    acrossWords[8] = 0x00;
    acrossWords[9] = 0xFE; // ... to bit 72
    const std::vector<Pattern> patterns = {
        {"all set", filled(0xFF), {}},
        {"all clear", filled(0x00), {{0, kZoneBits}}},
        {"first byte 0xFE", firstFE, {{0, 1}}},
        {"a lone clear bit", withClear(100'001), {{100'001, 100'002}}},
        {"the last bit clear", withClear(kZoneBits - 1), {{kZoneBits - 1, kZoneBits}}},
        {"a run ending on the last bit", lastRun, {{kZoneBits - 4, kZoneBits}}},
        {"a run across words", acrossWords, {{55, 73}}},
    };
    for (const Pattern& pattern : patterns) {
        for (const UINT32 piece : {512u, 8u, 5u}) {
            EXPECT_EQ(findRuns(pattern.bitmap, kZoneBits, piece), pattern.runs) << pattern.name << ", pieces " << piece;
        }
    }
}

TEST(FreeRunFinder, AlternatingBitsGiveOneRunEach)
{
    const Runs runs = findRuns(filled(0x55), kZoneBits, 512);
    ASSERT_EQ(runs.size(), kZoneBits / 2);
    EXPECT_EQ(runs.front(), FreeRun(1, 2));
    EXPECT_EQ(runs.back(), FreeRun(kZoneBits - 1, kZoneBits));
}

TEST(FreeRunFinder, AnyCutOfARandomBitmapGivesTheBitwiseRuns)
{
    std::mt19937 random(42);
    for (const unsigned density : {2u, 30u}) {
        // Runs of set and clear bits of random length, up to `density` x 8.
        Bytes bitmap(4096);
        std::uniform_int_distribution<UINT32> length(1, density * 8);
        bool set = false;
        for (UINT32 bit = 0; bit < bitmap.size() * 8; set = !set) {
            for (UINT32 n = length(random); n > 0 && bit < bitmap.size() * 8; --n, ++bit) {
                bitmap[bit / 8] = static_cast<UINT8>(bitmap[bit / 8] | (set ? 1u << (bit % 8) : 0));
            }
        }
        for (const UINT32 bits : {32768u, 32000u, 31999u}) {
            for (const UINT32 piece : {512u, 64u, 13u, 1u}) {
                EXPECT_EQ(findRuns(bitmap, bits, piece), referenceRuns(bitmap, bits))
                    << "density " << density << ", bits " << bits << ", pieces " << piece;
            }
        }
    }
}

TEST(FreeRunFinder, BitsPastTheEndAreNeverFree)
{
    // 20 bits of which the first 12 count: clusters 4 to 11 are free, the
    // clear bits 12 to 19 lie past the bitmap's end.
    const Bytes bitmap = {0x0F, 0x00, 0x00};
    EXPECT_EQ(findRuns(bitmap, 12, 3), (Runs{{4, 12}}));
    EXPECT_EQ(findRuns(bitmap, 12, 1), (Runs{{4, 12}}));
}

TEST(FreeRunFinder, AFalseAnswerStopsTheSearch)
{
    Runs runs;
    FreeRunFinder finder(kZoneBits);
    const Bytes bitmap = filled(0x55);
    EXPECT_FALSE(finder.Feed(bitmap.data(), kZoneBytes, [&](UINT32 first, UINT32 end) {
        runs.emplace_back(first, end);
        return runs.size() < 3;
    }));
    EXPECT_EQ(runs, (Runs{{1, 2}, {3, 4}, {5, 6}}));
}

} // namespace
