#include <gtest/gtest.h>

#include "kernel/board/boardLeds.h"

namespace {

TEST(PmuDimming, HostLevelsMapToTheDimmingDefault)
{
    const int cases[][2] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(sendPmuDimming(c[0]), 0);
        EXPECT_EQ(dimmingDefaultState, c[1]) << c[0];
    }
}

} // namespace
