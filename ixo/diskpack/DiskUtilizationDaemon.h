// The disk utilisation daemon ("DUD"): recomputes the pack's capacity
// figures, draws the capacity meter and reports the watermarks. Here it
// holds its status word and the entries others call, which on a unit with
// no pack have nothing to recompute.
// TODO(diskpack): the daemon's threads, capacity figures, meter and slow
// mode; the sampling of the system manager's histories.
#pragma once

#include "ixo/debug/ManagerBase.h"
#include "ixo/scheduler/BgSched.h"

class DiskUtilizationDaemon : public ManagerBase {
public:
    static DiskUtilizationDaemon* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override;
    StatusCode UnloadDiskPack() override;

    // Wakes the daemon so that it recomputes utilisation now.
    void WakeDUD();
    // An immediate update; `forceMeter` sets the capacity meter even when
    // the daemon does not drive it.
    void DUDUpdate(bool forceMeter, BgSched::BackgroundProcess* bgp);
    // Posts the capacity events (free, total, unprotected, watermarks).
    void PostEventCapacity();

    // Status word bits, carried by the watermark event.
    static constexpr UINT32 kLowWatermark = 0x1;
    static constexpr UINT32 kHighWatermark = 0x2;
    static constexpr UINT32 kNoRedundancy = 0x4;
    UINT32 mWatermarkStatus = 0;

private:
    DiskUtilizationDaemon() = default;
};
