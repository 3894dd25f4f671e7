/*
 * Judges a replay tag read back from journal memory before its data is read. j1BufferAreaOf turns
 * the region's header into two clipped byte spans, and replayTagFault holds the tag's offset,
 * length and buffer count against its own pool's span. Nothing here keeps state or takes a lock.
 */
#include "ixo/writejournal/J1ReplayCheck.h"

#include <algorithm>

namespace {

constexpr UINT64 kSectorBytes = 512;

J1PoolSpan spanOf(const _WriteBufferPoolInfo& pool, UINT64 regionEnd)
{
    J1PoolSpan span;
    // The empty span 0 to 0 makes a tag with data in this pool fail as OutsideBuffers.
    if (pool.NumBuffers == 0) {
        return span;
    }
    // The pool's offsets count from the data area after the header.
    const UINT64 first = UINT64{kJ1HeaderSize} + pool.BufferStartOffset;
    // BufferEndOffset names the last byte itself, hence the 1 added to get an end past it.
    const UINT64 end = std::min(UINT64{kJ1HeaderSize} + pool.BufferEndOffset + 1, regionEnd);
    if (first >= end) {
        return span;
    }
    span.first = static_cast<UINT32>(first);
    span.end = static_cast<UINT32>(end);
    span.bufferBytes = pool.BufferSize;
    return span;
}

} // namespace

J1BufferArea j1BufferAreaOf(const _J1SharedPartitionInfoStruct& header, unsigned long j1Size)
{
    return {spanOf(header.TransPoolInfo, j1Size), spanOf(header.BulkPoolInfo, j1Size)};
}

ReplayTagFault replayTagFault(const J1ReplayTag& tag, const J1BufferArea& area)
{
    if (tag.len > kLargestTagSectors) {
        return ReplayTagFault::BadLength;
    }
    if (tag.numBufs == 0 && tag.startOffset == 0) {
        return ReplayTagFault::None;
    }
    const J1PoolSpan& pool = tag.isBulk() ? area.bulk : area.trans;
    const UINT64 bytes = UINT64{tag.len} * kSectorBytes;
    // Summed in 64 bits, so a damaged startOffset near 4 GB cannot wrap round and seem to fit.
    if (tag.startOffset < pool.first || UINT64{tag.startOffset} + bytes > pool.end) {
        return ReplayTagFault::OutsideBuffers;
    }
    if ((tag.numBufs != 1 && tag.numBufs != 2) || bytes > UINT64{tag.numBufs} * pool.bufferBytes) {
        return ReplayTagFault::BadLength;
    }
    return ReplayTagFault::None;
}

std::ostream& operator<<(std::ostream& os, ReplayTagFault fault)
{
    switch (fault) {
    case ReplayTagFault::None:
        return os << "none";
    case ReplayTagFault::OutsideBuffers:
        return os << "data outside its J1 buffers";
    case ReplayTagFault::BadLength:
        return os << "length beyond its buffers";
    case ReplayTagFault::UnknownLunOrRange:
        return os << "unknown LUN or range";
    }
    return os << "unknown";
}
