#include "kernel/disk/sataBist.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/bspGpioInterrupts.h"
#include "kernel/disk/AhciSataController/diskOxaAhciIntr.h"
#include "kernel/disk/AhciSataController/diskOxaAhciStorage.h"
#include "kernel/disk/diskInterface.h"
#include "platform/board/mvSataCore.h"
#include "platform/board/pciFunctions.h"
#include "platform/board/regBus.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/intLib.h"
#include "platform/vx/vxBus.h"

int sataBist = 0;

void sataBistInit() { sataBist = 1; }

namespace {

constexpr UINT32 kTransmitBits = 0x100;

// The SoC SATA unit's port registers.
constexpr UINT32 kSocPhyControl = 0x028;
constexpr UINT32 kSocPhyTestControl = 0x308;
constexpr UINT32 kSocBistControl = 0x314;
constexpr UINT32 kSocBistPatternSelect = 0x334;
constexpr UINT32 kSocBistPattern0 = 0x338;
constexpr UINT32 kSocBistPattern1 = 0x33C;
constexpr UINT32 kSocLoopbackControl = 0x348;
constexpr UINT32 kSocSscControl = 0x050;
constexpr UINT32 kSocSscGen1 = 0x838;
constexpr UINT32 kSocSscGen2 = 0x840;
constexpr UINT32 kSocSscEnableBit = 0x40;
constexpr UINT32 kSocSscGenBit = 0x200;
constexpr UINT32 kKeepAll = 0xFFFFFFFF;

// The AHCI vendor PHY registers: index 0x40 selects the BIST bank.
constexpr UINT32 kAhciBistBankIndex = 0x40;
constexpr UINT32 kAhciBistBankValue = 0xD8;
constexpr UINT32 kAhciBistPattern0Index = 6;
constexpr UINT32 kAhciBistPattern1Index = 7;
constexpr UINT32 kAhciBistModeIndex = 5;
constexpr UINT32 kAhciBistModeEnable = 0x200;
constexpr UINT32 kAhciOobIndexBase = 0x47;

// A slot's controller: an AHCI one (its index/data pair) or the SoC's
// SATA unit (its port registers).
struct BistTarget {
    diskOxaAhciDrive* drive;
    UINT32 interface;
    UINT32 index;
    UINT32 data;
};

// The slot's controller; false (after saying why) for a slot outside the
// disk tables.
bool bistTarget(int slot, BistTarget* target)
{
    if (slot < 0 || UINT32(slot) >= diskSlotTotalCount || slot >= int(kAhciDrvStructSlots)) {
        OxaPrintf("Slot %d out of range (0-%u)\n", slot, diskSlotTotalCount == 0 ? 0 : diskSlotTotalCount - 1);
        return false;
    }
    *target = {ahciDrvStruct[slot], diskSlotTable[slot].channel, 0, 0};
    return true;
}

// An AHCI slot's index/data pair, after saying which chip it is; false for
// a chip this does not know.
bool ahciPairFind(int slot, BistTarget* target)
{
    // The controller's own register window (its BAR).
    const diskOxaAhciDrvCtrl* ctrl = target->drive->pCtrl;
    auto base = UINT32(reinterpret_cast<uintptr_t>(ctrl->diskOxaAhciBar));
    bool first = target->interface == 0;
    switch (ctrl->diskOxaAhciDevId) {
    case vx::kMarvell9120DeviceId:
    case vx::kMarvell9122DeviceId:
        OxaPrintf("Controller for slot #%d is a 9120 (interface = %d)\n", slot, int(target->interface));
        target->index = base + (first ? 0xB0 : 0x1B0);
        target->data = base + (first ? 0xB4 : 0x1B4);
        return true;
    case vx::kMarvell9170DeviceId:
        OxaPrintf("Controller for slot #%d is a 9170 (interface = %d)\n", slot, int(target->interface));
        target->index = base + (first ? 0x178 : 0x1F8);
        target->data = base + (first ? 0x17C : 0x1FC);
        return true;
    default:
        OxaPrintf("Controller (0x%8.8lx) for slot #%d not recognized - not proceeding\n",
                  static_cast<unsigned long>(ctrl->diskOxaAhciDevId), slot);
        return false;
    }
}

void socLinePrint(int slot, const BistTarget& target)
{
    OxaPrintf("Controller for slot #%d is the internal Marvell SATA controller (interface = %d)\n", slot,
              int(target.interface));
}

void vendorWrite(const BistTarget& target, UINT32 index, UINT32 value)
{
    writeBistReg(target.index, index);
    writeBistReg(target.data, value);
}

UINT32 socReg(const BistTarget& target, UINT32 offset) { return mvSataPortReg(target.interface, offset); }

void socBist(const BistTarget& target, UINT32 transmit, UINT32 patternDef, UINT32 pattern, int loopback)
{
    (void)vx::intDisable(kMvSataIntVector);
    updateBistReg(socReg(target, kSocPhyControl), 0x2, kKeepAll);
    updateBistReg(socReg(target, kSocBistControl), 0x80000000, kKeepAll);
    if (loopback != 0) {
        updateBistReg(socReg(target, kSocLoopbackControl), patternDef << 9, 0xFFFFE100);
    } else {
        writeBistReg(socReg(target, kSocBistPattern0), pattern);
    }
    writeBistReg(socReg(target, kSocBistPattern1), pattern);
    if (loopback != 0) {
        updateBistReg(socReg(target, kSocLoopbackControl), (patternDef << 9) | 0x2100, kKeepAll);
    } else {
        writeBistReg(socReg(target, kSocBistPatternSelect), transmit | ((patternDef | 0x40) & 0xFF) | 0x800200);
    }
    updateBistReg(socReg(target, kSocPhyTestControl), 0x301, 0x0FFFF000);
    updateBistReg(socReg(target, kSocPhyTestControl), 0x300, 0x0FFFF000);
}

void ahciBist(const BistTarget& target, UINT32 transmit, UINT32 patternDef, UINT32 pattern)
{
    diskOxaAhciDrvCtrl* ctrl = target.drive->pCtrl;
    (void)vx::vxbIntDisable(ctrl->pDev, 0, reinterpret_cast<VOIDFUNCPTR>(diskOxaAhciIntr), ctrl);
    vendorWrite(target, kAhciBistBankIndex, kAhciBistBankValue);
    vendorWrite(target, kAhciBistPattern0Index, pattern);
    vendorWrite(target, kAhciBistPattern1Index, pattern);
    vendorWrite(target, kAhciBistModeIndex, transmit | (patternDef & 0xFF) | kAhciBistModeEnable);
}

} // namespace

