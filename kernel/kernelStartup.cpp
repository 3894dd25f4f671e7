#include "kernel/kernelStartup.h"

#include <cstdint>
#include <cstdio>

#include "kernel/base/shellRoutine.h"
#include "kernel/board/boardIdentification.h"
#include "kernel/board/boardKernelInfo.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bootSeeprom.h"
#include "kernel/board/bspCore.h"
#include "kernel/board/bspEventFlags.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspGpioInterrupts.h"
#include "kernel/board/bspShell.h"
#include "kernel/board/castellandroLeds.h"
#include "kernel/board/flashParams.h"
#include "kernel/board/flashParts.h"
#include "kernel/board/flashUpgrade.h"
#include "kernel/board/hangWatchdog.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "kernel/board/ixoRegisterSeeprom.h"
#include "kernel/board/ixoShellCmd.h"
#include "kernel/board/ledSequencer.h"
#include "kernel/board/pmuControl.h"
#include "kernel/board/pmuInit.h"
#include "kernel/board/pmuStatus.h"
#include "kernel/board/rtpLaunch.h"
#include "kernel/board/thermalMonitor.h"
#include "kernel/board/userAppInit.h"
#include "kernel/disk/diskCmd.h"
#include "kernel/disk/diskNewDisk.h"
#include "kernel/disk/diskStartup.h"
#include "kernel/services/crashLogs.h"
#include "kernel/services/diagReroute.h"
#include "kernel/services/fsMonitor.h"
#include "kernel/services/hibernationStartup.h"
#include "kernel/services/ixoEngineServices.h"
#include "kernel/services/ixoRegisterDma.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/nvramAllocator.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "kernel/services/uart16550.h"
#include "kernel/services/xorOffload.h"
#include "kernel/transport/usb3/target/usbTgt.h"
#include "platform/vx/bootLib.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

int edrUsesDemangler = 0;

namespace {

constexpr int kLongThreadSeconds = 10;
constexpr int kHangWatchdogSeconds = 5;
// The disk interface's start: the stagger between slots' power-on, and the
// seconds each powered drive is given to enumerate.
constexpr int kDiskPowerOnIntervalMs = 2000;
constexpr int kDiskSpinupSeconds = 30;
constexpr UINT32 kEarlyUartBaud = 115200;
constexpr int kOverTempDriveLeds = 6;
constexpr int kOverTempSleepTicks = 300;
constexpr int kOverTempGlowPeriod = 1000000;

void kernelDiagModeEntryAdd()
{
    int result = kiAdd(&kernelInfoObj, kKernelDiagModeKey, kKernelDiagModeType, kKernelDiagModeSize, 0, nullptr,
                       setProcfsKernelDiagsMode, 0);
    if (result != 0) {
        printf("failed kiAdd %d\n", result);
    }
}

// Reachable from the kernel console, as every global routine is on the board.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"causeLongThread", shellRoutine(causeLongThread), nullptr, "Busy-wait 10 seconds",
         "Keep the calling task busy for 10 seconds of ticks.", "%s"},
        {"crashTest", shellRoutine(crashTest), nullptr, "Provoke a data abort", "Write to address 1.", "%s"},
    };
    shellCommandsAdd(kBspShellTopic, kBspShellTopicDescription, commands);
    return true;
}();

// The queues and regions of the channel to the storage process; a failure
// is reported and start-up goes on.
void processChannelInit()
{
    if (kernelRtpInterfaceInit() == -1) {
        printf("Failed to initialise RTP/KERNEL Queues\n");
    }
    if (kernelRtpResourceReleaseInterfaceInit() == -1) {
        printf("Failed to initialise RTP/KERNEL Resource release Queues\n");
    }
}

// Memory that was not preserved stays without its battery until the
// storage process has decided what to keep.
void batteryDecide()
{
    if (bspWipePSRAMOnBootup() != 0) {
        printf("\nKERNEL BOOTUP: usrAppInit: INFO: bootup with backup battery OFF\n\n");
        bspBootedWithBattery_SetValueTo(0);
        printf("Not turning the battery ON yet\n");
        return;
    }
    printf("\nKERNEL BOOTUP: usrAppInit: INFO: bootup with backup battery ON\n\n");
    bspBootedWithBattery_SetValueTo(1);
    bspEnablePsramBattery();
}

// The sequencer, and the panel's start-up show on its three groups.
void ledSequencerStart()
{
    printf("Launching LED Sequencer...\n");
    (void)ledSeqLaunch(); // without its task the LEDs keep their start-up states
    printf("LED Sequencer...Launched\n");
    ledSeqTest(kLedIdPower, 7, 3, 18, 2, 18, 3, 18, 2, 18);
    ledSeqTest(kLedIdCapacity, 6, 0x303, 21, 0x285, 21, 0x249, 21, 0x231, 21);
    ledSeqTest(kLedIdDimming, 3, 0x100F, 42, 0x101E, 42, 0x100F, 42, 0x1001, 42);
    printf("LED Sequencer...Testing...\n");
}

// A unit found over temperature at start-up never starts the storage
// process; the tasks started so far (the thermal monitor among them) go on
// until a reset or power-down.
void overTempHold()
{
    if (gOverTempNotReported == 0 && bspIsOverTemp() == 0) {
        return;
    }
    printf("System   in OVER_TEMP\n");
    printf("Set LEDs to OVER_TEMP config.\n");
    (void)bspSetPowerLED(1);
    bspSetCapacityOff();
    for (int slot = 0; slot < kOverTempDriveLeds; ++slot) {
        (void)bspSetDriveLEDColor(slot, 0); // a slot the board lacks has no LED to set
    }
    (void)bspMood("glow", kOverTempGlowPeriod, 0);
    printf("Going into a forever-loop to block the RTP from booting up.\n");
    for (;;) {
        vx::taskDelay(kOverTempSleepTicks);
    }
}

} // namespace

