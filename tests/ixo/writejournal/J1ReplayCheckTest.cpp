// Which replay tags read back from journal memory the replay may read the
// data of: the pools of "/SHJ1" as the kernel's header lays them out.
#include <gtest/gtest.h>

#include "ixo/writejournal/J1ReplayCheck.h"

namespace {

constexpr UINT32 kRegionSize = 0x20000000;
constexpr UINT32 kBulkBuffers = 1918;
// A tag's startOffset counts from the start of the region, while the pool offsets in the header
// count from behind it. That is why kJ1HeaderSize is added here and left out in kernelHeader.
constexpr UINT32 kTransFirst = kJ1HeaderSize;
constexpr UINT32 kBulkFirst = kJ1HeaderSize + kJ1BulkBufferStart;
constexpr UINT32 kBulkEnd = kBulkFirst + kBulkBuffers * kJ1BulkBufferSize;

// The header as the kernel's j1DualPoolInit writes it for a 512 MiB region.
_J1SharedPartitionInfoStruct kernelHeader()
{
    _J1SharedPartitionInfoStruct header{};
    header.TransPoolInfo.BufferStartOffset = 0;
    // The end offsets in the header name the last byte of a pool, hence the -1. The ends in
    // J1BufferArea are exclusive.
    header.TransPoolInfo.BufferEndOffset = kJ1TransBufferCount * kJ1TransBufferSize - 1;
    header.TransPoolInfo.BufferSize = kJ1TransBufferSize;
    header.TransPoolInfo.NumBuffers = kJ1TransBufferCount;
    header.BulkPoolInfo.BufferStartOffset = kJ1BulkBufferStart;
    header.BulkPoolInfo.BufferEndOffset = kJ1BulkBufferStart + kBulkBuffers * kJ1BulkBufferSize - 1;
    header.BulkPoolInfo.BufferSize = kJ1BulkBufferSize;
    header.BulkPoolInfo.NumBuffers = kBulkBuffers;
    return header;
}

// One tag as read back from journal memory, and the verdict expected for it.
struct Case {
    const char* name;
    UINT32 startOffset;
    UINT32 len;
    UINT32 numBufs;
    ReplayTagFault fault;
};

// Length and buffer count are judged together: one or two buffers, which the sectors must fit, or
// none for an unmap. The length then says which pool the offset must lie in, so an offset inside
// the region is still refused when it belongs to the other pool.
TEST(J1ReplayCheck, ATagIsReplayedOnlyFromTheBuffersOfItsPool)
{
    // The crossing rows start inside a pool and end outside it: 32 sectors are 16384 bytes, so
    // from 4096 bytes before the bulk buffers they run 12288 bytes into them. In the wrapping row,
    // 0xFFFFFF00 plus 64 sectors (0x8000 bytes) would be 0x7F00 in 32 bits, which looks like an
    // end inside the pool; the check must not be fooled by that.
    const Case cases[] = {
        {"one sector in the first trans buffer", kTransFirst, 1, 1, ReplayTagFault::None},
        {"64 sectors over two trans buffers", kTransFirst + kJ1TransBufferSize, 64, 2, ReplayTagFault::None},
        {"the last trans buffer", kBulkFirst - kJ1TransBufferSize, 32, 1, ReplayTagFault::None},
        {"1024 sectors over the last two bulk buffers", kBulkEnd - 2 * kJ1BulkBufferSize, 1024, 2,
         ReplayTagFault::None},
        {"an unmap", 0, kLargestTagSectors, 0, ReplayTagFault::None},
        {"an unmap longer than the largest tag", 0, kLargestTagSectors + 1, 0, ReplayTagFault::BadLength},
        {"64 sectors in one trans buffer", kTransFirst, 64, 1, ReplayTagFault::BadLength},
        {"1025 sectors in two bulk buffers", kBulkFirst, 1025, 2, ReplayTagFault::BadLength},
        {"three buffers", kBulkFirst, 600, 3, ReplayTagFault::BadLength},
        {"data without buffers", kTransFirst, 8, 0, ReplayTagFault::BadLength},
        {"in the region's header", 0, 8, 1, ReplayTagFault::OutsideBuffers},
        {"a trans tag among the bulk buffers", kBulkFirst, 8, 1, ReplayTagFault::OutsideBuffers},
        {"a bulk tag among the trans buffers", kTransFirst, 512, 1, ReplayTagFault::OutsideBuffers},
        {"across the end of the trans buffers", kBulkFirst - 4096, 32, 1, ReplayTagFault::OutsideBuffers},
        {"across the end of the bulk buffers", kBulkEnd - kJ1BulkBufferSize, 1024, 2, ReplayTagFault::OutsideBuffers},
        {"past the end of the region", kRegionSize - 4096, 1024, 2, ReplayTagFault::OutsideBuffers},
        {"an offset that wraps", 0xFFFFFF00, 64, 2, ReplayTagFault::OutsideBuffers},
    };
    const J1BufferArea area = j1BufferAreaOf(kernelHeader(), kRegionSize);
    for (const Case& c : cases) {
        J1ReplayTag tag{};
        tag.state = J1ReplayTag::PENDING;
        tag.startOffset = c.startOffset;
        tag.len = c.len;
        tag.numBufs = c.numBufs;
        EXPECT_EQ(replayTagFault(tag, area), c.fault) << c.name;
    }
}

// The header claims 1918 bulk buffers but only three fit the region. The size of the region wins,
// or a tag could send the replay to read behind the mapped memory.
TEST(J1ReplayCheck, PoolsAreCutToTheRegionSize)
{
    // A region that ends inside the bulk buffers its header claims.
    const UINT32 size = kBulkFirst + 3 * kJ1BulkBufferSize;
    const J1BufferArea area = j1BufferAreaOf(kernelHeader(), size);
    EXPECT_EQ(area.bulk.first, kBulkFirst);
    EXPECT_EQ(area.bulk.end, size);
    J1ReplayTag tag{};
    tag.len = 512;
    tag.numBufs = 1;
    // The last whole buffer below the cut is still accepted, and an offset equal to the exclusive
    // end is the first one refused.
    tag.startOffset = size - kJ1BulkBufferSize;
    EXPECT_EQ(replayTagFault(tag, area), ReplayTagFault::None);
    tag.startOffset = size;
    EXPECT_EQ(replayTagFault(tag, area), ReplayTagFault::OutsideBuffers);

    // A region too small for any bulk buffer.
    const J1BufferArea small = j1BufferAreaOf(kernelHeader(), kBulkFirst);
    // With no room for a bulk buffer the pool's end becomes 0, an empty range that no offset can
    // lie in, not even the one where the pool would start.
    tag.startOffset = kBulkFirst;
    EXPECT_EQ(small.bulk.end, 0u);
    EXPECT_EQ(replayTagFault(tag, small), ReplayTagFault::OutsideBuffers);
}

} // namespace
