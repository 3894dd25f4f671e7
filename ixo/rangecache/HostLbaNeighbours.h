// What the host LBA cache asks of the layers above it: the CAT manager,
// each LUN's addressable end as the lookup table's zone-info header
// records it, the host request handler's read counts and diagnostics,
// and the system's own tracker. The system registers the answers when the
// process image loads (Registered<HostLbaNeighbours>); the defaults are
// those of a unit without a CAT, where no set is a LUN, without host
// reads and without a tracker.
#pragma once

#include <iosfwd>

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class CATManager;
class HostLbaTracker;
struct _readahead_element;

class HostLbaNeighbours {
public:
    virtual ~HostLbaNeighbours() = default;

    // The CAT manager; null where there is none.
    virtual CATManager* CatManager() { return nullptr; }
    // The LUN's maximum LBA in the header of the manager's lookup table;
    // false when the set is no LUN of that header (not below its maxLuns,
    // or no header is loaded).
    virtual bool LunMaxLba(CATManager&, UINT32, UINT64&) { return false; }
    // The host request handler's reads answered at once, which the
    // read-ahead statistics show and clear with theirs, and the reads of
    // its handler threads together.
    virtual UINT32 ReadsAnsweredAtOnce() { return 0; }
    virtual void ClearReadsAnsweredAtOnce() {}
    virtual UINT64 HandlerThreadReads() { return 0; }
    // The host request handler threads' diagnostics.
    virtual void TopEndDiags(std::ostream&) {}
    // Hands a read-ahead to the dispatcher's read threads through the
    // handlers' read queue; without them nothing reads ahead.
    virtual void PushToReadQueue(_readahead_element&) {}
    // The system manager's tracker, for the console and the diagnostics;
    // null until the system has made it.
    virtual HostLbaTracker* Tracker() { return nullptr; }
};

inline HostLbaNeighbours& hostLbaNeighbours() { return Registered<HostLbaNeighbours>::Get(); }
