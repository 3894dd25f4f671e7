#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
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

void put(vx::SataWriteCache& cache, UINT64 lba, const std::vector<UINT8>& data)
{
    cache.put(lba, UINT32(data.size() / kSector),
              [&](size_t at, UINT8* to, size_t bytes) { memcpy(to, data.data() + at, bytes); });
}

// Every cached sector's first byte, by LBA, and the extents as they lie.
struct Contents {
    std::map<UINT64, UINT8> sectors;
    std::vector<std::pair<UINT64, UINT32>> extents;
};

Contents contentsIn(const vx::SataWriteCache& cache, UINT64 lba, UINT64 count)
{
    Contents c;
    cache.forEachIn(lba, count, [&](UINT64 first, const UINT8* data, UINT32 sectors) {
        c.extents.emplace_back(first, sectors);
        for (UINT32 i = 0; i < sectors; ++i) {
            c.sectors[first + i] = data[size_t(i) * kSector];
        }
    });
    return c;
}

Contents contents(const vx::SataWriteCache& cache) { return contentsIn(cache, 0, ~0ull >> 1); }

std::vector<Written> writeBackAll(vx::SataWriteCache& cache)
{
    std::vector<Written> runs;
    EXPECT_TRUE(cache.writeBack([&](UINT64 lba, const UINT8* bytes, UINT32 count) {
        runs.push_back({lba, std::vector<UINT8>(bytes, bytes + size_t(count) * kSector)});
        return true;
    }));
    return runs;
}

// A write of `count` sectors from `lba` whose sectors all carry `tag`, or
// a discard (tag 0).
struct Step {
    UINT64 lba;
    UINT32 count;
    UINT8 tag;
};

struct ExtentCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<UINT64, UINT32>> extents;
};

// Writes merge with the extents they touch (up to the bound on one),
// overwrites and discards cut them; each case's sectors hold what was
// written last.
TEST(SataWriteCache, ExtentsMergeOnWriteAndAreCutByOverwriteAndDiscard)
{
    const UINT32 M = kPerRun;
    const ExtentCase cases[] = {
        {"joins the extent it follows", {{0, 8, 1}, {8, 8, 2}}, {{0, 16}}},
        {"joins the extent it precedes", {{8, 8, 1}, {0, 8, 2}}, {{0, 16}}},
        {"fills the gap between two", {{0, 8, 1}, {16, 8, 2}, {8, 8, 3}}, {{0, 24}}},
        {"a sector apart stays apart", {{0, 8, 1}, {9, 8, 2}}, {{0, 8}, {9, 8}}},
        {"rewrites inside one in place", {{0, 16, 1}, {4, 4, 2}}, {{0, 16}}},
        {"covers one whole", {{4, 4, 1}, {0, 16, 2}}, {{0, 16}}},
        {"overwrites a head", {{8, 8, 1}, {4, 8, 2}}, {{4, 12}}},
        {"overwrites a tail", {{0, 8, 1}, {4, 8, 2}}, {{0, 12}}},
        {"spans two and the gap", {{0, 8, 1}, {10, 8, 2}, {4, 10, 3}}, {{0, 18}}},
        {"discards one whole", {{0, 8, 1}, {0, 8, 0}}, {}},
        {"discards a head: cut in two", {{0, 8, 1}, {0, 3, 0}}, {{3, 5}}},
        {"discards a tail: cut in two", {{0, 8, 1}, {5, 9, 0}}, {{0, 5}}},
        {"discards the middle: cut in three", {{0, 8, 1}, {2, 4, 0}}, {{0, 2}, {6, 2}}},
        {"discards across several", {{0, 4, 1}, {8, 4, 2}, {16, 4, 3}, {2, 16, 0}}, {{0, 2}, {18, 2}}},
        {"discards between extents", {{0, 4, 1}, {8, 4, 2}, {4, 4, 0}}, {{0, 4}, {8, 4}}},
        {"a long write is cut at the bound", {{0, M + 8, 1}}, {{0, M}, {M, 8}}},
        {"a full extent takes no more", {{0, M, 1}, {M, 8, 2}}, {{0, M}, {M, 8}}},
        {"joins only up to the bound", {{0, M - 4, 1}, {M - 4, 8, 2}}, {{0, M}, {M, 4}}},
        {"overwrites across the bound", {{0, M, 1}, {M - 8, 16, 2}}, {{0, M}, {M, 8}}},
        {"the middle rewritten after a cut joins again", {{0, 8, 1}, {2, 4, 0}, {2, 4, 2}}, {{0, 8}}},
    };
    for (const ExtentCase& c : cases) {
        SCOPED_TRACE(c.name);
        vx::SataWriteCache cache(kSector, 64ull << 20);
        std::map<UINT64, UINT8> expected;
        for (const Step& step : c.steps) {
            for (UINT32 i = 0; i < step.count; ++i) {
                if (step.tag == 0) {
                    expected.erase(step.lba + i);
                } else {
                    expected[step.lba + i] = step.tag;
                }
            }
            if (step.tag == 0) {
                cache.discard(step.lba, step.count);
            } else {
                put(cache, step.lba, std::vector<UINT8>(size_t(step.count) * kSector, step.tag));
            }
        }
        const Contents got = contents(cache);
        EXPECT_EQ(got.extents, c.extents);
        EXPECT_EQ(got.sectors, expected);
        EXPECT_EQ(cache.bytes(), expected.size() * kSector);
    }
}

