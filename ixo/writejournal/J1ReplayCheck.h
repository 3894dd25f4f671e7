// What the replay at pack load accepts of the replay tags it reads back
// from journal memory. That memory outlived a power loss and is not
// trusted: a tag is written again only when its data lies in the J1
// buffers of its pool, its length fits the buffers it claims and it is no
// longer than the largest tag. The LUN and its range are the host-data
// cache's to judge.
#pragma once

#include <ostream>

#include "abi/j1PartitionLayout.h"
#include "ixo/writejournal/J1ReplayLayout.h"
#include "platform/vx/vxTypes.h"

// The largest tag, in sectors.
constexpr UINT32 kLargestTagSectors = 4608;

// One pool's buffers as offsets from the base of "/SHJ1".
struct J1PoolSpan {
    UINT32 first = 0; // the first buffer's first byte
    UINT32 end = 0;   // past the last buffer's last byte
    UINT32 bufferBytes = 0;
};

// The buffer pools of "/SHJ1" as the kernel's header at its base describes
// them, each cut to the region's j1Size bytes.
struct J1BufferArea {
    J1PoolSpan trans;
    J1PoolSpan bulk;
};
J1BufferArea j1BufferAreaOf(const _J1SharedPartitionInfoStruct& header, unsigned long j1Size);

enum class ReplayTagFault {
    None,
    OutsideBuffers, // the data does not lie in its pool's buffers
    // Longer than the largest tag, or than the 1 or 2 buffers it claims.
    BadLength,
    // Judged by the host-data cache: no LUN of the CAT, or not its range.
    UnknownLunOrRange,
};

// Whether the data of a tag that is to be replayed (PENDING or EXECUTED,
// len not 0) may be read; never UnknownLunOrRange. A tag without journal
// data (numBufs and startOffset 0) is an unmap and needs no buffer.
ReplayTagFault replayTagFault(const J1ReplayTag& tag, const J1BufferArea& area);

std::ostream& operator<<(std::ostream& os, ReplayTagFault fault);