// The register text's "%08.08x" prints as "%08x" does.
void writeBistReg(UINT32 addr, UINT32 val)
{
    vx::write32(addr, val);
    OxaPrintf("writeBistReg(0x%08x, 0x%08x)\n", addr, val);
}

void updateBistReg(UINT32 addr, UINT32 val, UINT32 mask) { writeBistReg(addr, (vx::read32(addr) & mask) | val); }

void clearBistReg(UINT32 addr, UINT32 val) { writeBistReg(addr, vx::read32(addr) & ~val); }

void sataBistEnable(int slot, int transmitMode, UINT32 patternDef, UINT32 pattern, int loopback)
{
    UINT32 transmit = transmitMode == 1 ? kTransmitBits : 0;
    (void)vx::vxGppIntDisable(kDiskDetectedCause);
    BistTarget target{};
    if (!bistTarget(slot, &target)) {
        return;
    }
    if (target.drive == nullptr) {
        socLinePrint(slot, target);
        socBist(target, transmit, patternDef, pattern, loopback);
    } else if (ahciPairFind(slot, &target)) {
        ahciBist(target, transmit, patternDef, pattern);
    }
}

void sataBistLftp(int slot) { sataBistEnable(slot, 1, 0xA0, 0x7E7E7E7E, 0); }
void sataBistMftp(int slot) { sataBistEnable(slot, 1, 0xA0, 0x78787878, 0); }
void sataBistHftp(int slot) { sataBistEnable(slot, 1, 0xA0, 0x4A4A4A4A, 0); }
void sataBistLbp(int slot) { sataBistEnable(slot, 1, 0xA0, 0x0C8B0C6B, 0); }
void sataBistInternHftp(int slot) { sataBistEnable(slot, 1, 14, 1, 1); }
void sataBistInternMftp(int slot) { sataBistEnable(slot, 1, 14, 2, 1); }
void sataBistInternLfp5(int slot) { sataBistEnable(slot, 1, 14, 3, 1); }
void sataBistInternLfp10(int slot) { sataBistEnable(slot, 1, 14, 4, 1); }
void sataBistInternPrbs7(int slot) { sataBistEnable(slot, 1, 14, 0x80, 1); }
void sataBistInternLtdp(int slot) { sataBistEnable(slot, 1, 2, 0, 1); }
void sataBistInternHtdp(int slot) { sataBistEnable(slot, 1, 3, 0, 1); }
void sataBistInternLfscp(int slot) { sataBistEnable(slot, 1, 4, 0, 1); }
void sataBistInternSsop(int slot) { sataBistEnable(slot, 1, 5, 0, 1); }

void sataSSCConfig(int slot, int gen, int enable)
{
    BistTarget target{};
    if (!bistTarget(slot, &target)) {
        return;
    }
    if (target.drive != nullptr) {
        OxaPrintf("Spread-spectrum control not implemented on 9120/9170 controllers\n");
        return;
    }
    socLinePrint(slot, target);
    OxaPrintf(gen == 1 ? "Gen 1 requested\n" : "Gen 2 requested\n");
    // Both settings have always said "disabled"; the bits follow `enable`.
    OxaPrintf("SSC disabled\n");
    UINT32 genReg = socReg(target, gen == 1 ? kSocSscGen1 : kSocSscGen2);
    if (enable != 0) {
        updateBistReg(socReg(target, kSocSscControl), kSocSscEnableBit, kKeepAll);
        updateBistReg(genReg, kSocSscGenBit, kKeepAll);
    } else {
        clearBistReg(socReg(target, kSocSscControl), kSocSscEnableBit);
        clearBistReg(genReg, kSocSscGenBit);
    }
}

void sataOOBSettings(int slot, UINT32 oobOffset, UINT32 setting)
{
    BistTarget target{};
    if (!bistTarget(slot, &target)) {
        return;
    }
    if (target.drive == nullptr) {
        OxaPrintf("Controller for slot #%d is the internal Marvell SATA controller (interface = %d) - OOB setting "
                  "not supported\n",
                  slot, int(target.interface));
        return;
    }
    if (ahciPairFind(slot, &target)) {
        vendorWrite(target, oobOffset + kAhciOobIndexBase, setting);
    }
}
