// The system manager's answers to the layers below it that must reach the
// system or the layers above them: the disk side's DiskSystem (read-only
// mode, the event logs, the power state, the relayout flag, reboots and the
// policy on failed disks) and the disk pack's DiskPackRegions (the region
// manager and the system's metadata caches). Registered when the system
// manager is made, before any of those layers starts.
#pragma once

void RegisterSystemDiskHooks();
