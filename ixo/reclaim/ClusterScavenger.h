// The cluster scavenger: gives back the clusters of host blocks the host
// has freed. Here it keeps its nested stop count, which those that must
// not meet it while they work (a LUN deletion) raise and lower.
// TODO(reclaim): the scavenger thread, which waits while it is stopped.
#pragma once

#include <mutex>

#include "platform/vx/vxTypes.h"

class ClusterScavenger {
public:
    static ClusterScavenger* GetInstance();
    ClusterScavenger(const ClusterScavenger&) = delete;
    ClusterScavenger& operator=(const ClusterScavenger&) = delete;

    // Each Stop is lifted by one Resume; a Resume without a Stop is a
    // broken invariant.
    void Stop();
    void Resume();
    bool IsStopped() const;

private:
    ClusterScavenger() = default;

    mutable std::mutex mLock;
    UINT32 mStopCount = 0;
};
