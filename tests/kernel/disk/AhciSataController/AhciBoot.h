// The AHCI driver booted over the board's models in a temporary state
// folder: disks in the chosen bays, the disk interface's tables, the bus
// layer's phases and the driver's late registration. The driver's tasks and
// records live for the rest of the process, so each scenario runs in a
// child process of its own (childtest::inChild).
#pragma once

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "kernel/disk/AhciSataController/diskOxaAhciSetup.h"
#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskBoardGlue.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/disk/diskStartup.h"
#include "kernel/services/fsMonitor.h"
#include "platform/board/driveBays.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/ioSysInit.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/vxBus.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace ahciboot {

constexpr UINT64 kDiskBytes = 256ull << 20;
// Port resets wait out COMRESET and the restart; a faster clock keeps the
// boots short.
constexpr double kClockScale = 20.0;

class AhciBoot : public teststate::TempStateFolderTest {
protected:
    void TearDown() override
    {
        vx::clockScaleSet(1);
        TempStateFolderTest::TearDown();
    }

    std::string imagePath(int slot) const { return teststate::bayImagePath(stateFolder(), slot); }

    void makeDisk(int slot, const char* profile = "rotating")
    {
        const std::string serial = "AHCISLOT" + std::to_string(slot);
        (void)teststate::makeBayDisk(stateFolder(), slot, profile, kDiskBytes, serial.c_str());
    }

    // Disks in `slots` and the bays as the state folder has them.
    void prepare(const std::vector<int>& slots)
    {
        for (int slot : slots) {
            makeDisk(slot);
        }
        vx::boardPinsReset();
        vx::sataDisksReset();
        vx::clockScaleSet(kClockScale);
    }

    // The bus layer's three phases, then the disk interface, whose AHCI
    // adapter registers the driver late, as the appliance does. The
    // file-system monitor listens first: connect waits for each volume.
    static void boot()
    {
        EXPECT_EQ(fsMonitorInit(), OK);
        vx::ioSysInit();
        vx::vxbInit();
        vx::vxbDevInit();
        vx::vxbDevConnect();
        (void)diskInterfaceInitialise(bspDiskConfigureDiskTable); // its slots are checked one by one
        // The interface stops at the first slot whose adapter fails to
        // register, which may come before the AHCI slots.
        if (diskOxaAhciDrvInstalled == 0) {
            diskOxaAhciStorageRegister();
        }
    }

    // A drive taken out of its bay, or put back: the disk and the bay's
    // presence pin.
    static void pull(int slot)
    {
        EXPECT_EQ(vx::sataDiskPull(slot), OK);
        EXPECT_EQ(vx::driveBayPull(slot), OK);
    }
    static void insert(int slot)
    {
        EXPECT_EQ(vx::driveBayInsert(slot), OK);
        EXPECT_EQ(vx::sataDiskInsert(slot), OK);
    }

    static diskOxaAhciDrive* driveOfSlot(int slot) { return ahciDrvStruct[slot]; }

    static diskOxaAhciDrvCtrl* controller(int unit)
    {
        vx::VXB_DEVICE_ID pDev = vx::vxbInstByNameFind("AhciSata", unit);
        return pDev != nullptr ? static_cast<diskOxaAhciDrvCtrl*>(pDev->pDrvCtrl) : nullptr;
    }

    static bool stateBecomes(int slot, UINT8 state)
    {
        return testwait::eventually([&] { return driveOfSlot(slot) != nullptr && driveOfSlot(slot)->state == state; },
                                    std::chrono::seconds(60));
    }

    // Plays `body` in a child (with the `extra` environment entries),
    // expected to pass; the child's output. The child ends without its
    // tear-down, so its folder goes once the body is done.
    std::string childPasses(const std::function<void()>& body, const std::vector<std::string>& extra = {})
    {
        return childtest::passesInChild(
            [&] {
                body();
                removeFolder();
            },
            std::chrono::seconds(240), extra);
    }
};

} // namespace ahciboot
