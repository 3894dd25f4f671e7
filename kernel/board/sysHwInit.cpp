#include "kernel/board/sysHwInit.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kernel/board/boardIdentification.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspCore.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cSetup.h"
#include "kernel/board/fastTickCounter.h"
#include "kernel/board/sysBootLine.h"
#include "kernel/board/sysDelay.h"
#include "kernel/board/sysSmp.h"
#include "platform/board/cpuTimer.h"
#include "platform/board/debugLeds.h"
#include "platform/board/regBus.h"
#include "platform/board/socHal.h"
#include "platform/board/spiFlash.h"
#include "platform/vx/bootLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/ttyLib.h"
#include "platform/vx/vxBus.h"

namespace {

constexpr UINT32 kCpuIoControl = 0xD0020228;
constexpr UINT32 kCpuIoControlBit = 0x20;
constexpr UINT32 kMpp33Config = 0xD0018010;
constexpr UINT32 kSdramConfig = 0xD0001400;
constexpr UINT32 kDramTbsAddr = 0xD0001580;
constexpr UINT32 kSdramArbiter[] = {0xD0001430, 0xD0001434, 0xD00014F4, 0xD00014F8};
constexpr UINT32 kSampleReg0 = 0xD0018270;
constexpr UINT32 kSampleReg1 = 0xD0018274;
constexpr int kPmuSerialChannel = 2;
constexpr intptr_t kPmuBaud = 38400;
constexpr int kDevConnPriority = 11;
constexpr size_t kDevConnStack = 10000;
constexpr unsigned kFreeRunningTimers = 3;
// The SoC comes out of reset on CPU 0; the OS starts the others later.
constexpr unsigned kBootCpu = 0;
constexpr UINT32 kMHz = 1000000;
constexpr UINT32 kMiB = 1024 * 1024;
constexpr UINT32 kKiB = 1024;

void freeRunningTimersStart()
{
    UINT32 control = vx::read32(vx::kCpuTimerControl);
    for (unsigned timer = 0; timer < kFreeRunningTimers; ++timer) {
        vx::write32(vx::cpuTimerReload(timer), 0xFFFFFFFF);
        vx::write32(vx::cpuTimerValue(timer), 0xFFFFFFFF);
        control |= vx::cpuTimerEnableBit(timer) | vx::cpuTimerAutoReloadBit(timer);
    }
    vx::write32(vx::kCpuTimerControl, control);
}

void registerChecksPrint()
{
    vx::mvOsVxwPrintf("MPP33 Config (0x%08x) == 0x%08x (Should be: 0xXXXXXX4X)\n", kMpp33Config,
                      vx::read32(kMpp33Config));
    vx::mvOsVxwPrintf("SDRAM Config (0x%08x) == 0x%08x (Should be: 0x72XXXXXX)\n", kSdramConfig,
                      vx::read32(kSdramConfig));
    vx::mvOsVxwPrintf("DRAM TBsAddr (0x%08x) == 0x%08x (Should be: 0x??????]\n", kDramTbsAddr,
                      vx::read32(kDramTbsAddr));
    vx::mvOsVxwPrintf("SDRAM Mbus Arbiter: 0x%08x, 0x%08x, 0x%08x, 0x%08x", vx::read32(kSdramArbiter[0]),
                      vx::read32(kSdramArbiter[1]), vx::read32(kSdramArbiter[2]), vx::read32(kSdramArbiter[3]));
}

void dramPrint(const char* what) { vx::mvOsVxwPrintf("%s%u MB\n", what, unsigned(sdramSize / kMiB)); }

void clocksPrint()
{
    vx::mvOsVxwPrintf("\nDetect:  Tclk   %4dMHz\n", int(vx::mvBoardTclkGet() / kMHz));
    vx::mvOsVxwPrintf("         SysClk %4dMHz\n", int(vx::mvBoardSysClkGet() / kMHz));
    vx::mvOsVxwPrintf("         L2Clk  %4dMHz\n", int(vx::mvCpuL2ClkGet() / kMHz));
    vx::mvOsVxwPrintf("         pClk   %4dMHz\n", int(vx::mvCpuPclkGet() / kMHz));
}

void spiFlashInit()
{
    MV_CPU_DEC_WIN window{};
    if (vx::mvCpuIfTargetWinGet(vx::kMvSpiFlashWindow, &window) == MV_OK) {
        vx::mvOsVxwPrintf("\nSPI flash based addr on 0x%X=\n", window.baseLow);
    } else {
        vx::mvOsVxwPrintf("\nfailed calling mvCpuIfTargetWinGet\n");
    }
    MV_SFLASH_INFO* flash = sysSFlashInfo();
    if (vx::mvSFlashInit(flash) != MV_OK) {
        vx::mvOsVxwPrintf("%s ERROR: SFlash init falied!\n", "sysHwInit");
    }
    UINT32 size = vx::mvSFlashSizeGet(flash);
    if (size == 0) {
        vx::mvOsVxwPrintf("SPI Flash initialization failed\n");
    } else if (size < kMiB) {
        vx::mvOsVxwPrintf("SPI Flash %dKB detected\n", int(size / kKiB));
    } else {
        vx::mvOsVxwPrintf("SPI Flash %dMB detected\n", int(size / kMiB));
    }
    // The flash window's entry in the physical memory description is the OS's.
}

void bootLineCheck()
{
    char* line = vx::sysBootLine();
    vx::mvOsVxwPrintf("Checking Bootline.......0x%08x [0x%02x]\n", kBootLineAddress, UINT8(line[0]));
    if (UINT8(line[0]) == 0x00 || UINT8(line[0]) == 0xFF) {
        snprintf(line, vx::BOOT_LINE_SIZE + 1, "%s", sysDefaultBootLine());
    }
    char shown[vx::BOOT_LINE_SIZE + 1];
    sysBootLineForDisplay(line, shown, sizeof(shown));
    vx::mvOsVxwPrintf("\n\nBootline params = %s \n\n", shown);
}

void ubootVersionReport()
{
    vx::mvOsVxwPrintf("Searching Bootline for UBOOT Version ...\n");
    ubootVersionFind(vx::sysBootLine(), UbootVersion, sizeof(UbootVersion));
    vx::mvOsVxwPrintf("UBOOT Version Found in Bootline: %s\n", UbootVersion);
}

// The bus layer's second phase; the serial lines join the I/O system here.
void busDevicesInit()
{
    printf("vxbDevInit.........");
    vx::vxbDevInit();
    printf("done\n");
    printf("sysSerialConnectAll.........");
    vx::ttyLinesCreate();
    printf("done\n");
    printf("Serial Ports...Attached\n");
}

// The bus layer's connect phase: the drivers connect their interrupts.
void devConnect() { vx::vxbDevConnect(); }

void devConnectSpawn()
{
    if (vx::taskSpawn("tDevConn", kDevConnPriority, 0, kDevConnStack, reinterpret_cast<FUNCPTR>(devConnect)) ==
        TASK_ID_ERROR) {
        printf("tDevConn: cannot be spawned\n");
    }
    printf("VxBus Loaded.... done\n");
}

} // namespace

