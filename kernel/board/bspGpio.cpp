#include "kernel/board/bspGpio.h"

#include "kernel/services/hibernationHeader.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "platform/board/regBus.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/nvram.h"

int gBatteryBackupStatus = 0;

int bspPsramBattery(int on)
{
    vx::nvramBatterySet(on != 0);
    gBatteryBackupStatus = on != 0;
    return 0;
}

// The power controller reports whether the memory kept its content; the
// board model's answer is the journal memory's own.
int bspWipePSRAMOnBootup() { return vx::nvramPreserved() ? 0 : 1; }

namespace {
constexpr UINT32 kGpioDataOut0 = 0xD0018100;
constexpr UINT32 kStandbyRequestMask = 1u << 30;
constexpr UINT32 kGpioDataIn[] = {0xD0018110, 0xD0018150, 0xD0018190};
constexpr UINT32 kClearDiskButtonGroup = 2;
constexpr UINT32 kClearDiskButtonMask = 1u << (65 % 32);
constexpr UINT32 kOverTempGroup = 1;
constexpr UINT32 kOverTempMask = 1u << (57 % 32);
} // namespace

int bspGetGPIO(UINT32 group, UINT32 mask)
{
    return group < 3 && (vx::read32(kGpioDataIn[group]) & mask) != 0 ? 1 : 0;
}

int bspGetClearDiskButtonState() { return bspGetGPIO(kClearDiskButtonGroup, kClearDiskButtonMask) == 0 ? 1 : 0; }

int bspIsOverTemp() { return bspGetGPIO(kOverTempGroup, kOverTempMask); }

void bspEnablePsramBattery()
{
    bspPsramBattery(1);
    if (isHibHdrMutexInitialized() != 0) {
        (void)hibSetAllDirty(); // it prints its own failure
    }
}

void bspDisablePsramBattery()
{
    bspPsramBattery(0);
    if (isHibHdrMutexInitialized() != 0) {
        (void)hibSetAllClean();
    }
}

int bspCheckGPIOPins() { return 1; }

void bspSBReq(int level)
{
    UINT32 out = vx::read32(kGpioDataOut0);
    vx::write32(kGpioDataOut0, level != 0 ? out | kStandbyRequestMask : out & ~kStandbyRequestMask);
}

int bspSetLowPower(int level)
{
    bspSBReq(level);
    checkDiskDetected();
    return 0;
}

void checkDiskDetected() {}

int getDisksDetected(UINT32* detected, UINT32* powered)
{
    *detected = 0;
    *powered = 0;
    return 0;
}

namespace {
constexpr UINT32 kPowerDownReqGroup = 1;
constexpr UINT32 kPowerDownReqMask = 1u << (40 % 32);
// The PMU panic, power-down request, over-temperature, drive presence and
// clear-disk button sources, by their bit.
constexpr int kGpioInterruptCauses[] = {32, 40, 57, 29, 65};

int FlagPmuDetected = 0;
int FlagDiskDetected = 0;
} // namespace

int bspIsPowerDownReq() { return bspGetGPIO(kPowerDownReqGroup, kPowerDownReqMask); }

int flagRtpStatus()
{
    if (FlagPmuDetected < 1) {
        return 0;
    }
    if (globalRTPReady == 0) {
        return 1;
    }
    return FlagDiskDetected > 0 ? kRtpStatusReady : 2;
}

int flagPmuDetectedGet() { return FlagPmuDetected; }

int flagPmuDetectedSet(int value) { return FlagPmuDetected = value; }

int flagDiskDetectedGet() { return FlagDiskDetected; }

int flagDiskDetectedSet(int value) { return FlagDiskDetected = value; }

int bspGPIOInterruptSetup(UINT32 bits)
{
    for (size_t source = 0; source < sizeof(kGpioInterruptCauses) / sizeof(kGpioInterruptCauses[0]); ++source) {
        if ((bits & (1u << source)) == 0) {
            vx::vxGppIntDisable(kGpioInterruptCauses[source]);
        }
    }
    return 0;
}

int bspSetDrivesPowered(UINT32) { return 0; }
