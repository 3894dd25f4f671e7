// What the host LBA cache's prefill workers ask of the layers above it: the
// read of one element through the CAT manager, and the dispatcher's
// per-core list of working threads, which a worker joins while it works.
// The system registers the answers when the process image loads
// (Registered<PrefillNeighbours>); the defaults are those of a unit with
// neither: nothing is read and no list is kept.
#pragma once

#include "ixo/foundation/Registered.h"

class IOTracker;
struct _readahead_element;

class PrefillNeighbours {
public:
    virtual ~PrefillNeighbours() = default;

    // Reads the element's range into the host LBA cache.
    virtual void ReadAhead(_readahead_element&, IOTracker&) {}
    virtual void AddToWorkerList(unsigned long, int, long) {}
    virtual void RemoveFromWorkerList(unsigned long, int) {}
};

inline PrefillNeighbours& prefillNeighbours() { return Registered<PrefillNeighbours>::Get(); }
