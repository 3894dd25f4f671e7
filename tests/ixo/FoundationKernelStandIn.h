// Test-side stand-ins for the kernel services the process's runtime
// foundation calls before the kernel's own handlers exist: the system-call
// slots of the tick counter, the calling CPU, the time base and the caller's
// priority, and the register device's time-accounting request. Each test
// program that needs them installs them once, before any test runs, with a
// file-scope FoundationKernel. A stand-in for other slots of the group
// registers one table with these routines added (addRoutines), since a
// registration replaces the whole group.
#pragma once

#include <atomic>

#include "abi/foundationSyscalls.h"
#include "abi/objectNames.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace foundationkernel {

// Calls of the time-base slot so far.
inline std::atomic<unsigned> timebaseCalls{0};
inline std::atomic<bool> onProcAccounting{false};
// The frequency the time base reports; tests of the rate conversion change it.
inline std::atomic<UINT32> timebaseFrequency{vx::kTimeBaseFrequency};

inline void fillTimebase(FastTickCount& record)
{
    record.fastTickCount = vx::timeBaseGet();
    record.fastTicksPerSecond = timebaseFrequency;
}

inline int tickGetSc(tickGetScArgs* args)
{
    *args->ticks = vx::tickGet();
    return 0;
}

inline int getCpuIdSc(getCpuIdScArgs* args)
{
    *args->cpu = vx::vxCpuIndexGet();
    return 0;
}

inline int getTimebaseSc(getTimebaseScArgs* args)
{
    timebaseCalls.fetch_add(1);
    fillTimebase(*args->fastTickCount);
    return 0;
}

inline int getPrioritySelfSc(getPrioritySelfScArgs* args)
{
    int priority = 0;
    if (vx::taskPriorityGet(0, &priority) != OK) {
        return ERROR;
    }
    *args->curPri = static_cast<UINT32>(priority);
    return OK;
}

// Runs in the calling thread before the priority changes; tests use it to
// hold a thread between its decision and its setting.
inline std::atomic<void (*)()> beforeSetPrioritySelf{nullptr};

inline int setPrioritySelfSc(setPrioritySelfScArgs* args)
{
    if (void (*hook)() = beforeSetPrioritySelf.load()) {
        hook();
    }
    return vx::taskPrioritySet(0, static_cast<int>(args->newPri));
}

// The fast ticks are the platform's nanoseconds, so a task's processor time
// needs no conversion.
inline int registerIoctl(void*, int function, _Vx_ioctl_arg_t arg)
{
    if (function != zelko::abi::IXO_REGISTER_ONPROC_TIMER) {
        return ERROR;
    }
    FastTickCount& record = *reinterpret_cast<FastTickCount*>(arg);
    switch (record.function) {
    case ONPROC_TIMER_ENABLE:
        onProcAccounting = true;
        fillTimebase(record);
        break;
    case GET_FREE_RUNNING_TICKER:
        fillTimebase(record);
        break;
    case ONPROC_TIMER_DISABLE:
        onProcAccounting = false;
        break;
    case ONPROC_TIMER_GETTIME:
        record.fastTickCount = onProcAccounting ? vx::taskCpuTimeGet(static_cast<TASK_ID>(record.taskID)) : 0;
        record.fastTicksPerSecond = timebaseFrequency;
        break;
    default:
        break;
    }
    return 0;
}

inline void* registerOpen(DEV_HDR* dev, const char*, int, int) { return dev; }
inline STATUS registerClose(void*) { return OK; }

template <typename Args, int (*Routine)(Args*)>
constexpr vx::SYSCALL_RTN_TBL_ENTRY routine(const char* name)
{
    return {vx::syscallRoutine<Args, Routine>, 1, name, 0};
}

// Fills the foundation's slots of a table of the group.
inline void addRoutines(vx::SYSCALL_RTN_TBL_ENTRY* table)
{
    table[zelko::abi::kTickGetScSlot] = routine<tickGetScArgs, tickGetSc>("tickGetSc");
    table[zelko::abi::kGetCpuIdScSlot] = routine<getCpuIdScArgs, getCpuIdSc>("getCpuIdSc");
    table[zelko::abi::kGetTimebaseScSlot] = routine<getTimebaseScArgs, getTimebaseSc>("getTimebaseSc");
    table[zelko::abi::kGetPrioritySelfScSlot] =
        routine<getPrioritySelfScArgs, getPrioritySelfSc>("getPrioritySelfSc");
    table[zelko::abi::kSetPrioritySelfScSlot] =
        routine<setPrioritySelfScArgs, setPrioritySelfSc>("setPrioritySelfSc");
}

inline void installRegisterDevice()
{
    static DEV_HDR device{};
    int driver = vx::iosDrvInstall(nullptr, nullptr, registerOpen, registerClose, nullptr, nullptr, registerIoctl);
    vx::iosDevAdd(&device, zelko::abi::kIxoRegisterDeviceName, driver);
}

// The group with only the foundation's slots, and the register device.
inline void install()
{
    vx::SYSCALL_RTN_TBL_ENTRY table[zelko::abi::kIxoSyscallSlots] = {};
    addRoutines(table);
    vx::syscallGroupRegister(zelko::abi::kIxoSyscallGroup, zelko::abi::kIxoSyscallGroupName,
                             zelko::abi::kIxoSyscallSlots, table, TRUE);
    installRegisterDevice();
}

struct FoundationKernel {
    FoundationKernel() { install(); }
};

} // namespace foundationkernel
