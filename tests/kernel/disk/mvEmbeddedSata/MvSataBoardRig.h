// The default 5-slot board (type 9) as the SoC SATA tests need it, set up
// once per test program: a state folder with drives in bays 0 and 5 (the
// SoC SATA core's channels 0 and 1), the board's disk tables with a device
// record per slot, the New Disk Thread, the plug-and-play queues, the two
// SoC slots registered and their drives powered, started by the "Sata
// Evnt" thread, configured and acknowledged. The core's unit is set up
// once in a kernel's life, so every test shares this board and leaves its
// drives as it found them.
#pragma once

#include <gtest/gtest.h>
#include <string>

#include "kernel/disk/diskTypes.h"
#include "kernel/disk/mvEmbeddedSata/mvEmbSataInterface.h"
#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"
#include "platform/vx/tickLib.h"
#include "tests/kernel/disk/AlignedBytes.h"

namespace mvsatatest {

constexpr UINT32 kSocSlots[] = {0, 5};
constexpr UINT64 kDiskSectors = 262144; // 128 MiB

class MvSataBoardRig {
public:
    // The board, set up on first use; a failure is reported to the test.
    static MvSataBoardRig& get();

    bool ready() const { return mReady; }
    // What the set-up printed: the registration and the drives' start.
    const std::string& startOutput() const { return mStartOutput; }
    std::string imagePath(UINT32 slot) const;
    MvSataInterfaceData* data() const;
    // Powers the slot's drive (again) and waits until it is configured
    // and its insertion acknowledged; true when it got there.
    bool startDrive(UINT32 slot, DiskPowerState mode = DISK_POWER_STATE_ON);
    // Waits until the slot's drive has a new insertion than `before` and
    // acknowledges it; true when it got there.
    static bool acknowledgeNewInsertion(UINT32 slot, UINT32 before);

private:
    MvSataBoardRig();
    void setUp();

    std::string mRoot;
    std::string mStartOutput;
    bool mReady = false;
};

// A test on the shared board: the board ready before it, the clock at its
// own pace after it.
class MvSataBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mRig = &MvSataBoardRig::get();
        ASSERT_TRUE(mRig->ready()) << mRig->startOutput();
    }
    void TearDown() override { vx::clockScaleSet(1); }

    MvSataBoardRig* mRig = nullptr;
};

// Data buffers on cache lines, as the disk interface wants them.
using Bytes = disktest::AlignedBytes;

// A packet for one READ or WRITE DMA EXT on the slot's channel.
DiskIoTransferPacket mvSataDmaPacket(UINT32 slot, UINT8 command, UINT64 lba, DiskSglElement* sgl, UINT16 elements);

} // namespace mvsatatest
