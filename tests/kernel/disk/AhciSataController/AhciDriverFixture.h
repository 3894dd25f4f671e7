// An AHCI controller as the board has it, for the driver's tests: the HBA
// model on a PCI function with its interrupt line, two ports wired to bays
// holding disk images, the adapter and slot tables naming it, and the
// driver registered and taken through the bus layer's phases, so that
// set-up, port reset and drive initialisation have run as at boot, with
// the file-system monitor presenting each drive's volume.
#pragma once

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/disk/AhciSataController/diskAhciInterface.h"
#include "kernel/disk/AhciSataController/diskOxaAhciCommand.h"
#include "kernel/disk/AhciSataController/diskOxaAhciIntr.h"
#include "kernel/disk/AhciSataController/diskOxaAhciSetup.h"
#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskInterface.h"
#include "kernel/services/fsMonitor.h"
#include "kernel/services/kernelRtpInterface.h"
#include "platform/board/ahciHba.h"
#include "platform/board/driveBays.h"
#include "platform/board/regBus.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/intLib.h"
#include "platform/vx/ioSysInit.h"
#include "platform/vx/pciLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/vxBus.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempStateFolder.h"

namespace ahcitest {

using testwait::eventually;

constexpr UINT32 kBase = 0x52000000;
constexpr UINT32 kBarSize = 0x800;
constexpr int kVector = 121;
constexpr int kPorts = 2;
// The bays of ports 0 and 1, which are also their disk slots.
constexpr int kBays[kPorts] = {1, 2};
constexpr UINT64 kDiskBytes = 1ull << 30;
constexpr UINT32 kSector = 512;
constexpr double kClockScale = 20.0;

// Sector-aligned data buffers the drive reads or writes.
struct DataBuffer {
    explicit DataBuffer(size_t sectors, UINT8 fill = 0)
        : bytes(sectors * kSector), data(static_cast<UINT8*>(aligned_alloc(64, bytes)))
    {
        memset(data, fill, bytes);
    }
    ~DataBuffer() { free(data); }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;
    size_t bytes;
    UINT8* data;
};

class AhciDriverTest : public teststate::TempStateFolderTest {
protected:
    // A test that wants NCQ sets it before SetUp runs the set-up.
    virtual bool hbaNcq() const { return false; }

    void SetUp() override
    {
        // Connect waits for each drive's volume, as at boot: the file-system
        // monitor must be listening, or each waits out its whole timeout.
        static const STATUS monitorStarted = fsMonitorInit();
        ASSERT_EQ(monitorStarted, OK);
        vx::ioSysInit();
        TempStateFolderTest::SetUp();
        // Port resets wait out COMRESET and the restart in board time.
        vx::clockScaleSet(kClockScale);
        vx::sataDisksReset();
        for (int bay : kBays) {
            makeDisk(bay);
        }
        vx::boardPinsReset();
        vx::detail::vxbReset();
        mBridge = vx::detail::pciHostBridgeSet({&scan, vx::read32, vx::write32});
        vx::AhciHbaConfig config{"AHCI driver test", kBase, kPorts, 0x3, 32, 2, hbaNcq(), kBays};
        mHba = vx::ahciHbaCreate(config);
        ASSERT_NE(mHba, nullptr);
        vx::ahciHbaInterruptHook(mHba, [](bool asserted) { vx::intLevelSetHere(kVector, asserted ? TRUE : FALSE); });
        tablesSet();
        vx::vxbInit();
        vx::vxbDevInit();
        vx::vxbDevConnect();
        ASSERT_EQ(vx::vxbDevRegister(&diskOxaAhciStorageRegistration.b), OK);
        mCtrl = static_cast<diskOxaAhciDrvCtrl*>(diskAdapterTable[0].controllerDataPointer);
        ASSERT_NE(mCtrl, nullptr);
        ASSERT_EQ(mCtrl->numImpPorts, kPorts);
        for (int d = 0; d < kPorts; ++d) {
            ASSERT_EQ(drive(d)->state, kAhciStateReady) << "drive " << d << " came up at set-up";
        }
    }

