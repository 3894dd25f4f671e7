// Clusters taken in host order and gathered into runs of adjacent clusters,
// in an array of the caller's: the old and new clusters of a population and
// the freed clusters of a reclaim are handed to the pools run by run.
#pragma once

#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/foundation/Assert.h"

class ClusterRunList {
public:
    // `overflowText` names the count in the assertion when more runs than
    // `capacity` would be needed.
    ClusterRunList(ClusterRun* runs, UINT32 capacity, const char* overflowText)
        : mRuns(runs), mCapacity(capacity), mOverflowText(overflowText)
    {
    }

    // True when the cluster opened a new run.
    bool Append(UINT32 zone, UINT32 cluster)
    {
        if (mCount > 0) {
            ClusterRun& last = mRuns[mCount - 1];
            if (zone == last.startCluster.zone && cluster == last.startCluster.cluster + last.numberOfClusters) {
                ++last.numberOfClusters;
                ++mClusters;
                return false;
            }
        }
        IXO_ASSERT_CMP(mOverflowText, mCount, <, "capacity", mCapacity);
        mRuns[mCount++] = ClusterRun{{zone, cluster}, 1};
        ++mClusters;
        return true;
    }

    const ClusterRun* Runs() const { return mRuns; }
    UINT32 Count() const { return mCount; }
    UINT32 Clusters() const { return mClusters; }
    // The run before the last one, which a new run has just closed.
    const ClusterRun& Closed() const { return mRuns[mCount - 2]; }
    const ClusterRun& Last() const { return mRuns[mCount - 1]; }

private:
    ClusterRun* mRuns;
    UINT32 mCapacity;
    const char* mOverflowText;
    UINT32 mCount = 0;
    UINT32 mClusters = 0;
};
