// The "/disk" device: one device for all slots, through which the storage
// process asks for the interface's and a drive's capabilities, a drive's
// status attributes and insertion status, frees blocks or a whole drive, and
// reads and writes. Requests are the records of abi/diskDeviceRecords.h.
#pragma once

#include "abi/diskDeviceRecords.h"
#include "kernel/disk/diskInterface.h"

using zelko::abi::Disk2DiskCapabilitesRequest;
using zelko::abi::Disk2DriveStatusRequest;
using zelko::abi::Disk2FirmwareUpdateRequest;
using zelko::abi::Disk2FreeRequest;
using zelko::abi::Disk2InsertStatusRequest;
using zelko::abi::Disk2InterfaceCapabilitiesRequest;
using zelko::abi::Disk2RequestHeader;
using zelko::abi::Disk2TransferRequest;

constexpr const char* kDiskVx2DeviceName = "/disk";
constexpr UINT32 kDiskVx2MaxSglLength = 128;
constexpr UINT32 kDiskVx2DefaultTimeout = 28; // seconds

// The device record of "/disk", allocated once at start-up.
struct DiskVx2DeviceStructure {
    DEV_HDR devHdr;
    DiskSlotData* slotTable;
    DiskAdapterInstance* adapterTable;
    UINT32* adapterCount;
    UINT32* slotCount;
    UINT64 capabilitiesBitmap;
    UINT32 maxSGLLength;
    UINT32 defaultTimeout;
};

// After the disk interface's start-up: gives every slot its device record,
// registers the slots with their adapters and adds "/disk"; 1 on success.
int diskVx2InterfaceInitialise();

void* diskVx2DriverOpen(DEV_HDR* device, const char* name, int flags, int mode);
STATUS diskVx2DriverClose(void* device);
// Carries out the request the argument points to (its header's
// command.base, whatever `function` is) and leaves its result in the
// request's status.base; returns 0.
int diskVx2DriverIoctl(void* device, int function, _Vx_ioctl_arg_t request);

// Microcode download to a SATA drive; not reachable through the ioctl.
void diskFirmwareUpdate(DiskVx2DeviceStructure* driver, Disk2FirmwareUpdateRequest* request);
