/*
 * Checks the zlib compressor and the copying base class on clusters held in heap-backed variable
 * blocks. One helper fills a block with text that shrinks well, another with noise that does not,
 * and the tests pass such blocks through compress and decompress. A block's used length is what
 * one call hands to the next. Refused calls must leave the destination's used length as it was, so
 * destinations start with odd values such as 123 or 7.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ixo/memory/CompressionZIP.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

using databuffertest::PoolsFixture;

VariableDataBlock block(unsigned long size, UINT32 used = 0)
{
    return VariableDataBlock(new DataBlock::DataBlockValue(size, false), used);
}

// The literal has 13 characters before its terminator, so the modulus repeats the text without a
// zero byte.
void fillCompressible(VariableDataBlock& b)
{
    for (UINT32 i = 0; i < b.Size(); ++i) {
        b.Data()[i] = static_cast<UINT8>("cluster data "[i % 13]);
    }
}

// Bytes that do not compress: a stream of them is longer than they are.
void fillRandom(VariableDataBlock& b)
{
    // The seed must not be zero, since the shifts and XORs would then yield zero for ever. Being
    // fixed, it gives the same bytes on each run.
    UINT32 x = 2463534242u;
    for (UINT32 i = 0; i < b.Size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b.Data()[i] = static_cast<UINT8>(x);
    }
}

class CompressionTest : public PoolsFixture {};

TEST_F(CompressionTest, ZipRoundTripRestoresTheClusterAndIgnoresBytesAfterTheStream)
{
    CompressionZIP zip;
    EXPECT_EQ(zip.getCompressionID(), 2u);
    VariableDataBlock source = block(4096, 4096);
    fillCompressible(source);
    VariableDataBlock packed = block(4096, 0);
    // The 0xCC filling shows whether the compressor wrote past the length it reports, and gives
    // the decompressor trailing bytes it has to ignore.
    memset(packed.Data(), 0xCC, packed.Size());
    ASSERT_TRUE(zip.compressCluster(source, packed));
    EXPECT_LT(packed.mUsedLength, 4096u / 4);
    EXPECT_EQ(packed.Data()[packed.mUsedLength], 0xCC);

    VariableDataBlock restored = block(4096, 0);
    ASSERT_TRUE(zip.decompressCluster(packed, restored));
    EXPECT_EQ(restored.mUsedLength, 4096u);
    EXPECT_EQ(memcmp(restored.Data(), source.Data(), 4096), 0);
}

TEST_F(CompressionTest, ZipRefusesWhatDoesNotFit)
{
    CompressionZIP zip;
    VariableDataBlock source = block(4096, 4096);
    fillRandom(source);
    VariableDataBlock small = block(4096, 123);
    EXPECT_FALSE(zip.compressCluster(source, small));
    EXPECT_EQ(small.mUsedLength, 123u);

    // The used length is checked before zlib sees anything.
    VariableDataBlock packed = block(1024, 0);
    VariableDataBlock compressible = block(1024, 1024);
    fillCompressible(compressible);
    ASSERT_TRUE(zip.compressCluster(compressible, packed));
    // One byte more than the block's 1024, so the length alone is reason enough to refuse.
    packed.mUsedLength = 1025;
    VariableDataBlock dest = block(1024, 7);
    EXPECT_FALSE(zip.decompressCluster(packed, dest));
    EXPECT_EQ(dest.mUsedLength, 7u);

    // A damaged stream fails its check.
    packed.mUsedLength = 100;
    packed.Data()[10] ^= 0xFF;
    EXPECT_FALSE(zip.decompressCluster(packed, dest));
    EXPECT_EQ(dest.mUsedLength, 7u);
}

TEST_F(CompressionTest, EstimatesAndTheBaseCopy)
{
    struct Copying : CompressionBase {
        unsigned long getCompressionID() override { return 0; }
    } copying;
    CompressionZIP zip;
    VariableDataBlock source = block(4608, 4097);
    // The estimate halves the used length and rounds down: 4097 / 2 = 2048. Halving the block's
    // size of 4608 would give 2304.
    EXPECT_EQ(zip.estimateCompressedSize(source), 2048u);
    EXPECT_EQ(copying.estimateCompressedSize(source), 4097u);

    VariableDataBlock dest = block(4096, 9);
    EXPECT_FALSE(copying.compressCluster(source, dest));
    EXPECT_EQ(dest.mUsedLength, 9u);
    // The base class decompresses by copying, so the used length is cut to what the 4096-byte
    // destination can hold.
    source.mUsedLength = 4096;
    fillCompressible(source);
    EXPECT_TRUE(copying.decompressCluster(source, dest));
    EXPECT_EQ(dest.mUsedLength, 4096u);
    EXPECT_EQ(memcmp(dest.Data(), source.Data(), 4096), 0);
}

} // namespace