    void TearDown() override
    {
        vx::clockScaleSet(1);
        if (mCtrl != nullptr) {
            (void)vx::vxbIntDisconnect(mCtrl->pDev, 0, reinterpret_cast<VOIDFUNCPTR>(diskOxaAhciIntr), mCtrl);
            for (int d = 0; d < kPorts; ++d) {
                diskOxaAhciPortWrite(drive(d), kAhciRegPxCmd, 0); // nothing left running
            }
        }
        for (diskOxaAhciDrive*& entry : ahciDrvStruct) {
            entry = nullptr;
        }
        diskAdapterTable[0] = {};
        diskAdapterTotalCount = 0;
        diskSlotTotalCount = 0;
        if (mHba != nullptr) {
            vx::ahciHbaDestroy(mHba);
        }
        vx::detail::vxbReset();
        vx::detail::pciHostBridgeSet(mBridge);
        vx::sataDisksReset();
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    diskOxaAhciDrive* drive(int d) const { return &mCtrl->drives[d]; }

    // One command of `sectors` sectors at `lba` through a one-element SGL.
    DiskInterfaceReturnCode transfer(int d, UINT8 command, AhciDirection direction, UINT64 lba, DataBuffer& buffer,
                                     int timeout = 0)
    {
        diskOxaAhciCmd cmd{};
        cmd.cmd.ata.ataCommand = command;
        cmd.cmd.ata.ataLba = lba;
        cmd.cmd.ata.ataCount = UINT16(buffer.bytes / kSector);
        cmd.direction = direction;
        DiskSglElement element{UINT32(buffer.bytes / kSector), buffer.data};
        return diskOxaAhciCommand(mCtrl, d, &cmd, &element, 1, timeout);
    }
    DiskInterfaceReturnCode write(int d, UINT64 lba, DataBuffer& buffer, int timeout = 0)
    {
        return transfer(d, ATA_CMD_WRITE_DMA_EXT, AHCI_OUT_DATA, lba, buffer, timeout);
    }
    DiskInterfaceReturnCode read(int d, UINT64 lba, DataBuffer& buffer, int timeout = 0)
    {
        return transfer(d, ATA_CMD_READ_DMA_EXT, AHCI_IN_DATA, lba, buffer, timeout);
    }
    DiskInterfaceReturnCode nonData(int d, UINT8 command, UINT64 lba = 0, int flags = 0)
    {
        diskOxaAhciCmd cmd{};
        cmd.cmd.ata.ataCommand = command;
        cmd.cmd.ata.ataLba = lba;
        cmd.direction = AHCI_NON_DATA;
        cmd.flags = flags;
        return diskOxaAhciCommand(mCtrl, d, &cmd, nullptr, 0, 0);
    }

    // The disk image of a bay, as the drive stores it.
    std::string imageBytes(int bay, UINT64 lba, size_t bytes) const
    {
        std::string content(bytes, '\0');
        FILE* f = fopen(imagePath(bay).c_str(), "rb");
        if (f == nullptr) {
            return {};
        }
        fseeko(f, off_t(lba * kSector), SEEK_SET);
        size_t got = fread(content.data(), 1, bytes, f);
        fclose(f);
        content.resize(got);
        return content;
    }

    diskOxaAhciDrvCtrl* mCtrl = nullptr;
    vx::AhciHba* mHba = nullptr;

private:
    std::string imagePath(int bay) const
    {
        char name[32];
        snprintf(name, sizeof name, "/disks/slot%02d.img", bay);
        return stateFolder() + name;
    }

    void makeDisk(int bay)
    {
        std::filesystem::create_directories(stateFolder() + "/disks");
        teststate::hostWrite(imagePath(bay), "");
        ASSERT_EQ(truncate(imagePath(bay).c_str(), off_t(kDiskBytes)), 0);
        vx::SataDiskIdentity identity;
        ASSERT_EQ(vx::sataDiskProfileIdentity("rotating", kDiskBytes, "AHCITEST", &identity), OK);
        ASSERT_EQ(vx::sataDiskIdentitySave(vx::sataDiskMetaPath(imagePath(bay)), identity), OK);
    }

    static void scan()
    {
        vx::PciFunctionDesc desc{};
        desc.location = {1, 0, 0};
        desc.vendorId = 0x1B4B;
        desc.deviceId = 0x9120;
        desc.revisionId = 0x20;
        desc.classCode = 0x010601;
        desc.bars[5] = {vx::PciBarKind::Memory, kBase, kBarSize};
        desc.intVector = kVector;
        EXPECT_EQ(vx::pciFunctionAdd(desc), OK);
    }

    static void tablesSet()
    {
        diskAdapterTable[0] = {&diskAhciMethodTable, nullptr};
        diskAdapterTotalCount = 1;
        for (int d = 0; d < kPorts; ++d) {
            diskSlotTable[d] = {0, UINT32(kBays[d]), UINT32(d), 0, nullptr};
            if (DiskIOCompleteQ[kBays[d]] == nullptr) {
                DiskIOCompleteQ[kBays[d]] =
                    vx::msgQCreate(64, sizeof(zelko::abi::DiskIOCompleteMessage), vx::MSG_Q_FIFO);
            }
        }
        diskSlotTotalCount = kPorts;
    }

    vx::PciHostBridge mBridge{};
};

} // namespace ahcitest

// The name some of the fixture's users know it by.
namespace ahcidrv = ahcitest;
