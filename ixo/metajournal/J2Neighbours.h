// What the metadata journal asks of the caches above it: a replay writes
// under the disk-LBA metadata cache. The system registers the
// answers when the process image loads (Registered<J2Neighbours>); the
// defaults are those of a unit without caches.
#pragma once

#include "ixo/foundation/Registered.h"

class J2Neighbours {
public:
    virtual ~J2Neighbours() = default;

    // Drops every cached range of the slot from the disk-LBA metadata
    // cache: what it holds may be older than what a replay wrote.
    virtual void ClearDiskLbaSet(unsigned short) {}
};

inline J2Neighbours& j2Neighbours() { return Registered<J2Neighbours>::Get(); }
