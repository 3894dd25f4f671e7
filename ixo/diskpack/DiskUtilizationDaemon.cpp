#include "ixo/diskpack/DiskUtilizationDaemon.h"

DiskUtilizationDaemon* DiskUtilizationDaemon::GetInstance()
{
    static DiskUtilizationDaemon* instance = new DiskUtilizationDaemon;
    return instance;
}

StatusCode DiskUtilizationDaemon::LoadDiskPack()
{
    mWatermarkStatus = 0;
    DUDUpdate(false, nullptr);
    return StatusCode::Success;
}

StatusCode DiskUtilizationDaemon::UnloadDiskPack() { return StatusCode::Success; }

// The daemon runs no thread, so there is nothing to wake.
// TODO(diskpack): give the daemon's wake semaphore.
void DiskUtilizationDaemon::WakeDUD() {}

// TODO(diskpack): recompute the capacity, the meter, the slow mode.
void DiskUtilizationDaemon::DUDUpdate(bool, BgSched::BackgroundProcess*) {}

// TODO(diskpack): post the free, total, unprotected and watermark events.
void DiskUtilizationDaemon::PostEventCapacity() {}
