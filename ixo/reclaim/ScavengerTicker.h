// The scavenger ticker: paces the freed-space scavenger by the host's
// activity. Here it keeps whether the host link is up.
// TODO(reclaim): the ticks and the pacing of the scavenger.
#pragma once

#include <atomic>

#include "ixo/foundation/StatusCode.h"

class ScavengerTicker {
public:
    static ScavengerTicker* GetInstance();
    ScavengerTicker(const ScavengerTicker&) = delete;
    ScavengerTicker& operator=(const ScavengerTicker&) = delete;

    StatusCode LoadDiskPack() { return StatusCode::Success; }
    StatusCode UnloadDiskPack() { return StatusCode::Success; }

    void HostLinkHasComeUp() { mHostLinkUp = true; }
    void HostLinkHasGoneDown() { mHostLinkUp = false; }
    bool IsHostLinkUp() const { return mHostLinkUp.load(); }

private:
    ScavengerTicker() = default;

    std::atomic<bool> mHostLinkUp{false};
};