// A read over a range partly cached sees the cached sectors clipped to it.
TEST(SataWriteCache, AReadSeesTheCachedPartsOfItsRange)
{
    vx::SataWriteCache cache(kSector, 64ull << 20);
    put(cache, 10, numbered(10, 10));
    put(cache, 30, numbered(30, 10));
    put(cache, 50, numbered(50, 1));

    const Contents got = contentsIn(cache, 15, 20);
    EXPECT_EQ(got.extents, (std::vector<std::pair<UINT64, UINT32>>{{15, 5}, {30, 5}}));
    EXPECT_EQ(got.sectors.at(15), 15);
    EXPECT_EQ(got.sectors.at(34), 34);
    EXPECT_TRUE(contentsIn(cache, 20, 10).extents.empty()) << "the gap between extents";
}

// Written in order as the host writes a long stretch, the cache goes back
// in runs no longer than the bound, every sector once and in place and in
// sector order; a separate sector makes a run of its own.
TEST(SataWriteCache, WritesBackALongStretchInBoundedRuns)
{
    const UINT32 stretch = 2 * kPerRun + 100;
    vx::SataWriteCache cache(kSector, 64ull << 20);
    const std::vector<UINT8> data = numbered(1000, stretch);
    put(cache, 900000, numbered(900000, 1));
    for (UINT32 at = 0; at < stretch; at += 128) { // as 64 KiB commands
        const UINT32 n = std::min(128u, stretch - at);
        put(cache, 1000 + at, std::vector<UINT8>(data.begin() + at * kSector, data.begin() + (at + n) * kSector));
    }

    const std::vector<Written> runs = writeBackAll(cache);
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
    EXPECT_TRUE(writeBackAll(cache).empty()) << "a second flush has nothing to write";
}

// A run the medium refuses stays cached; the others go.
TEST(SataWriteCache, ARunThatFailsToWriteStays)
{
    vx::SataWriteCache cache(kSector, 64ull << 20);
    put(cache, 0, numbered(0, kPerRun + 1));
    ASSERT_FALSE(cache.writeBack([](UINT64 lba, const UINT8*, UINT32) { return lba != 0; }));
    EXPECT_EQ(cache.bytes(), vx::SataWriteCache::kRunBytesMax);
    EXPECT_EQ(contents(cache).extents, (std::vector<std::pair<UINT64, UINT32>>{{0, kPerRun}}));
}