void sysSerialPmuBaudSet()
{
    SIO_CHAN* line = vx::sysSerialChanGet(kPmuSerialChannel);
    if (line != nullptr && vx::sioIoctl(line, SIO_BAUD_SET, reinterpret_cast<void*>(kPmuBaud)) == OK) {
        printf("UART2...Baud Rate Adjusted to 38.4K\n");
    }
}

void ubootVersionFind(const char* bootLine, char* version, size_t size)
{
    snprintf(version, size, "%s", kUbootVersionUnknown);
    const char* marker = strstr(bootLine, kUbootVersionMarker);
    if (marker == nullptr) {
        return;
    }
    vx::mvOsVxwPrintf("Found UBOOT Version @0x%08x\n", unsigned(kBootLineAddress + (marker - bootLine)));
    const char* end = strchr(marker, ' ');
    if (end == nullptr) {
        return;
    }
    vx::mvOsVxwPrintf("Found UBOOT Version End @0x%08x\n", unsigned(kBootLineAddress + (end - bootLine)));
    const char* start = marker + 1;
    snprintf(version, size, "%.*s", int(end - start), start);
}

void sysHwInit0()
{
    // The CPU's auxiliary control value, the L2 cache and the cache and MMU
    // libraries are the host's: nothing to set up here.
    coherencyEnable(kBootCpu);
    ioCoherencyEnable();
    drConfigDLB();
    maskAllInt();
    freeRunningTimersStart();
    vx::mvBoardDebugLed(0);
    vx::mvBoardDebugLed(3);
}

void sysHwInit()
{
    masterCpuNum = int(kBootCpu);
    vx::write32(kCpuIoControl, vx::read32(kCpuIoControl) | kCpuIoControlBit);
    sysPrintPollInit();
    printf_ok = 1;
    registerChecksPrint();
    vx::mvBoardEnvInit();
    vx::mvOsVxwPrintf("Booting from CPU %d\n", masterCpuNum);
    char boardName[64];
    vx::mvBoardNameGet(boardName, sizeof(boardName));
    vx::mvOsVxwPrintf("Detected board %s\n", boardName);
    vx::mvCpuIfDramInit();
    dramPrint("Detected DRAM ");
    if (vx::mvCtrlInit() != MV_OK) {
        vx::mvOsVxwPrintf("Marvell Controller initialization failed\n");
        sysToMonitor(vx::BOOT_NO_AUTOBOOT);
    }
    vx::mvCpuIfDramInit();
    dramPrint("Using DRAM ");
    vx::mvOsVxwPrintf("Detected Board: %s %s, Spin %d (%s)\n", opProjectName(getOXBoardType()),
                      opRevName(getOXBoardVersionNumber()), int(hwBoardSpin()),
                      opStuffDescr(getOXBoardStuffingNumber()));
    clocksPrint();
    vx::mvOsVxwPrintf("\nMarvell Controller initialization Done.\n");
    spiFlashInit();
    flashBootSectorInit();
    setSecondaryCpuClock();
    // The model text is what the operating system reports to processes.
    vx::sysModelSet(sysModel());
    vx::vxbInit(); // the bus scan and the drivers' first phase
}

void sysHwInit2()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true)) {
        return;
    }
    bootLineCheck();
    ubootVersionReport();
    vx::bootStringToStruct(vx::sysBootLine(), &vx::sysBootParams());
    vx::mvCtrlInit2();
    vx::mvOsVxwPrintf("mvCtrlInit2......... done\n");
    vx::mvOsVxwPrintf("reg0: 0x%x  reg1: 0x%x\n", vx::read32(kSampleReg0), vx::read32(kSampleReg1));
    busDevicesInit();
    sysSerialPmuBaudSet();
    cpuset_t cpu0 = 1;
    vx::taskCpuAffinitySet(0, cpu0);
    devConnectSpawn();
    bspInitGpp();
    initFastTickCounter();
    (void)bspInitIO();             // it prints its own failure; the drives then read absent
    (void)diskEventQueuesCreate(); // it logs a queue it cannot create
    checkDiskDetected();
    sysMsDelay(10);
    bspSetAllDriveLEDColors(0);
}

void sysClkEnable() { vx::sysClkTimerStart(); }