void quillonVastInitGroupUsrInit()
{
    ChrIOHandle uart = uart16550Initialise();
    if (uart != 0) {
        uart16550InitUART(uart, kEarlyUartBaud);
    }
    ixoXORSystemInit();
    // TODO(transport): hookPCIeTransportInitRoutine(0, 1) and hookMV78X60PCIeTransportRoutine.
    ixoRegisterDriverEarlyInit();
    quillonVastIxoRegisterFunctionAttach();
}

void quillonVastIxoRegisterFunctionAttach()
{
    ixoDMAFunctionsAttach();
    ixoSEEPROMFunctionsAttach();
    castellandroLEDInit();
}

void quillonVastInitGroupUsrRoot()
{
    quillonVastFlashInitGroup();
    (void)ixoRegisterSetupDevice(0); // start-up goes on; the device's users find it missing
    bootSEEPROMInit();
    flUpgradeInstall(0);
    displayFlashInfo();
}

void quillonVastFlashInitGroup() { initialiseSpanMirrorBitFlashParts(3, 1); }

void usrAppInit()
{
    userAppInit();
    usrBoardIdent();
    (void)koInit(); // start-up goes on; an entry missing reads as not found
    kernelDiagModeEntryAdd();
    sysPmuInit();
    qvEarlyLEDSetup();
    bspCPUChipRevShow();
    ledSequencerStart();
    edrUsesDemangler = 1;
    vx::edrSystemDebugModeInit();
    processChannelInit();
    mvXorInit();
    flagDiskDetectedSet(0);
    flagPmuDetectedSet(0);
    (void)CreateSharedRegionSemaphore();                 // it prints its own failure
    (void)CreateDataFastPathSemaphoresAndNativeQueues(); // it prints its own failure
    (void)vx::semTake(SharedCommandSem, NO_WAIT);        // empties it; empty already is as good
    // bspInitFuncPtrs is empty on this board.
    (void)bspSetupPanicInterrupt(); // each source prints its own failure
    bspThermInit();
    overTempHold();
    usrAppInit2();
    int type = getOXBoardType();
    printf("\n\n\t%s %s Init Compleat!\n\n", opProjectName(type), opRevName(getOXBoardVersionNumber()));
}

void usrAppInit2()
{
    ReportDateAndFeatures();
    batteryDecide();
    (void)sendPmuCpuAwake(); // a PMU that did not hear it keeps its own time-out
    gbClearDiskButtonStatus1 = bspGetClearDiskButtonState();
    gbClearDiskButtonTick1 = int(vx::tickGet());
}

int usrBoardIdent()
{
    hwRevStashErase();
    int type = getOXBoardType();
    printf("Board Type %d, Rev %d (%s %s), Spin = %d\nStuffing Opt = %d (%s), DevDebugBitz = 0x%x\n",
           int(hwBoardType()), int(hwBoardRev()), opProjectName(type), opRevName(getOXBoardVersionNumber()),
           int(hwBoardSpin()), int(hwBoardStuff()), opStuffDescr(getOXBoardStuffingNumber()), unsigned(hwDebugBits()));
    printf("\n\n\t%s\n\t%s\n\t%s\n\n", opProductName(type), opProjectName(type), opProjectTagline(type));
    return 0;
}

void quillonVastInitGroupUsrAppInit()
{
    diskInterfacePostInit(kDiskPowerOnIntervalMs, kDiskSpinupSeconds);
    (void)bspSetHangWatchdog(1, kHangWatchdogSeconds); // it prints its own failure
    (void)smInitSharedMemoryRegions();                 // it prints each region it could not create
    drStartPersistentLogging();
    hibernateTaskLaunch();
    j1Init();
    j2Init();
    // bspI2CStubInit is empty on this board.
}

void usrExtraIoInit()
{
    // A failure leaves new block devices unpresented; start-up goes on.
    (void)fsMonitorInit();
}

void usrRtpAppInit()
{
    // The shell's process spawn defaults (stack 204800, options 3) belong to a shell this OS does not have.
    nvramAllocatorInfo = smGetVirtAddr(SM_ID_ALLOC);
    printf("%s: Setting nvram allocator base address to 0x%08X\n", "usrRtpAppInit", nvramAllocatorInfo);
    rtpLaunchFromList(vx::bootRtpListGet(&vx::sysBootParams()));
    vx::logMsg("\nKERNEL FULLY INITIALIZED: IT IS SAFE TO RUN RTPs NOW\n");
}

void usrUsbTgtInit()
{
    // A failure is the layer's to print; the USB functions then find no layer and stay down.
    (void)usbTgtInit();
}

void usrShellCmdInit()
{
    ixoCmdInit();
    kCmdInit();
    diskCmdRegister();
}

void causeLongThread()
{
    _Vx_ticks_t end = vx::tickGet() + _Vx_ticks_t(kLongThreadSeconds * vx::sysClkRateGet());
    while (vx::tickGet() < end) {}
}

void crashTest()
{
    // A byte: the abort must come from the missing page, not the alignment.
    volatile uintptr_t address = 1;
    *reinterpret_cast<volatile char*>(address) = 0;
}

void qvEarlyLEDSetup()
{
    bspSetCapacityOff();
    bspSetAllDriveLEDColors(0);
    bspSetPowerLED(2);
}
