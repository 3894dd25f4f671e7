// Controller set-up of the AHCI driver on the board's controllers: drive
// records, slots, drives present at boot, the vendor PHY rows by stepping,
// the service tasks and the drive status report.
#include <algorithm>
#include <cstring>

#include "kernel/disk/AhciSataController/diskOxaAhciPort.h"
#include "platform/board/ahciHba.h"
#include "platform/board/pciFunctions.h"
#include "platform/vx/intLib.h"
#include "platform/vx/pciLib.h"
#include "platform/vx/taskLib.h"
#include "tests/kernel/disk/AhciSataController/AhciBoot.h"

namespace {

using ahciboot::AhciBoot;

int tasksNamed(const char* name)
{
    TASK_ID ids[512];
    int count = vx::taskIdListGet(ids, 512);
    return int(std::count_if(ids, ids + count, [name](TASK_ID id) {
        const char* n = vx::taskName(id);
        return n != nullptr && strcmp(n, name) == 0;
    }));
}

// The value written to data register `offset` while its index register
// held `index`, last of all; 0 when never written.
UINT32 vendorWrite(vx::AhciHba* hba, UINT32 offset, UINT32 index)
{
    UINT32 value = 0;
    for (const vx::AhciVendorWrite& w : vx::ahciHbaVendorLog(hba)) {
        if (w.offset == offset && w.index == index) {
            value = w.value;
        }
    }
    return value;
}

// The default board: controller unit 0 serves slots 3 and 4, unit 1 slots
// 1 and 2; slots 0 and 5 are on the SoC core.
TEST_F(AhciBoot, BringsUpTheDrivesPresentAndLeavesEmptyPortsToTheMonitor)
{
    std::string output = childPasses([this] {
        prepare({1, 3});
        boot();
        for (int unit = 0; unit < 2; ++unit) {
            diskOxaAhciDrvCtrl* pCtrl = controller(unit);
            if (pCtrl == nullptr) {
                ADD_FAILURE() << "no controller " << unit;
                return;
            }
            EXPECT_EQ(pCtrl->numPorts, 2);
            EXPECT_EQ(pCtrl->numImpPorts, 2);
            EXPECT_EQ(pCtrl->numCommandSlots, 32);
            EXPECT_EQ(pCtrl->okNcq, 0);
            EXPECT_EQ(pCtrl->initialised, 1);
        }
        const struct {
            int slot;
            int unit;
            int drive;
            UINT8 state;
        } cases[] = {{1, 1, 0, 1}, {2, 1, 1, 2}, {3, 0, 0, 1}, {4, 0, 1, 2}};
        for (const auto& c : cases) {
            diskOxaAhciDrive* pDrive = driveOfSlot(c.slot);
            if (pDrive != &controller(c.unit)->drives[c.drive]) {
                ADD_FAILURE() << "slot " << c.slot << " has the wrong drive record";
                return;
            }
            EXPECT_EQ(pDrive->slot, UINT32(c.slot));
            EXPECT_EQ(pDrive->portNum, UINT32(c.drive));
            EXPECT_EQ(pDrive->state, c.state) << "slot " << c.slot;
        }
        diskOxaAhciDrive* ready = driveOfSlot(3);
        EXPECT_EQ(ready->type, kAhciTypeAta);
        EXPECT_EQ(ready->okLba48, 1);
        EXPECT_EQ(ready->maxSectors, 65536u);
        EXPECT_EQ(ready->queueDepth, 1);
        EXPECT_EQ(ready->pmState, kAhciPmActive);
        EXPECT_EQ(controller(0)->diskOxaAhciLba48TotalSecs[0], ahciboot::kDiskBytes / 512);
        // The serial number of IDENTIFY words 10-19, byte-swapped per word.
        char serial[21] = {};
        for (int i = 0; i < 10; ++i) {
            serial[2 * i] = char(ready->param.words[10 + i] >> 8);
            serial[2 * i + 1] = char(ready->param.words[10 + i] & 0xFF);
        }
        EXPECT_NE(strstr(serial, "AHCISLOT3"), nullptr) << serial;

        int numDrives = 0;
        UINT32 mask = 0;
        getAhciDrvStatus(&numDrives, &mask);
        EXPECT_EQ(numDrives, 2);
        EXPECT_EQ(mask, 0xAu);
        // One set of service tasks for both controllers.
        EXPECT_EQ(tasksNamed("tAhciMon"), 1);
        EXPECT_EQ(tasksNamed("tAhciCmp"), 1);
        EXPECT_EQ(tasksNamed("tAhciTmo"), 1);
    });
    EXPECT_EQ(childtest::occurrences(output, "Loading phy regs for 9120-C0 (rev: 0x20)"), 2u) << output;
    EXPECT_NE(output.find("getAhciDrvStatus() numDrives: 0x2  bitmask: 0xa"), std::string::npos) << output;
}

// Each controller gets the PHY rows of its own stepping, whichever is set
// up first: the C0 values never leak into the B2 table.
TEST_F(AhciBoot, EachSteppingGetsItsOwnPhyRowsInEitherOrder)
{
    const UINT8 orders[2][2] = {{0x1F, 0x20}, {0x20, 0x1F}};
    for (const auto& revisions : orders) {
        std::string output = childPasses(
            [this] {
                UINT8 first = UINT8(atoi(getenv("AHCI_REV_FIRST")));
                UINT8 revs[2] = {first, UINT8(first == 0x1F ? 0x20 : 0x1F)};
                prepare({});
                std::vector<vx::PciFunctionDesc> functions = vx::boardPciFunctions(9);
                for (size_t n = 0; n < functions.size(); ++n) {
                    functions[n].revisionId = revs[n];
                    // The bus scan finds these in the board's places.
                    EXPECT_EQ(vx::pciFunctionAdd(functions[n]), OK);
                }
                boot();
                for (int n = 0; n < 2; ++n) {
                    const bool c0 = revs[n] >= 0x20;
                    vx::AhciHba* hba = vx::boardAhciHba(n);
                    EXPECT_EQ(vendorWrite(hba, 0xAC, 0x03002008), c0 ? 0x00480004u : 0x00080004u) << n;
                    EXPECT_EQ(vendorWrite(hba, 0xAC, 0x03000718), c0 ? 0x4000u : 0x43AAu) << n;
                    EXPECT_EQ(vendorWrite(hba, 0xB4, 0x8D), 0xC962u) << n;
                }
            },
            {"AHCI_REV_FIRST=" + std::to_string(revisions[0])});
        EXPECT_EQ(childtest::occurrences(output, "Loading phy regs for 9120-B2 (rev: 0x1f)"), 1u) << output;
        EXPECT_EQ(childtest::occurrences(output, "Loading phy regs for 9120-C0 (rev: 0x20)"), 1u) << output;
    }
}

// A controller whose ports-implemented register has a gap gets drive
// records for its implemented ports only, in port order: drive index 1 is
// port 2, the adapter's channel 1.
TEST_F(AhciBoot, DriveRecordsFollowTheImplementedPortsAcrossAGap)
{
    childPasses([this] {
        prepare({4});
        // In the first function's place, its registers in a window of their own.
        constexpr UINT32 kGapWindow = 0xE0800000;
        vx::PciFunctionDesc first = vx::boardPciFunctions(9)[0];
        first.bars[vx::kAhciBarIndex].base = kGapWindow;
        EXPECT_EQ(vx::pciFunctionAdd(first), OK);
        static const int bays[3] = {3, -1, 4};
        vx::AhciHba* hba = vx::ahciHbaCreate({"AHCI gap", kGapWindow, 3, 0x5, 32, 3, false, bays});
        if (hba == nullptr) {
            ADD_FAILURE() << "no controller in the window";
            return;
        }
        vx::ahciHbaInterruptHook(
            hba, [vector = first.intVector](bool asserted) { vx::intLevelSet(vector, asserted ? TRUE : FALSE); });
        boot();
        diskOxaAhciDrvCtrl* pCtrl = controller(0);
        EXPECT_EQ(pCtrl->numPorts, 3);
        EXPECT_EQ(pCtrl->numImpPorts, 2);
        const char* bar = static_cast<const char*>(pCtrl->diskOxaAhciBar);
        EXPECT_EQ(pCtrl->drives[0].portNum, 0u);
        EXPECT_EQ(pCtrl->drives[1].portNum, 2u);
        EXPECT_EQ(pCtrl->drives[1].regsAddr, bar + 0x100 + 2 * 0x80);
        EXPECT_EQ(driveOfSlot(3), &pCtrl->drives[0]);
        EXPECT_EQ(driveOfSlot(4), &pCtrl->drives[1]);
        EXPECT_EQ(pCtrl->drives[0].state, kAhciStateNoDrive);
        EXPECT_EQ(pCtrl->drives[1].state, kAhciStateReady);
    });
}

} // namespace
