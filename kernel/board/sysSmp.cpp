#include "kernel/board/sysSmp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "kernel/board/sysDelay.h"
#include "platform/board/cpuReset.h"
#include "platform/board/regBus.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

SysMPCoreStartup sysMPCoreStartup[kSysCpus];
int masterCpuNum = 0;

namespace {

constexpr UINT32 kCoherencyFabricControl = 0xD0021020;
constexpr UINT32 kCoherencyFabricReady = 1u << 8;
constexpr UINT32 kCoherencyFabricJoin = 1u << 0;
constexpr UINT32 kCoherencyFabricConfig = 0xD0020200;
constexpr UINT32 kCoherencyFabricConfig2 = 0xD0020204;
constexpr UINT32 kIoCoherencyControl = 0xD0020280;
constexpr UINT32 kIoCoherencyBits = 0x7u << 16;
constexpr UINT32 kCpuResetEntryControl = 0xD0020988;
constexpr UINT32 kCpuClockDivider = 0xD001870C;
constexpr UINT32 kCpuClockControl = 0xD0018700;
constexpr UINT32 kCpuClockDividerMask = 0x3F;
constexpr UINT32 kCpuClockReloadTrigger = 1u << 24;
constexpr UINT32 kCpuClockReloadBits = 0xFu << 21; // the reload mask of CPUs 1-3 and the trigger
constexpr UINT32 kSampleAtReset = 0xD0018230;
constexpr int kSpSmpPriority = 100;
constexpr size_t kSpSmpStack = 5000;
constexpr int kUdiIdlePriority = 6;

// The kernel's translation table: the host maps the kernel one to one, so
// the table is never walked; its address is what a started CPU is given.
alignas(16384) UINT32 sysMmuTranslationTable[4096];

UINT32 word(const void* p) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)); }

// Read-modify-write of a register shared by every CPU.
void registerOr(UINT32 address, UINT32 bits)
{
    static std::mutex fabric;
    std::lock_guard<std::mutex> lock(fabric);
    vx::write32(address, vx::read32(address) | bits);
}

void sysCpuResetEntry(unsigned cpu)
{
    auto start = reinterpret_cast<void (*)(unsigned)>(static_cast<uintptr_t>(sysMPCoreStartup[cpu].newPC));
    start(cpu);
}

// Hands the CPU to the SoC's reset control: the entry it resumes at, then
// the release.
void sysMrvCpuEnable(unsigned cpu)
{
    vx::write32(kCpuResetEntryControl, 0);
    vx::write32(vx::cpuResumeAddress(cpu), word(reinterpret_cast<const void*>(sysCpuResetEntry)));
    vx::write32(vx::cpuResetControl(cpu), 0);
}

// A task that waits until it is bound to its CPU before it runs the routine.
struct BoundStart {
    FUNCPTR routine;
    _Vx_usr_arg_t args[10];
    SEM_ID bound = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
};

void releaseStart(BoundStart* start)
{
    vx::semDelete(start->bound);
    delete start;
}

int boundTask(_Vx_usr_arg_t startArg)
{
    auto* start = reinterpret_cast<BoundStart*>(startArg);
    (void)vx::semTake(start->bound, WAIT_FOREVER); // given once the task is bound; deleted after
    FUNCPTR routine = start->routine;
    _Vx_usr_arg_t a[10];
    std::copy(std::begin(start->args), std::end(start->args), a);
    releaseStart(start);
    return routine(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}

TASK_ID spawnOnCpu(const char* name, int priority, int cpu, BoundStart* start)
{
    TASK_ID tid = vx::taskSpawn(name, priority, 0, kSpSmpStack, reinterpret_cast<FUNCPTR>(boundTask),
                                reinterpret_cast<_Vx_usr_arg_t>(start));
    if (tid == TASK_ID_ERROR) {
        releaseStart(start);
        return TASK_ID_ERROR;
    }
    if (cpu < 0 || cpu >= kSysCpus || vx::taskCpuAffinitySet(tid, 1u << cpu) != OK) {
        printf("Ooops, looks like we're running on a uniprocessor\n");
        vx::taskDelete(tid);
        releaseStart(start);
        return TASK_ID_ERROR;
    }
    vx::semGive(start->bound);
    return tid;
}

} // namespace

int sysCpuAvailableGet() { return kSysCpus; }

int sysCpuMasterGet() { return masterCpuNum; }

