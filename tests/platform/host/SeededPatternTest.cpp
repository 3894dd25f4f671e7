/*
 * Fills buffers with seeded block data and checks that the comparing, naming and zero-testing
 * helpers agree with what was written. patternFirstDiffering returns the index of the first block
 * that does not match, or the number of blocks when they match: over four blocks, 4 is a full
 * match and 0 means the first block already differs. patternBlockName goes the other way and reads
 * from the data itself which write it came from.
 */
#include <cstring>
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
    // The last start is 100 plus the 1999 sizes before it, so a change in a single one of those
    // sizes would show in this number.
    EXPECT_EQ(host::seededPieces(7, 100, 2000, 1024).back().startBlk, pieces.back().startBlk);
    EXPECT_NE(host::seededPieces(8, 100, 2000, 1024).back().startBlk, pieces.back().startBlk);
}

TEST(SeededPattern, TheDataDependsOnSeedLunAndBlockAndSeedZeroIsZeros)
{
    const std::vector<UINT8> data = seeded(3, 50, 4);
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, data.data()), 4u);
    EXPECT_EQ(host::patternFirstDiffering(4, 50, 4, data.data()), 0u) << "another seed";
    // The buffer's first block was filled as block 50 and is checked here as block 51.
    EXPECT_EQ(host::patternFirstDiffering(3, 51, 3, data.data()), 0u) << "the same data a block further";
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, data.data(), 1), 0u) << "another LUN";
    std::vector<UINT8> lunTwo(data.size());
    host::patternFill(3, 50, 4, lunTwo.data(), 2);
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, lunTwo.data(), 2), 4u);
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, lunTwo.data(), 1), 0u);
    std::vector<UINT8> flipped = data;
    // One bit in the third block: blocks 0 and 1 still match, so the answer is index 2.
    flipped[2 * host::kPatternBlockBytes + 511] ^= 1;
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 4, flipped.data()), 2u);
    const std::vector<UINT8> zeros(host::kPatternBlockBytes);
    EXPECT_EQ(host::patternFirstDiffering(0, 9, 1, zeros.data()), 1u);
}

TEST(SeededPattern, AGenerationNamesTheWriteItsBlockCameFromAndZeroKeepsTheUnnamedPattern)
{
    std::vector<UINT8> unnamed(2 * host::kPatternBlockBytes);
    host::patternFill(3, 50, 2, unnamed.data(), 1, 0);
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 2, unnamed.data(), 1), 2u);
    EXPECT_EQ(host::patternBlockName(unnamed.data()), std::nullopt);

    std::vector<UINT8> named(2 * host::kPatternBlockBytes);
    host::patternFill(3, 50, 2, named.data(), 1, 9);
    EXPECT_EQ(host::patternFirstDiffering(3, 50, 2, named.data(), 1), 0u);
    // Seed 3, LUN 1, block 51, generation 9: the fill began at 50, and the second block carries
    // its own number.
    const host::PatternBlockName second{3, 1, 51, 9};
    EXPECT_EQ(host::patternBlockName(named.data() + host::kPatternBlockBytes), second);
    std::vector<UINT8> other(host::kPatternBlockBytes);
    host::patternFill(3, 50, 1, other.data(), 1, 10);
    EXPECT_NE(0, memcmp(other.data() + 32, named.data() + 32, host::kPatternBlockBytes - 32))
        << "the rest of the block differs by generation too";

    // A name whose data is not its own: a block torn between two writes,
    // one bit flipped, a name over another block's data.
    std::vector<UINT8> torn = named;
    std::copy(other.begin() + 256, other.end(), torn.begin() + 256);
    std::vector<UINT8> flipped = named;
    // Byte 300 lies past the 32 bytes of the name, so the name stays intact and just the data
    // behind it is wrong.
    flipped[300] ^= 1;
    std::vector<UINT8> moved = named;
    // The second block now says it is block 50 while its data is that of block 51.
    std::copy(named.begin(), named.begin() + 32, moved.begin() + host::kPatternBlockBytes);
    for (const UINT8* bad : {torn.data(), flipped.data(), moved.data() + host::kPatternBlockBytes}) {
        EXPECT_EQ(host::patternBlockName(bad), std::nullopt);
    }
    const std::vector<UINT8> zeros(host::kPatternBlockBytes);
    EXPECT_TRUE(host::patternBlockZeros(zeros.data()));
    EXPECT_FALSE(host::patternBlockZeros(named.data()));
}

} // namespace
