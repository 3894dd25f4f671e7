#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "platform/host/SeededPattern.h"

namespace {

std::vector<UINT8> seeded(UINT32 seed, UINT64 startBlk, UINT32 blocks)
{
    std::vector<UINT8> data(size_t(blocks) * host::kPatternBlockBytes);
    host::patternFill(seed, startBlk, blocks, data.data());
    return data;
}

TEST(SeededPattern, ThePiecesAreNeighbouringCommandsOfOneToTheMostBlocksTheSameForTheSameSeed)
{
    const std::vector<host::Piece> pieces = host::seededPieces(7, 100, 2000, 1024);
    ASSERT_EQ(pieces.size(), 2000u);
    UINT64 at = 100;
    std::set<UINT32> sizes;
    for (const host::Piece& p : pieces) {
        EXPECT_EQ(p.startBlk, at);
        EXPECT_GE(p.numBlks, 1u);
        EXPECT_LE(p.numBlks, 1024u);
        sizes.insert(p.numBlks);
        at += p.numBlks;
    }
    EXPECT_GT(sizes.size(), 500u) << "sizes spread over the range";
    EXPECT_EQ(host::seededPieces(7, 100, 2000, 1024).back().startBlk, pieces.back().startBlk);
    EXPECT_NE(host::seededPieces(8, 100, 2000, 1024).back().startBlk, pieces.back().startBlk);
}

TEST(SeededPattern, TheDataDependsOnSeedLunAndBlockAndSeedZeroIsZeros)
{
    const std::vector<UINT8> data = seeded(3, 50, 4);
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, data.data()), 4u);
    EXPECT_EQ(host::patternFirstDiffering(4, 50, 4, data.data()), 0u) << "another seed";
    EXPECT_EQ(host::patternFirstDiffering(3, 51, 3, data.data()), 0u) << "the same data a block further";
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, data.data(), 1), 0u) << "another LUN";
    std::vector<UINT8> lunTwo(data.size());
    host::patternFill(3, 50, 4, lunTwo.data(), 2);
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, lunTwo.data(), 2), 4u);
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, lunTwo.data(), 1), 0u);
    std::vector<UINT8> flipped = data;
    flipped[2 * host::kPatternBlockBytes + 511] ^= 1;
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, flipped.data()), 2u);
    const std::vector<UINT8> zeros(host::kPatternBlockBytes);
    EXPECT_EQ(host::patternFirstDiffering(0, 9, 1, zeros.data()), 1u);
}

} // namespace
