#include <gtest/gtest.h>

#include <vector>

#include "platform/board/sataCacheBuffers.h"

namespace {

using vx::SataCacheBuffers;

TEST(SataCacheBuffers, SizesRoundUpToAPowerOfTwo)
{
    const std::pair<size_t, size_t> cases[] = {{512, 512}, {520, 1024}, {4096, 4096}, {5000, 8192}, {1 << 20, 1 << 20}};
    for (const auto& [asked, size] : cases) {
        EXPECT_EQ(SataCacheBuffers::sizeFor(asked), size) << asked;
    }
}

// A buffer given back is what the next take of its size hands out; a take
// of another size gets one of its own.
TEST(SataCacheBuffers, AGivenBufferServesTheNextTakeOfItsSize)
{
    SataCacheBuffers buffers(1 << 20);
    SataCacheBuffers::Buffer first = buffers.take(3000);
    UINT8* const kept = first.get();
    buffers.give(std::move(first), 4096);
    EXPECT_EQ(buffers.keptBytes(), 4096u);

    SataCacheBuffers::Buffer other = buffers.take(8192);
    EXPECT_NE(other.get(), kept);
    EXPECT_EQ(buffers.keptBytes(), 4096u) << "a take of another size leaves it kept";
    EXPECT_EQ(buffers.take(4096).get(), kept);
    EXPECT_EQ(buffers.keptBytes(), 0u);
}

// What is kept never passes the bound: a buffer that would is freed.
TEST(SataCacheBuffers, KeepsNoMoreThanItsBound)
{
    SataCacheBuffers buffers(3 * 4096);
    std::vector<SataCacheBuffers::Buffer> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(buffers.take(4096));
    }
    for (SataCacheBuffers::Buffer& buffer : taken) {
        buffers.give(std::move(buffer), 4096);
    }
    EXPECT_EQ(buffers.keptBytes(), 3 * 4096u);
    buffers.give(buffers.take(8192), 8192);
    EXPECT_EQ(buffers.keptBytes(), 3 * 4096u) << "a larger buffer past the bound is freed";

    SataCacheBuffers none(0);
    none.give(none.take(4096), 4096);
    EXPECT_EQ(none.keptBytes(), 0u) << "a cache of no size keeps nothing";
}

} // namespace
