#include "kernel/board/scuttle.h"

#include "kernel/base/oxaPrintf.h"
#include "kernel/board/boardLeds.h"
#include "kernel/board/bspDrives.h"
#include "kernel/board/bspGpio.h"
#include "kernel/board/bspI2cExpander.h"
#include "kernel/board/pmuVariables.h"
#include "platform/board/cpuWaitForInterrupt.h"
#include "platform/board/regBus.h"
#include "platform/vx/cpuReserveLib.h"
#include "platform/vx/intLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kDeviceInterruptLines[] = {58, 62, 65, 99, 120, 121, 131, 55, 57};
constexpr int kScuttleKeepLeds = 1;
constexpr UINT32 kPowerMngCtrlKept = 0x81040000; // bits 31, 24 and 18

struct PowerSetting {
    UINT32 reg;
    UINT32 value;
};
constexpr PowerSetting kLowestPower[] = {
    {0xD001820C, 0x55},
    {0xD0018210, 0x2DB6DB6D},
    {0xD0018218, 0x2D16DB45},
    {0xD001821C, 0x2DB68B6D},
};

constexpr unsigned kFirstParkedCpu = 1;
constexpr unsigned kParkedCpus = 3;
constexpr cpuset_t kParkedCpuMask = 0xE;

void drivesOff()
{
    OxaPrintf("bspScuttle: Disabling power to drives\n");
    BspSemHold hold(drivePowerSem);
    bspSetDrivesPowered(0);
}

void ledsToDefaults()
{
    OxaPrintf("bspScuttle: LEDs to defaults\n");
    (void)pmuLEDActual(0); // the LEDs below are set whether the PMU heard it or not
    bspSetPowerLED(3);
    bspSetHDActivity(1);
    bspSetAllDriveLEDColors(3);
    bspSetCapLED(static_cast<int>(kAllCapacitySegments));
}

void powerManagementLowest()
{
    OxaPrintf("bspScuttle: Power management\n");
    UINT32 before = vx::read32(kPowerMngCtrlReg);
    UINT32 after = before & kPowerMngCtrlKept;
    vx::write32(kPowerMngCtrlReg, after);
    OxaPrintf("bspScuttle: POWER_MNG_CTRL_REG changed from 0x%08X to 0x%08X\n", before, after);
    for (const PowerSetting& setting : kLowestPower) {
        vx::write32(setting.reg, setting.value);
    }
}

// The task starts at once here: it binds itself to its CPU before it parks.
void parkCpu(unsigned cpu)
{
    char name[] = "tWFI0";
    name[sizeof(name) - 2] = static_cast<char>('0' + cpu);
    TASK_ID task = vx::taskSpawn(name, kWfiTaskPriority, 0, kWfiTaskStackSize, reinterpret_cast<FUNCPTR>(wfiTask),
                                 static_cast<_Vx_usr_arg_t>(cpu));
    if (task == TASK_ID_ERROR) {
        OxaPrintf("bspScuttle: Failed to spawn %s\n", name);
        return;
    }
    OxaPrintf("bspScuttle: Spawned %s on CPU %u\n", name, cpu);
}

} // namespace

void bspDisableDeviceInterrupts()
{
    for (int line : kDeviceInterruptLines) {
        vx::intDisable(line);
    }
}

int bspScuttle(int mode)
{
    if (vx::intContext()) {
        return 0;
    }
    bspDisableDeviceInterrupts();
    drivesOff();
    if (mode != kScuttleKeepLeds) {
        ledsToDefaults();
    }
    powerManagementLowest();
    for (unsigned cpu = kFirstParkedCpu; cpu < kFirstParkedCpu + kParkedCpus; ++cpu) {
        parkCpu(cpu);
    }
    cpuset_t reserved = 0;
    (void)vx::vxCpuReserve(kParkedCpuMask, &reserved); // none free to reserve: the mask says so
    OxaPrintf("bspScuttle: reserved CPUs: 0x%X\n", reserved);
    return 0;
}

int wfiTask(int cpu)
{
    vx::taskCpuAffinitySet(0, 1u << cpu);
    OxaPrintf("wfiTask: Executing WFI on CPU %u\n", vx::vxCpuIndexGet());
    vx::cpuWaitForInterrupt();
}
