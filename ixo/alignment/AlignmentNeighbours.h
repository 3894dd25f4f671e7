// What the host LBA alignment asks of the partition parsers above it:
// whether a LUN's partition table has become a dynamic disk, on which no
// partition gets a fresh range at pack load. The default is a unit with
// no parsed partitions.
// TODO(partitions): the partition manager registers its dynamic-disk flag.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class AlignmentNeighbours {
public:
    virtual ~AlignmentNeighbours() = default;

    virtual bool IsDynamicDisk(UINT32) { return false; }
};

inline AlignmentNeighbours& alignmentNeighbours() { return Registered<AlignmentNeighbours>::Get(); }
