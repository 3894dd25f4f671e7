// The scavenger ticker: paces the freed-space scavenger by the host's
// activity. Here it keeps whether the host link is up.
// TODO(reclaim): the ticks and the pacing of the scavenger.
#pragma once

#include <atomic>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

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

    // The scavenger's urgency as the pack fills: 0 green, 1 yellow, 2 red.
    // TODO(reclaim): the scavenger runs by it.
    void SetPriority(UINT32 priority) { mPriority = priority; }
    UINT32 GetPriority() const { return mPriority.load(); }

    // The 8-bit tick the CAT stamps on the entries it changes.
    // TODO(reclaim): advanced by the scavenger thread.
    UINT8 tick8() const { return mTick8.load(); }
    void setTick8(UINT8 tick) { mTick8 = tick; }

private:
    ScavengerTicker() = default;

    std::atomic<bool> mHostLinkUp{false};
    std::atomic<UINT32> mPriority{0};
    std::atomic<UINT8> mTick8{0};
};
