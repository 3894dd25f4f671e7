// The board side of SMP start-up: starting CPUs 1 to 3 through their start
// records and the SoC's reset control, coherency-fabric join, I/O
// coherency, secondary CPU clocks, and the shell checks that run work on a
// chosen CPU.
#pragma once

#include "platform/vx/vxTypes.h"

constexpr int kSysCpus = 4;
constexpr UINT32 kRootStackSize = 16384;

// One CPU's start record. The started CPU clears mmuTtbr, which is how its
// arrival is seen. (Here the released CPU runs on a host stack of its own:
// stackPtr is recorded, not switched to.)
struct SysMPCoreStartup {
    UINT32 newPC;   // start routine
    UINT32 newSp;   // stack pointer
    UINT32 newArg;  // entry routine
    UINT32 newSync; // MMU translation table base
};
extern SysMPCoreStartup sysMPCoreStartup[kSysCpus];

// The CPU that booted, recorded by the hardware set-up.
extern int masterCpuNum;

using SysCpuEntry = void (*)();

int sysCpuAvailableGet();
int sysCpuMasterGet();
// CPUs 1 to 3 only.
[[nodiscard]] STATUS sysCpuEnable(unsigned cpu, SysCpuEntry entry, char* stackTop);
// OK once the CPU has started.
[[nodiscard]] STATUS sysCpuAlive(unsigned cpu);

// What a released CPU runs: its per-CPU set-up, then the entry routine of
// its start record.
void sysCpuStart(unsigned cpu);

void coherencyEnable(unsigned cpu);
void ioCoherencyEnable();
void setSecondaryCpuClock();

// Shell checks: run a routine (or "udiIdle") on a task bound to a CPU.
TASK_ID spSmp(int cpu, FUNCPTR routine, _Vx_usr_arg_t a1 = 0, _Vx_usr_arg_t a2 = 0, _Vx_usr_arg_t a3 = 0,
              _Vx_usr_arg_t a4 = 0, _Vx_usr_arg_t a5 = 0, _Vx_usr_arg_t a6 = 0, _Vx_usr_arg_t a7 = 0,
              _Vx_usr_arg_t a8 = 0, _Vx_usr_arg_t a9 = 0, _Vx_usr_arg_t a10 = 0);
TASK_ID affinitySetExample(int cpu);
int udiIdle();