// A fill after a write-back goes into the buffers the write-back let go,
// with sectors of any size, and reads back what was written.
TEST(SataWriteCache, AFillAfterAWriteBackReusesTheBuffers)
{
    for (const UINT32 sector : {512u, 520u}) {
        SCOPED_TRACE(sector);
        const UINT32 perRun = UINT32(vx::SataWriteCache::kRunBytesMax / sector);
        vx::SataWriteCache cache(sector, 4ull << 20);
        auto fill = [&](UINT64 lba, UINT8 tag) {
            for (UINT32 at = 0; at < 2 * perRun; at += 128) { // as 64 KiB commands
                const std::vector<UINT8> data(size_t(128) * sector, tag);
                cache.put(lba + at, std::min(128u, 2 * perRun - at),
                          [&](size_t from, UINT8* to, size_t bytes) { memcpy(to, data.data() + from, bytes); });
            }
        };
        auto buffers = [&] {
            std::vector<const UINT8*> seen;
            cache.forEachIn(0, ~0ull >> 1, [&](UINT64, const UINT8* data, UINT32) { seen.push_back(data); });
            std::sort(seen.begin(), seen.end());
            return seen;
        };
        fill(0, 1);
        const std::vector<const UINT8*> first = buffers();
        ASSERT_EQ(first.size(), 2u);
        ASSERT_TRUE(cache.writeBack([](UINT64, const UINT8*, UINT32) { return true; }));

        fill(1 << 20, 2);
        EXPECT_EQ(buffers(), first);
        bool allTwos = true;
        cache.forEachIn(0, ~0ull >> 1, [&](UINT64, const UINT8* data, UINT32 count) {
            allTwos = allTwos && std::all_of(data, data + size_t(count) * sector, [](UINT8 b) { return b == 2; });
        });
        EXPECT_TRUE(allTwos);
        EXPECT_EQ(cache.bytes(), 2ull * perRun * sector);
    }
}

// The sectors a power cut lets through, one per entry.
std::map<UINT64, UINT8> survivorsOf(UINT64 seed, unsigned keepPercent)
{
    vx::SataWriteCache cache(kSector, 64ull << 20);
    put(cache, 0, numbered(0, 200));
    put(cache, 1000, numbered(1000, 50));
    std::map<UINT64, UINT8> kept;
    cache.powerCut(seed, keepPercent, [&](UINT64 lba, const UINT8* data, UINT32 count) {
        for (UINT32 i = 0; i < count; ++i) {
            EXPECT_TRUE(kept.emplace(lba + i, data[size_t(i) * kSector]).second) << "sector " << lba + i << " twice";
        }
        return true;
    });
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_TRUE(contents(cache).sectors.empty());
    return kept;
}

// What was flushed is on the medium already; a power cut loses the rest,
// but for the part a seed lets through, the same part each time.
TEST(SataWriteCache, APowerCutLosesWhatIsUnflushed)
{
    EXPECT_TRUE(survivorsOf(7, 0).empty());
    EXPECT_EQ(survivorsOf(7, 100).size(), 250u);
    const std::map<UINT64, UINT8> some = survivorsOf(7, 50);
    EXPECT_EQ(survivorsOf(7, 50), some) << "a seed replays its loss";
    EXPECT_GT(some.size(), 50u);
    EXPECT_LT(some.size(), 200u);
    for (const auto& [lba, first] : some) {
        EXPECT_EQ(first, UINT8(lba)) << "a survivor lands in its own place";
    }

    vx::SataWriteCache cache(kSector, 64ull << 20);
    put(cache, 0, numbered(0, 8));
    ASSERT_EQ(writeBackAll(cache).size(), 1u);
    put(cache, 8, numbered(8, 8));
    std::vector<UINT64> written;
    cache.powerCut(1, 0, [&](UINT64 lba, const UINT8*, UINT32) {
        written.push_back(lba);
        return true;
    });
    EXPECT_TRUE(written.empty()) << "the flushed sectors are not the cache's any more";
}

} // namespace
