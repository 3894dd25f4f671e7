// What the host LBA cache's miss fill asks of the layers above it: where
// the CAT puts the clusters of a host range, the reads of those clusters
// from their zones, and the defragmenter that takes targeted requests. The
// CAT manager registers the answers when the process image loads
// (Registered<MissFillNeighbours>); the defaults are those of a unit with
// no pack: nothing to look up or read, and no defragmenter.
#pragma once

#include <vector>

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class DataWindow;
class IOTracker;

class MissFillNeighbours {
public:
    // Where one host cluster's data lies: a zone and a cluster inside it;
    // both 0 for a host cluster that holds no data.
    struct ClusterLocation {
        UINT32 zone = 0;
        UINT32 cluster = 0;

        bool IsUnmapped() const { return zone == 0 && cluster == 0; }
        bool operator==(const ClusterLocation&) const = default;
    };
    // Host clusters of a lookup from its entry `first`: `count` contiguous
    // clusters of one zone from `at`, or one unmapped cluster.
    struct ClusterRun {
        UINT32 first = 0;
        UINT32 count = 0;
        ClusterLocation at;

        bool IsUnmapped() const { return at.IsUnmapped(); }
    };
    using ClusterRuns = std::vector<ClusterRun>;

    // The lookup's next host cluster added to its runs: the next cluster of
    // the last run's zone joins it, since one zone read covers both.
    static void AppendCluster(ClusterRuns& runs, const ClusterLocation& at)
    {
        if (runs.empty()) {
            runs.push_back({0, 1, at});
            return;
        }
        ClusterRun& last = runs.back();
        if (!at.IsUnmapped() && !last.IsUnmapped() && at.zone == last.at.zone &&
            at.cluster == last.at.cluster + last.count) {
            ++last.count;
            return;
        }
        runs.push_back({last.first + last.count, 1, at});
    }
    // The host clusters the runs cover.
    static UINT32 ClustersOf(const ClusterRuns& runs)
    {
        return runs.empty() ? 0 : runs.back().first + runs.back().count;
    }

    // Host clusters one lookup answers for at most.
    static constexpr UINT32 kMaxClusters = 4624;
    // The defragmenter's default of zone reads per miss that ask for a
    // targeted defragmentation.
    static constexpr UINT32 kDefaultDefragRunThreshold = 8;

    virtual ~MissFillNeighbours() = default;

    // The runs of the host clusters that [lba, lba + sectors) of the LUN
    // touches, in host order, from a read lookup of the CAT that is
    // completed before the call returns; the lookup's or the completion's
    // failure.
    virtual StatusCode LookUpClusters(UINT32, UINT64, UINT32, ClusterRuns& runs, IOTracker&)
    {
        runs.clear();
        return StatusCode::DiskPackNotLoaded;
    }
    // Reads the window's length of user data of the zone from the
    // cluster's first byte.
    virtual StatusCode ReadClusters(UINT32, UINT32, DataWindow&, IOTracker&) { return StatusCode::DiskPackNotLoaded; }
    // Zone reads of one miss from which a read asks for defragmentation.
    virtual UINT32 DefragRunThreshold() { return kDefaultDefragRunThreshold; }
    // Asks for host sectors [start, end) of the LUN to be defragmented.
    virtual void PutTargetedDefrag(UINT32, UINT64, UINT64) {}
};

inline MissFillNeighbours& missFillNeighbours() { return Registered<MissFillNeighbours>::Get(); }
