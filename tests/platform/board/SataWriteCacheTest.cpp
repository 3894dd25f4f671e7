#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/board/sataWriteCache.h"

namespace {

constexpr UINT32 kSector = 512;
constexpr UINT32 kPerRun = vx::SataWriteCache::kRunBytesMax / kSector;

// One write a write-back sent: its pieces' bytes one after the other.
struct Written {
    UINT64 lba;
    std::vector<UINT8> data;
    size_t pieces;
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

// One whole write-back: hand out, write each run through `write`, settle.
bool writeBack(vx::SataWriteCache& cache, const std::function<bool(const Written&)>& write)
{
    cache.handOut();
    const bool written = cache.writeHandedOut([&](UINT64 lba, std::vector<iovec>& pieces) {
        Written run{lba, {}, pieces.size()};
        for (const iovec& piece : pieces) {
            const auto* bytes = static_cast<const UINT8*>(piece.iov_base);
            run.data.insert(run.data.end(), bytes, bytes + piece.iov_len);
        }
        return write(run);
    });
    cache.settle();
    return written;
}

std::vector<Written> writeBackAll(vx::SataWriteCache& cache)
{
    std::vector<Written> runs;
    EXPECT_TRUE(writeBack(cache, [&](const Written& run) {
        runs.push_back(run);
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

// Written in order as the host writes a long stretch, the cache holds it
// in extents no longer than the bound and writes it back in one write of
// those pieces, every sector once and in place, in sector order; a
// separate sector makes a write of its own.
TEST(SataWriteCache, WritesBackALongStretchInOneWriteOfBoundedPieces)
{
    const UINT32 stretch = 2 * kPerRun + 100;
    vx::SataWriteCache cache(kSector, 64ull << 20);
    const std::vector<UINT8> data = numbered(1000, stretch);
    put(cache, 900000, numbered(900000, 1));
    for (UINT32 at = 0; at < stretch; at += 128) { // as 64 KiB commands
        const UINT32 n = std::min(128u, stretch - at);
        put(cache, 1000 + at, std::vector<UINT8>(data.begin() + at * kSector, data.begin() + (at + n) * kSector));
    }

    EXPECT_EQ(contentsIn(cache, 0, 900000).extents,
              (std::vector<std::pair<UINT64, UINT32>>{
                  {1000, kPerRun}, {1000 + kPerRun, kPerRun}, {1000 + 2 * kPerRun, 100}}));

    const std::vector<Written> runs = writeBackAll(cache);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].lba, 1000u);
    EXPECT_EQ(runs[0].pieces, 3u);
    EXPECT_EQ(runs[0].data, data);
    EXPECT_EQ(runs[1].lba, 900000u);
    EXPECT_EQ(runs[1].data, numbered(900000, 1));
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_TRUE(writeBackAll(cache).empty()) << "a second flush has nothing to write";
}

// A run the medium refuses stays cached; the others go.
TEST(SataWriteCache, ARunThatFailsToWriteStays)
{
    vx::SataWriteCache cache(kSector, 64ull << 20);
    put(cache, 0, numbered(0, 8));
    put(cache, 100, numbered(100, 8));
    ASSERT_FALSE(writeBack(cache, [](const Written& run) { return run.lba != 0; }));
    EXPECT_EQ(cache.bytes(), 8u * kSector);
    EXPECT_EQ(contents(cache).extents, (std::vector<std::pair<UINT64, UINT32>>{{0, 8}}));
    EXPECT_TRUE(cache.handedOut()) << "retried before anything newer";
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
        ASSERT_TRUE(writeBack(cache, [](const Written&) { return true; }));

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

// A step of a write-back running beside writes: a write of sectors all
// carrying `tag` (a discard with tag 0), the extents handed out, the
// handed-out ones written (or refused), the written ones settled.
struct BackStep {
    enum Kind { Put, HandOut, Write, Refuse, Settle, PowerCut } kind;
    UINT64 lba = 0;
    UINT32 count = 0;
    UINT8 tag = 0;
};

struct WriteBackCase {
    const char* name;
    std::vector<BackStep> steps;
    std::map<UINT64, UINT8> medium; // first byte of each sector written
    UINT32 cachedSectors;
};

// Writes, discards and power cuts beside a write-back: a write over a
// handed-out extent goes to one of its own, which reads see over it and
// the next write-back writes after it; what a write-back failed to write
// goes before anything newer; a discard cuts both; at every step a read
// (the medium under the cache) sees what was written last.
TEST(SataWriteCache, WritesLandBesideAWriteBackAndReadsSeeTheNewest)
{
    using S = BackStep;
    auto put = [](UINT64 lba, UINT32 count, UINT8 tag) { return S{S::Put, lba, count, tag}; };
    const S out{S::HandOut}, write{S::Write}, refuse{S::Refuse}, settle{S::Settle}, cut{S::PowerCut};
    auto sectors = [](std::initializer_list<std::tuple<UINT64, UINT32, UINT8>> runs) {
        std::map<UINT64, UINT8> m;
        for (const auto& [lba, count, tag] : runs) {
            for (UINT32 i = 0; i < count; ++i) {
                m[lba + i] = tag;
            }
        }
        return m;
    };
    const WriteBackCase cases[] = {
        {"a write over a handed-out extent waits for the next write-back",
         {put(0, 8, 1), out, put(2, 4, 2), write, settle},
         sectors({{0, 8, 1}}),
         4},
        {"the next write-back puts it over the older bytes",
         {put(0, 8, 1), out, put(2, 4, 2), write, settle, out, write, settle},
         sectors({{0, 2, 1}, {2, 4, 2}, {6, 2, 1}}),
         0},
        {"a rewrite of the whole handed-out extent",
         {put(0, 8, 1), out, put(0, 8, 2), write, settle, out, write, settle},
         sectors({{0, 8, 2}}),
         0},
        {"writes beside the handed-out extent join each other, not it",
         {put(0, 8, 1), out, put(8, 8, 2), put(16, 8, 3), write, settle},
         sectors({{0, 8, 1}}),
         16},
        {"a refused write-back keeps its extents out, to go first",
         {put(0, 8, 1), out, put(4, 8, 2), refuse, settle},
         {},
         16},
        {"retried, it goes first and the newer after it",
         {put(0, 8, 1), out, put(4, 8, 2), refuse, settle, out, write, settle, out, write, settle},
         sectors({{0, 4, 1}, {4, 8, 2}}),
         0},
        {"a discard cuts handed-out and cached extents alike",
         {put(0, 8, 1), out, refuse, settle, put(8, 8, 2), put(4, 8, 0), out, write, settle, out, write, settle},
         sectors({{0, 4, 1}, {12, 4, 2}}),
         0},
        {"a power cut drops the handed-out and the cached",
         {put(0, 8, 1), out, refuse, settle, put(8, 8, 2), cut},
         {},
         0},
        {"what was settled before a power cut stays",
         {put(0, 8, 1), out, write, settle, put(8, 8, 2), out, cut},
         sectors({{0, 8, 1}}),
         0},
    };
    for (const WriteBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        vx::SataWriteCache cache(kSector, 64ull << 20);
        std::map<UINT64, UINT8> medium;
        std::map<UINT64, UINT8> latest; // what a read must see
        bool refuseNext = false;
        auto writer = [&](UINT64 lba, std::vector<iovec>& pieces) {
            for (const iovec& piece : pieces) {
                for (size_t at = 0; !refuseNext && at < piece.iov_len; at += kSector) {
                    medium[lba++] = static_cast<const UINT8*>(piece.iov_base)[at];
                }
            }
            return !refuseNext;
        };
        for (const S& step : c.steps) {
            switch (step.kind) {
            case S::Put:
                for (UINT32 i = 0; i < step.count; ++i) {
                    step.tag == 0 ? (void)latest.erase(step.lba + i) : (void)(latest[step.lba + i] = step.tag);
                }
                if (step.tag == 0) {
                    cache.discard(step.lba, step.count);
                    for (UINT32 i = 0; i < step.count; ++i) {
                        medium.erase(step.lba + i); // as the drive's trim frees them
                    }
                } else {
                    ::put(cache, step.lba, std::vector<UINT8>(size_t(step.count) * kSector, step.tag));
                }
                break;
            case S::HandOut:
                cache.handOut();
                break;
            case S::Write:
            case S::Refuse:
                refuseNext = step.kind == S::Refuse;
                EXPECT_EQ(cache.writeHandedOut(writer), !refuseNext);
                break;
            case S::Settle:
                cache.settle();
                break;
            case S::PowerCut:
                cache.powerCut(1, 0, [](UINT64, const UINT8*, UINT32) { return true; });
                latest = medium;
                break;
            }
            std::map<UINT64, UINT8> seen = medium;
            for (const auto& [lba, tag] : contents(cache).sectors) {
                seen[lba] = tag;
            }
            EXPECT_EQ(seen, latest) << "after step " << &step - c.steps.data();
        }
        EXPECT_EQ(medium, c.medium);
        EXPECT_EQ(cache.bytes(), UINT64(c.cachedSectors) * kSector);
    }
}

// Half full, the cache is due a write-back; full, it must make room.
TEST(SataWriteCache, PassesItsHighMarkBeforeItFills)
{
    vx::SataWriteCache cache(kSector, 64 * kSector);
    put(cache, 0, numbered(0, 31));
    EXPECT_FALSE(cache.pastHighMark());
    put(cache, 100, numbered(100, 1));
    EXPECT_TRUE(cache.pastHighMark());
    EXPECT_FALSE(cache.full());
    cache.handOut();
    EXPECT_TRUE(cache.pastHighMark()) << "handed out is not yet on the medium";
    put(cache, 200, numbered(200, 32));
    EXPECT_TRUE(cache.full());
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
