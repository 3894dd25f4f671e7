#include "kernel/services/customSystemCalls.h"

#include <cerrno>
#include <cstdio>

#include "kernel/services/customSystemCallRoutines.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/xorOffload.h"

using namespace zelko::abi;

namespace {

constexpr int kArgWord = 4;

// A row registered with the words of the routine's own argument record.
template <typename Args, int (*Routine)(Args*)>
constexpr vx::SYSCALL_RTN_TBL_ENTRY row(const char* name)
{
    static_assert(sizeof(Args) % kArgWord == 0);
    return {vx::syscallRoutine<Args, Routine>, static_cast<int>(sizeof(Args) / kArgWord), name, 0};
}

template <int (*Routine)()>
int withoutArgs(void*)
{
    return Routine();
}

template <int (*Routine)()>
constexpr vx::SYSCALL_RTN_TBL_ENTRY bareRow(const char* name)
{
    return {withoutArgs<Routine>, 0, name, 0};
}

constexpr std::array<vx::SYSCALL_RTN_TBL_ENTRY, kIxoSyscallSlots> routineTable()
{
    std::array<vx::SYSCALL_RTN_TBL_ENTRY, kIxoSyscallSlots> t{};
    t[kSetMaxLunsScSlot] = row<setMaxLunsScArgs, setMaxLunsSc>("setMaxLuns");
    t[kEnableIoScSlot] = row<enableIoScArgs, enableIoSc>("enableIoSc");
    t[kRebootScSlot] = row<rebootScArgs, rebootHandler>("rebootSc");
    t[kSetDebugModeSlot] = row<setDebugModeScArgs, setDebugMode>("setDebugModeSc");
    t[kControlWVLoggingSlot] = row<controlWVLoggingScArgs, controlWVLogging>("controlWVLogging");
    t[kFreeWJBufferSlot] = row<freeWJBufferScArgs, freeWJBuffer>("freeWJBufferSc");
    t[kPrintWJInfoSlot] = bareRow<printWJInfo>("printWJInfoSc");
    t[kSetTransportStateScSlot] = row<setTransportStateScArgs, setTransportStateSc>("setTransportStateSc");
    t[kGetSerialNumScSlot] = row<getSerialNumScArgs, getSerialNumSc>("getSerialNumSc");
    t[kSetMaxLbaScSlot] = row<setMaxLbaScArgs, setMaxLbaSc>("setMaxLBA");
    t[kSetRebootReasonScSlot] = row<rebootReasonScArgs, setRebootReasonSc>("setRebootReasonSc");
    t[kGetRebootReasonScSlot] = row<rebootReasonScArgs, getRebootReasonSc>("getRebootReasonSc");
    t[kGetBattBootStateScSlot] = row<getBattBootStateScArgs, getBattBootStateSc>("getBattBootStateSc");
    t[kAdmaXorScSlot] = row<admaXorScArgs, admaXorSc>("admaXorSc");
    t[kSetPCIBurstScSlot] = row<setPCIBurstScArgs, setPCIBurstSc>("setPCIBurstSc");
    t[kChainedXorScSlot] = row<chainedXorScArgs, chainedXorSc>("chainedXorSc");
    t[kGetPlatformScSlot] = row<getPlatformScArgs, getPlatformSc>("getPlatformSc");
    t[kGetDebugModeScSlot] = row<getDebugModeScArgs, getDebugMode>("getDebugModeSc");
    t[kSetRTCTimeScSlot] = bareRow<setRTCTimeSc>("setRTCTimeSc");
    t[kPMUCommsScSlot] = row<PMUCommsScArgs, PMUCommsSc>("PMUCommsSc");
    t[kDiskDetectScSlot] = row<getBattBootStateScArgs, DiskDetectSc>("DiskDetectSc");
    t[kHibernateScSlot] = row<hibernateScArgs, HibernateSc>("HibernateSc");
    t[kKernelInfoScSlot] = row<kernelInfoScArgs, kernelInfoSc>("kernelInfoSc");
    t[kTickGetScSlot] = row<tickGetScArgs, tickGetSc>("tickGetSc");
    t[kGetCpuIdScSlot] = row<getCpuIdScArgs, getCpuIdSc>("getCpuIdSc");
    t[kGetTimebaseScSlot] = row<getTimebaseScArgs, getTimebaseSc>("getTimebaseSc");
    t[kDiskIOScSlot] = row<diskIOScArgs, diskIOSc>("diskIOSc");
    t[kGetPrioritySelfScSlot] = row<getPrioritySelfScArgs, getPrioritySelfSc>("getPrioritySelfSc");
    t[kSetPrioritySelfScSlot] = row<setPrioritySelfScArgs, setPrioritySelfSc>("setPrioritySelfSc");
    t[kGetRebootRequiredStateScSlot] =
        row<getRebootRequiredStateScArgs, getRebootRequiredStateSc>("getRebootRequiredStateSc");
    t[kHardwareMemsetScSlot] = row<hardwareMemsetScArgs, hardwareMemsetSc>("hardwareMemsetSc");
    t[kGetHwRevisionScSlot] = row<getHwRevisionScArgs, getHwRevisionSc>("getHwRevisionSc");
    t[kGetLxShutdownStatusScSlot] = row<getLxShutdownStatusScArgs, getLxShutdownStatusSc>("getLxShutdownStatusSc");
    return t;
}

} // namespace

const std::array<vx::SYSCALL_RTN_TBL_ENTRY, kIxoSyscallSlots> sysCallsRtnTbl = routineTable();

void qvRegisterSysCalls(int j1BatteryBacked)
{
    printf("Attempting to register custom syscalls group\n");
    if (vx::syscallGroupRegister(kIxoSyscallGroup, kIxoSyscallGroupName, kIxoSyscallSlots, sysCallsRtnTbl.data(),
                                 FALSE) != OK) {
        printf("Failed to register custom syscalls group, errno=%d\n", errno);
    }
    setJ1BatteryBackupState(j1BatteryBacked);
}