STATUS sysCpuEnable(unsigned cpu, SysCpuEntry entry, char* stackTop)
{
    if (cpu < 1 || cpu >= kSysCpus) {
        return ERROR;
    }
    int self = static_cast<int>(vx::vxCpuIndexGet());
    printf("CPU %d Waking up CPU %d\n", self, static_cast<int>(cpu));
    SysMPCoreStartup& record = sysMPCoreStartup[cpu];
    record.newPC = word(reinterpret_cast<const void*>(sysCpuStart));
    record.newSp = word(stackTop);
    record.newArg = word(reinterpret_cast<const void*>(entry));
    record.newSync = word(sysMmuTranslationTable);
    printf("CPU %d waking up CPU %d, sysMPCoreStartup=%lx, sizeof(sysMPCoreStartup)=%lx, stackPtr=%lx, "
           "ROOT_STACK_SIZE=%lx\n",
           self, static_cast<int>(cpu), static_cast<unsigned long>(word(sysMPCoreStartup)),
           static_cast<unsigned long>(sizeof(sysMPCoreStartup)), static_cast<unsigned long>(word(stackTop)),
           static_cast<unsigned long>(kRootStackSize));
    // The host keeps the record and the stack coherent for the started CPU:
    // no cache maintenance is needed before it reads them.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    sysMrvCpuEnable(cpu);
    return OK;
}

STATUS sysCpuAlive(unsigned cpu)
{
    if (cpu >= kSysCpus) {
        return ERROR;
    }
    const SysMPCoreStartup& record = sysMPCoreStartup[cpu];
    bool started = __atomic_load_n(&record.newPC, __ATOMIC_ACQUIRE) != 0 &&
                   __atomic_load_n(&record.newSync, __ATOMIC_ACQUIRE) == 0;
    return started ? OK : ERROR;
}

void sysCpuStart(unsigned cpu)
{
    coherencyEnable(cpu);
    SysMPCoreStartup& record = sysMPCoreStartup[cpu];
    auto entry = reinterpret_cast<SysCpuEntry>(static_cast<uintptr_t>(record.newArg));
    __atomic_store_n(&record.newSync, 0, __ATOMIC_RELEASE);
    if (entry != nullptr) {
        entry();
    }
}

void coherencyEnable(unsigned cpu)
{
    while ((vx::read32(kCoherencyFabricControl) & kCoherencyFabricReady) == 0) {
        sysUsDelay(1);
    }
    registerOr(kCoherencyFabricControl, kCoherencyFabricJoin);
    registerOr(kCoherencyFabricConfig2, 1u << (24 + cpu));
    registerOr(kCoherencyFabricConfig, 1u << (24 + cpu));
}

void ioCoherencyEnable() { registerOr(kIoCoherencyControl, kIoCoherencyBits); }

void setSecondaryCpuClock()
{
    UINT32 dividers = vx::read32(kCpuClockDivider);
    unsigned master = static_cast<unsigned>(masterCpuNum);
    UINT32 masterDivider = (dividers >> (8 * master)) & kCpuClockDividerMask;
    UINT32 reloadMask = 0;
    for (unsigned cpu = 0; cpu < kSysCpus; ++cpu) {
        if (cpu == master) {
            continue;
        }
        dividers = (dividers & ~(kCpuClockDividerMask << (8 * cpu))) | (masterDivider << (8 * cpu));
        reloadMask |= 1u << (20 + cpu);
    }
    vx::write32(kCpuClockDivider, dividers);
    UINT32 control = vx::read32(kCpuClockControl);
    vx::write32(kCpuClockControl, control | (reloadMask & kCpuClockReloadBits) | kCpuClockReloadTrigger);
    sysUsDelay(100);
    vx::write32(kCpuClockControl, vx::read32(kCpuClockControl) & ~kCpuClockReloadBits);
    sysUsDelay(100);
}

TASK_ID spSmp(int cpu, FUNCPTR routine, _Vx_usr_arg_t a1, _Vx_usr_arg_t a2, _Vx_usr_arg_t a3, _Vx_usr_arg_t a4,
              _Vx_usr_arg_t a5, _Vx_usr_arg_t a6, _Vx_usr_arg_t a7, _Vx_usr_arg_t a8, _Vx_usr_arg_t a9,
              _Vx_usr_arg_t a10)
{
    return spawnOnCpu(nullptr, kSpSmpPriority, cpu, new BoundStart{routine, {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10}});
}

TASK_ID affinitySetExample(int cpu)
{
    return spawnOnCpu("udiIdle", kUdiIdlePriority, cpu, new BoundStart{reinterpret_cast<FUNCPTR>(udiIdle), {}});
}

int udiIdle()
{
    printf("Start on %d\n", static_cast<int>(vx::vxCpuIndexGet()));
    return static_cast<int>(vx::read32(kSampleAtReset));
}
