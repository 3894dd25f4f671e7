/*
 * Checks the list of known mappings: which byte ranges it covers with which access, what it
 * refuses to list and what a removal takes out. The tests work on addresses alone and do not touch
 * the memory behind them.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "platform/vx/KnownMappings.h"
#include "platform/vx/scMemVal.h"

namespace {

constexpr uintptr_t kPage = 4096;
constexpr int kRead = vx::SC_PROT_READ;
constexpr int kReadWrite = vx::SC_PROT_READ | vx::SC_PROT_WRITE;

// Listed mappings inside eight reserved pages of the test's own: pages
// 0-1 read-write, 2 read-only right after them, 4 read-write after a gap.
class KnownMappings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reserving the pages without access keeps other mappings of the process away from these
        // addresses while the test uses them.
        void* p = mmap(nullptr, 8 * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        mBase = reinterpret_cast<uintptr_t>(p);
        vx::detail::knownMappingAdd(page(0), 2 * kPage, kReadWrite);
        vx::detail::knownMappingAdd(page(2), kPage, kRead);
        vx::detail::knownMappingAdd(page(4), kPage, kReadWrite);
    }
    void TearDown() override
    {
        // The list outlives the fixture, so its entries go before the addresses are given back.
        vx::detail::knownMappingsRemove(page(0), 8 * kPage);
        munmap(page(0), 8 * kPage);
    }

    void* page(int n) const { return reinterpret_cast<void*>(mBase + n * kPage); }
    // Takes byte offsets from the first page; the end is exclusive.
    bool covers(uintptr_t from, uintptr_t to, int access) const
    {
        return vx::detail::knownMappingsCover(mBase + from, mBase + to, access);
    }

    uintptr_t mBase = 0;
};

TEST_F(KnownMappings, CoverRangesAcrossNeighboursWithTheAccessOfEach)
{
    struct Case {
        const char* what;
        uintptr_t from;
        uintptr_t to;
        int access;
        bool covered;
    };
    // An end of 2 * kPage + 1 reaches a single byte into the read-only page, which is enough to
    // refuse write access.
    const Case cases[] = {
        {"inside one", 100, 200, kReadWrite, true},
        {"one whole", 0, 2 * kPage, kReadWrite, true},
        {"read across neighbours", kPage, 3 * kPage, kRead, true},
        {"write into the read-only neighbour", kPage, 2 * kPage + 1, kReadWrite, false},
        {"across the gap", 2 * kPage, 5 * kPage, kRead, false},
        {"in the gap", 3 * kPage, 3 * kPage + 4, kRead, false},
        {"beyond the last", 5 * kPage - 4, 5 * kPage + 4, kRead, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(covers(c.from, c.to, c.access), c.covered) << c.what;
    }
}

TEST_F(KnownMappings, OverlapsAreNotListedAndRemovalTakesEveryOneTouched)
{
    // Pages 1 to 3 overlap listed ones, so nothing of the new range is listed, not even the free
    // page 3.
    vx::detail::knownMappingAdd(page(1), 3 * kPage, kReadWrite);
    EXPECT_FALSE(covers(3 * kPage, 3 * kPage + 4, kRead)) << "a mapping over listed ones";

    // Runs from byte 8 of page 1 to byte 8 of page 3. The mapping of pages 0-1 is touched and goes
    // whole, page 0 included; page 4 is out of reach.
    vx::detail::knownMappingsRemove(reinterpret_cast<void*>(mBase + kPage + 8), 2 * kPage);
    EXPECT_FALSE(covers(0, 4, kRead));
    EXPECT_FALSE(covers(2 * kPage, 2 * kPage + 4, kRead));
    EXPECT_TRUE(covers(4 * kPage, 5 * kPage, kReadWrite));
}

} // namespace
