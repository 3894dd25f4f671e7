// What the journal asks of the layers above it: its pins on the cache
// handles (CacheTrackerObject) that its records name, the dispatcher's
// per-core list of working threads, which a spill thread joins while it
// spills, the report that the pack cannot go on, and the disk-LBA metadata
// cache under which a replay writes. The system registers the answers when
// the process image loads (Registered<J2Neighbours>); the defaults are
// those of a unit without them: no cache to pin, no list, and a report
// that only prints.
#pragma once

#include "ixo/foundation/Registered.h"

class J2Neighbours {
public:
    virtual ~J2Neighbours() = default;

    // The journal's pin on a handle's range, from its commit until the
    // spill (or the cleansing) lets it go; the last release deletes it.
    virtual void PreventEviction(void* /*clid*/) {}
    virtual void AllowEviction(void* /*clid*/) {}
    virtual void MarkRangeClean(void* /*clid*/) {}
    // Staged and not yet committed: the range stays with its handle.
    virtual void MarkRangeDirty(void* /*clid*/) {}
    virtual void AddToWorkerList(unsigned long /*core*/, int /*priority*/, long /*timeSlice*/) {}
    virtual void RemoveFromWorkerList(unsigned long /*core*/, int /*priority*/) {}
    // Reboots the unit once a system is there.
    virtual void NonViableDiskPack(const char* reporter);
    // Drops every cached range of the slot from the disk-LBA metadata
    // cache: what it holds may be older than what a replay wrote.
    virtual void ClearDiskLbaSet(unsigned short) {}
};

inline J2Neighbours& j2Neighbours() { return Registered<J2Neighbours>::Get(); }
