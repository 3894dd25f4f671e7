// Drives in the test adapter's bays, brought up as the new-disk
// configuration does up to the flush test: the attach flags, identify data,
// the drive configuration and its monitoring.
#pragma once

#include <gtest/gtest.h>

#include "kernel/disk/diskConfig.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskModel.h"
#include "tests/support/DiskTestAdapter.h"

class DiskSlotFixture {
public:
    explicit DiskSlotFixture(unsigned slots = 2) : mAdapter(slots) { EXPECT_EQ(mAdapter.start(), 1); }

    // A drive of `sectors` logical sectors, attached as a SATA drive.
    void insert(unsigned slot, const char* profile, UINT64 sectors, const char* serial = "DISKTEST0001")
    {
        mAdapter.insertDisk(slot, profile, sectors, serial);
        attachFlags(slot);
    }

    void attachFlags(unsigned slot)
    {
        diskClearDiskFlags(slot);
        diskChangeDiskFlags(slot, DISK_FLAG_DRIVE_PRESENT | DISK_FLAG_DRIVE_SATA_DRIVE | DISK_FLAG_DRIVE_READY, 0);
    }

    // Identify data and configuration, from a cleared drive information.
    DiskInterfaceReturnCode loadConfig(unsigned slot)
    {
        DiskDriveInformationStructure* driveInfo = diskGetDriveInfo(slot, 1);
        DiskInterfaceReturnCode code = diskLoadIdentifyBySlot(slot, &driveInfo->driveIdentity, 0);
        return code != DISK_OK ? code : diskLoadDriveConfig(slot, driveInfo, 0);
    }

    // The configuration and then the monitoring set-up.
    DiskInterfaceReturnCode configure(unsigned slot)
    {
        DiskInterfaceReturnCode code = loadConfig(slot);
        return code != DISK_OK ? code : diskConfigureMonitoring(slot, info(slot));
    }

    DiskDriveInformationStructure* info(unsigned slot) { return diskGetDriveInfo(slot, 0); }
    disktest::DiskTestAdapter& adapter() { return mAdapter; }

private:
    disktest::DiskTestAdapter mAdapter;
};
