/*
 * Checks the board's PCI description against what a bus scan then builds from it. The first test
 * needs no bus: it compares the described functions with a table by board type. The other two run
 * in child processes, where vxbInit() scans and the described locations and BARs are used to reach
 * the models through configuration space and registers. Memory space has to be enabled in the
 * command register before a BAR is accessed, and board.conf has to be written before the
 * description is asked for.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

#include "platform/board/ahciHba.h"
#include "platform/board/boardDescription.h"
#include "platform/board/pciFunctions.h"
#include "platform/board/regBus.h"
#include "platform/board/usb3382Regs.h"
#include "platform/vx/vxBus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempStateFolder.h"

namespace {

using vx::PciBarKind;
using vx::PciFunctionDesc;

TEST(BoardPciFunctions, EachBoardTypeHasItsAhciControllers)
{
    struct Case {
        int boardType;
        size_t count;
        UINT16 deviceId;
        UINT8 revisionId;
    } cases[] = {
        {0, 2, 0x9120, 0x20}, {2, 2, 0x9120, 0x20}, {9, 2, 0x9120, 0x20}, {6, 2, 0x9120, 0x20}, {1, 2, 0x9122, 0x20},
        {5, 1, 0x9122, 0x20}, {3, 4, 0x9170, 0x12}, {4, 4, 0x9170, 0x12}, {7, 5, 0x9170, 0x12}, {8, 0, 0, 0},
    };
    // Type 8 has no controllers, so its zero ids are never compared: the inner loop does not run
    // and the set stays empty.
    for (const Case& c : cases) {
        std::vector<PciFunctionDesc> functions = vx::boardPciFunctions(c.boardType);
        ASSERT_EQ(functions.size(), c.count) << "board type " << c.boardType;
        std::set<UINT32> windows;
        for (size_t i = 0; i < functions.size(); ++i) {
            const PciFunctionDesc& f = functions[i];
            EXPECT_EQ(f.vendorId, vx::kMarvellVendorId);
            EXPECT_EQ(f.deviceId, c.deviceId);
            EXPECT_EQ(f.revisionId, c.revisionId);
            // Bus numbers follow the order in the list, from 1: the five functions of type 7 sit
            // on buses 1 to 5.
            EXPECT_EQ(f.location.bus, i + 1);
            // The AHCI registers are behind the first memory BAR, after
            // the I/O ones.
            for (int bar = 0; bar < vx::kAhciBarIndex; ++bar) {
                EXPECT_EQ(f.bars[bar].kind, PciBarKind::Io);
            }
            EXPECT_EQ(f.bars[vx::kAhciBarIndex].kind, PciBarKind::Memory);
            EXPECT_EQ(f.bars[vx::kAhciBarIndex].size, vx::kAhciBarSize);
            windows.insert(f.bars[vx::kAhciBarIndex].base);
        }
        // A set drops duplicates, so two controllers sharing a window base would leave it smaller
        // than the count.
        EXPECT_EQ(windows.size(), c.count);
    }
}

// A scan makes the board's controllers, which stay on the register bus for
// the rest of the process as the hardware stays over a warm reboot: each
// test scans in a child process of its own.
class BoardPciBus : public teststate::TempStateFolderTest {};

// The unit number taken here is what vxbInstByNameFind() later looks the instance up by.
void takeUnit(vx::VXB_DEVICE_ID pDev) { EXPECT_EQ(vx::vxbNextUnitGet(pDev), OK); }
vx::drvBusFuncs gPhases{takeUnit, nullptr, nullptr};
// Device id first, then vendor id: the same order as the halves of the configuration word
// 0x91201B4B.
vx::vxbPciID gAhciIds[] = {{0x9120, 0x1B4B}};

TEST_F(BoardPciBus, ScanPutsTheDefaultBoardsControllersOnTheBusWithTheirAhciModels)
{
    childtest::passesInChild([&] {
        ASSERT_EQ(vx::boardType(), 9);
        vx::vxbPciRegister driver{{nullptr, vx::VXB_DEVID_DEVICE, vx::VXB_BUSID_PCI, vx::VXB_VER_4_0_0, "ahciTest",
                                   &gPhases, nullptr, nullptr, nullptr},
                                  1,
                                  gAhciIds};
        ASSERT_EQ(vx::vxbDevRegister(&driver.b), OK);
        vx::vxbInit();
        vx::PciLocation list[8];
        // Two AHCI functions for type 9, as in the table above, and the USB controller.
        ASSERT_EQ(vx::pciFunctionList(list, 8), 3);
        for (const PciFunctionDesc& f : vx::boardPciFunctions(9)) {
            UINT32 ids = 0;
            ASSERT_EQ(vx::pciConfigRead(f.location, vx::PCI_CFG_VENDOR_ID, 4, &ids), OK);
            EXPECT_EQ(ids, 0x91201B4Bu);
            // The board's bridge carries a BAR access to the AHCI model there.
            vx::VXB_DEVICE_ID pDev = nullptr;
            // Which unit landed on which bus is not assumed: both are looked up and the one on
            // this function's bus is kept. A unit that is not there gives null and leaves the
            // earlier match.
            for (int unit = 0; unit < 2; ++unit) {
                vx::VXB_DEVICE_ID d = vx::vxbInstByNameFind("ahciTest", unit);
                pDev = d != nullptr && d->pciLocation.bus == f.location.bus ? d : pDev;
            }
            ASSERT_NE(pDev, nullptr);
            void* handle = nullptr;
            ASSERT_EQ(vx::vxbRegMap(pDev, vx::kAhciBarIndex, &handle), OK);
            // The function decodes its memory BAR only with this bit set, so it comes before the
            // register read.
            ASSERT_EQ(vx::vxbPciDevCfgWrite(pDev, vx::PCI_CFG_COMMAND, 2, vx::PCI_CMD_MEM_ENABLE), OK);
            auto* pi = reinterpret_cast<UINT32*>(static_cast<char*>(pDev->pRegBase[vx::kAhciBarIndex]) + vx::kAhciPi);
            // The register has one bit per implemented port: 0x3 is ports 0 and 1.
            EXPECT_EQ(vx::vxbRead32(handle, pi), 0x3u);
        }
        EXPECT_NE(vx::boardAhciHba(0), nullptr);
        EXPECT_NE(vx::boardAhciHba(1), nullptr);
        EXPECT_EQ(vx::boardAhciHba(2), nullptr);
        // A second boot's scan finds the functions there already.
        vx::vxbInit();
        EXPECT_EQ(vx::pciFunctionList(list, 8), 3);
    });
}

TEST_F(BoardPciBus, TheUsbControllerHasAPortOfItsOwnAndItsRevisionFromTheBoard)
{
    childtest::passesInChild([&] {
        // Written before boardUsbFunction() is called, because the revision expected below comes
        // from this setting.
        teststate::hostWrite(stateFolder() + "/board.conf", "usbRevision = 0xAA\n");
        const PciFunctionDesc usb = vx::boardUsbFunction();
        EXPECT_EQ(usb.vendorId, vx::kPlxVendorId);
        EXPECT_EQ(usb.deviceId, vx::kPlx3382DeviceId);
        EXPECT_EQ(usb.revisionId, vx::kPlxRevisionAA);
        EXPECT_EQ(usb.bars[vx::kUsbBarIndex].kind, PciBarKind::Memory);
        EXPECT_EQ(usb.bars[vx::kUsbBarIndex].size, vx::kPlxWindowSize);
        EXPECT_EQ(usb.intVector, vx::kPcieIntVectorBase + int(vx::kUsbPciePort));
        // Types 0 to 9 are the ones in the table of the first test. Neither bus nor interrupt
        // vector may be shared with the USB controller on any of them.
        for (int type = 0; type < 10; ++type) {
            for (const PciFunctionDesc& f : vx::boardPciFunctions(type)) {
                EXPECT_NE(f.location.bus, usb.location.bus) << "board type " << type;
                EXPECT_NE(f.intVector, usb.intVector) << "board type " << type;
            }
        }
        vx::vxbInit();
        ASSERT_NE(vx::boardUsb3382(), nullptr);
        // The configuration words the driver writes: the PCI Express device
        // control's read request size, and the extended word of 0xAA silicon.
        UINT32 word = 0;
        // Writing all ones shows which bits can be written: only those in the mask read back as
        // set.
        ASSERT_EQ(vx::pciConfigWrite(usb.location, vx::kPlxCfgDevCtl, 4, 0xFFFFFFFF), OK);
        ASSERT_EQ(vx::pciConfigRead(usb.location, vx::kPlxCfgDevCtl, 4, &word), OK);
        EXPECT_EQ(word, vx::kPlxCfgMaxReadReqMask);
        ASSERT_EQ(vx::pciConfigWrite(usb.location, vx::kPlxCfgAaTuning, 4, 0xFFFFFFFF), OK);
        ASSERT_EQ(vx::pciConfigRead(usb.location, vx::kPlxCfgAaTuning, 4, &word), OK);
        EXPECT_EQ(word, vx::kPlxCfgAaTuningBits);
        // Its registers answer at BAR 0 once memory space is on.
        ASSERT_EQ(vx::pciConfigWrite(usb.location, vx::PCI_CFG_COMMAND, 2, vx::PCI_CMD_MEM_ENABLE), OK);
        vx::write32(usb.bars[vx::kUsbBarIndex].base + vx::kPlxStdRsp, 0x5);
        EXPECT_EQ(vx::read32(usb.bars[vx::kUsbBarIndex].base + vx::kPlxStdRsp), 0x5u);
        EXPECT_TRUE(std::filesystem::exists(stateFolder() + "/usb.sock"));
    });
}

} // namespace
