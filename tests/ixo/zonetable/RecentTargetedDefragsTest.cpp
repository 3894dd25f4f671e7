// The recently targeted windows: the window a host sector lies in, the
// last 8 windows remembered with the oldest forgotten first, and the dump.
#include "ixo/zonetable/RecentTargetedDefrags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(RecentTargetedDefrags, AWindowIsTheHostSectorAlignedDownTo2To21Sectors)
{
    struct Case {
        UINT64 hostSector;
        UINT64 window;
    };
    const Case cases[] = {
        {0, 0},
        {(1u << 21) - 1, 0},
        {1u << 21, 1u << 21},
        {(1ull << 30) + 1168, 1ull << 30},
        {(1ull << 40) + (1u << 21) + 5, (1ull << 40) + (1u << 21)},
    };
    for (const Case& test : cases) {
        const TargetedDefragStart window = TargetedDefragStart::WindowOf(3, test.hostSector);
        EXPECT_EQ(window.lun, 3u);
        EXPECT_EQ(window.sector, test.window) << test.hostSector;
    }
}

TEST(RecentTargetedDefrags, KeepsTheLast8WindowsAndForgetsTheOldestFirst)
{
    RecentTargetedDefrags recent;
    const auto window = [](UINT32 n) { return TargetedDefragStart{n % 3, UINT64{20 - n} << 21}; };
    for (UINT32 n = 0; n < 8; ++n) {
        recent.remember(window(n));
    }
    for (UINT32 n = 0; n < 8; ++n) {
        EXPECT_TRUE(recent.contains(window(n))) << n;
    }
    // The ninth forgets the first remembered, whatever their key order.
    recent.remember(window(8));
    EXPECT_FALSE(recent.contains(window(0)));
    for (UINT32 n = 1; n <= 8; ++n) {
        EXPECT_TRUE(recent.contains(window(n))) << n;
    }
    // A window remembered again while held keeps its old number: window 3
    // goes right after window 2, before the later windows 4 to 8.
    recent.remember(window(3)); // full: window 1 forgotten first
    EXPECT_FALSE(recent.contains(window(1)));
    recent.remember(window(9));
    recent.remember(window(10));
    EXPECT_FALSE(recent.contains(window(2)));
    EXPECT_TRUE(recent.contains(window(3)));
    recent.remember(window(11));
    EXPECT_FALSE(recent.contains(window(3)));
    for (UINT32 n = 4; n <= 11; ++n) {
        EXPECT_TRUE(recent.contains(window(n))) << n;
    }
}

TEST(RecentTargetedDefrags, DumpsTheWindowsInKeyOrderWithTheirSequenceNumbers)
{
    RecentTargetedDefrags recent;
    recent.remember({2, 1ull << 30});
    recent.remember({1, 3ull << 21});
    recent.remember({2, 0});
    std::ostringstream os;
    recent.Dump(os);
    EXPECT_EQ(os.str(), "LUN 1 HLBA 0x600000\n (seqNo 1)\n"
                        "LUN 2 HLBA 0x0\n (seqNo 2)\n"
                        "LUN 2 HLBA 0x40000000\n (seqNo 0)\n");
}

} // namespace
