// What the host LBA cache's write-back asks of the layers above it: the
// clusters the CAT gives a write, where a cluster run lies in its zone, and
// the zone write itself. The CAT manager registers the answers when the
// process image loads (Registered<HostLbaWriteServices>); the defaults are
// those of a unit with no CAT: no range is addressable and nothing can be
// written.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class IOTracker;
class PostWriteElem;
struct ClusterRun;

class HostLbaWriteServices {
public:
    // One run of an allocation: its zone, its byte offset there, its clusters.
    struct RunPlace {
        UINT32 zone = 0;
        UINT64 zoneOffset = 0;
        UINT32 clusters = 0;
    };

    virtual ~HostLbaWriteServices() = default;

    // Whether the CAT addresses [lba, lba + sectors) of the LUN.
    virtual bool IsRangeAddressable(UINT32, UINT64, UINT32) { return false; }
    // The CAT manager's ClusterRangeCheck and ClusterRangePopulate.
    virtual StatusCode ClusterRangeCheck(UINT32, UINT64&, UINT32, ClusterRun*, UINT32&, UINT32&)
    {
        return StatusCode::NotExecuted;
    }
    virtual StatusCode ClusterRangePopulate(PostWriteElem&, UINT32&, ClusterRun*, UINT32&, ClusterRun*)
    {
        return StatusCode::NotExecuted;
    }
    // An array of `count` runs, whose type this layer does not see, and
    // its release.
    virtual ClusterRun* NewRuns(UINT32) { return nullptr; }
    virtual void DeleteRuns(ClusterRun*) {}
    // Run `index` of an allocation's runs.
    virtual RunPlace PlaceOf(const ClusterRun*, UINT32) { return {}; }
    // Unmaps the host clusters of [lba, lba + sectors) (whole clusters) as a
    // host's release; the caller holds the write-worker interlock over them.
    virtual StatusCode UnmapHostClusters(UINT32, UINT64, UINT64) { return StatusCode::NotExecuted; }
    // The zone manager's write of user data at a byte offset of the zone.
    virtual StatusCode WriteZone(UINT32, UINT64, DataWindow&, IOTracker&) { return StatusCode::NotExecuted; }
};

inline HostLbaWriteServices& hostLbaWriteServices() { return Registered<HostLbaWriteServices>::Get(); }
