/*
 * Brings up one simulated board for the whole test program and hands it to the tests. The first
 * call of get() writes a state folder with a board configuration and disk images, points the
 * platform at it, then runs the kernel's own set-up up to drives that are started and
 * acknowledged. A failed step ends the set-up early and leaves the rig not ready, with the console
 * output kept to explain it. Later calls reuse the same board, whatever the outcome was.
 */
#include "tests/kernel/disk/mvEmbeddedSata/MvSataBoardRig.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kernel/base/rtpEvent.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/mvEmbeddedSata/mvSataAdapter.h"
#include "kernel/disk/mvEmbeddedSata/vxwSataIAL.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/platformConfig.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace mvsatatest {

namespace {

constexpr UINT32 kBoardSlots = 6;
// The SoC SATA unit's entry of the 5-slot board's adapter table.
constexpr UINT32 kSocAdapter = 2;

// Readiness alone is not enough: a slot whose insertion number is still 0 has no insertion that
// could be acknowledged.
bool driveUsable(UINT32 slot) { return diskCheckDriveReadyBySlot(slot) && diskGetInsertionSequenceNumber(slot) != 0; }

} // namespace

MvSataBoardRig& MvSataBoardRig::get()
{
    static MvSataBoardRig* rig = new MvSataBoardRig;
    return *rig;
}

MvSataBoardRig::MvSataBoardRig()
{
    mRoot = teststate::makeTempFolder("mvsata");
    // The state folder goes with the program; the board stays until then.
    static std::string root = mRoot;
    // atexit takes a plain function, so the lambda cannot capture and reads the static copy
    // instead. That copy is built before the registration and is therefore destroyed after the
    // handler has run. The error_code overload keeps a failed removal from throwing during exit.
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    // The steps live in a void method because the ASSERT macros return from the function they
    // stand in, which a constructor does not allow.
    mStartOutput = testconsole::consoleOf([this] { setUp(); });
}

std::string MvSataBoardRig::imagePath(UINT32 slot) const
{
    return teststate::bayImagePath(mRoot + "/state", int(slot));
}

MvSataInterfaceData* MvSataBoardRig::data() const
{
    return static_cast<MvSataInterfaceData*>(diskAdapterTable[kSocAdapter].controllerDataPointer);
}

void MvSataBoardRig::setUp()
{
    std::string state = mRoot + "/state";
    std::filesystem::create_directories(state + "/bd0");
    std::filesystem::create_directories(state + "/disks");
    std::filesystem::create_directories(mRoot + "/romfs");
    std::string conf = "hwRevision = 0x00D3\nbattery = present\n";
    // Every slot gets a line, such as "slot05 = disks/slot05.img", but images are created below
    // for the SoC slots only.
    for (UINT32 slot = 0; slot < kBoardSlots; ++slot) {
        char line[64];
        snprintf(line, sizeof line, "slot%02u = disks/slot%02u.img\n", slot, slot);
        conf += line;
    }
    teststate::hostWrite(state + "/board.conf", conf);
    for (UINT32 slot : kSocSlots) {
        (void)teststate::makeBayDisk(state, int(slot), "rotating", kDiskSectors * 512, "MVSATA0001");
    }
    vx::PlatformConfig config = vx::platformConfig();
    config.stateDir = state;
    config.romfsDir = mRoot + "/romfs";
    vx::platformConfigSet(config);
    vx::sataDisksReset();
    vx::boardPinsReset();
    bspInitGpp();
    ASSERT_EQ(bspInitIO(), 0);
    ASSERT_EQ(usrSetupSata(), 0);
    rtpEventInit();
    bspDiskConfigureDiskTable();
    ASSERT_EQ(diskSlotTotalCount, kBoardSlots);
    for (UINT32 slot = 0; slot < kBoardSlots; ++slot) {
        diskSlotTable[slot].device = diskInitDeviceHeader(slot);
        ASSERT_NE(diskSlotTable[slot].device, nullptr);
    }
    ASSERT_EQ(diskConfigureNewDiskThreadInit(), 1);
    for (UINT32 slot : kSocSlots) {
        ASSERT_EQ(diskSlotTable[slot].instanceIndex, kSocAdapter);
        ASSERT_EQ(mvSataControllerRegister(&diskAdapterTable[kSocAdapter], &diskSlotTable[slot]), 1);
    }
    diskSystemInitialised = 1;
    for (UINT32 slot : kSocSlots) {
        ASSERT_TRUE(startDrive(slot)) << "slot " << slot;
    }
    // Reached only when no assertion above has returned early.
    mReady = true;
}

bool MvSataBoardRig::startDrive(UINT32 slot, DiskPowerState mode)
{
    // Read before the power changes; read afterwards, it might already be the new insertion's
    // number, and the wait would then run out.
    UINT32 before = diskGetInsertionSequenceNumber(slot);
    if (bspDiskSetDrivePowerModeBySlot(slot, mode) != DISK_OK) {
        return false;
    }
    return acknowledgeNewInsertion(slot, before);
}

bool MvSataBoardRig::acknowledgeNewInsertion(UINT32 slot, UINT32 before)
{
    // A drive that is powered again may still look usable under its old number, so the number must
    // also differ from `before`.
    if (!testwait::eventually([&] { return driveUsable(slot) && diskGetInsertionSequenceNumber(slot) != before; })) {
        return false;
    }
    return diskSetInsertionResponse(slot, diskGetInsertionSequenceNumber(slot)) == DISK_OK;
}

// Derives the lengths from the list: elements of 8 and 136 sectors give 144 sectors and 73728
// bytes. The count field has 16 bits, so a list should stay below 65536 sectors. Command 0x35
// sends data to the drive; any other value is set up as a read.
DiskIoTransferPacket mvSataDmaPacket(UINT32 slot, UINT8 command, UINT64 lba, DiskSglElement* sgl, UINT16 elements)
{
    DiskIoTransferPacket packet{};
    packet.slot = slot;
    packet.channel = diskSlotTable[slot].channel;
    packet.dir = command == 0x35 ? DMA_TO_DEVICE : DMA_FROM_DEVICE;
    packet.command = command;
    packet.lba = lba;
    UINT32 sectors = 0;
    for (UINT16 i = 0; i < elements; ++i) {
        sectors += sgl[i].count;
    }
    packet.count = UINT16(sectors);
    packet.dataLengthInBytes = sectors * 512;
    packet.numSglElements = elements;
    packet.sglList = sgl;
    packet.timeout = 5;
    return packet;
}

} // namespace mvsatatest
