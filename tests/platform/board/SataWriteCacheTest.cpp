#include <gtest/gtest.h>

#include <vector>

#include "platform/board/sataWriteCache.h"

namespace {

constexpr UINT32 kSector = 512;
constexpr UINT32 kPerRun = vx::SataWriteCache::kRunBytesMax / kSector;

struct Written {
    UINT64 lba;
    std::vector<UINT8> data;
};

// Sector n of a run filled with n's low byte.
std::vector<UINT8> numbered(UINT64 first, UINT32 count)
{
    std::vector<UINT8> data(size_t(count) * kSector);
    for (UINT32 i = 0; i < count; ++i) {
        std::fill_n(data.begin() + size_t(i) * kSector, kSector, UINT8(first + i));
    }
    return data;
}

// Written in order as the host writes a long stretch, the cache goes back
// in runs no longer than the bound, every sector once and in place; a
// separate sector makes a run of its own.
TEST(SataWriteCache, WritesBackALongStretchInBoundedRuns)
{
    const UINT32 stretch = 2 * kPerRun + 100;
    vx::SataWriteCache cache(kSector, 64ull << 20);
    const std::vector<UINT8> data = numbered(1000, stretch);
    cache.put(1000, data.data(), stretch);
    cache.put(900000, numbered(900000, 1).data(), 1);

    std::vector<Written> runs;
    ASSERT_TRUE(cache.writeBack([&](UINT64 lba, const UINT8* bytes, UINT32 count) {
        runs.push_back({lba, std::vector<UINT8>(bytes, bytes + size_t(count) * kSector)});
        return true;
    }));

    ASSERT_EQ(runs.size(), 4u);
    UINT64 next = 1000;
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(runs[r].lba, next);
        EXPECT_LE(runs[r].data.size(), vx::SataWriteCache::kRunBytesMax);
        EXPECT_EQ(runs[r].data, numbered(next, UINT32(runs[r].data.size() / kSector)));
        next += runs[r].data.size() / kSector;
    }
    EXPECT_EQ(next, 1000u + stretch);
    EXPECT_EQ(runs[3].lba, 900000u);
    EXPECT_EQ(cache.bytes(), 0u);
}

// A run the medium refuses stays cached; the others go.
TEST(SataWriteCache, ARunThatFailsToWriteStays)
{
    vx::SataWriteCache cache(kSector, 64ull << 20);
    cache.put(0, numbered(0, kPerRun + 1).data(), kPerRun + 1);
    ASSERT_FALSE(cache.writeBack([](UINT64 lba, const UINT8*, UINT32) { return lba != 0; }));
    EXPECT_EQ(cache.bytes(), vx::SataWriteCache::kRunBytesMax);
}

} // namespace
