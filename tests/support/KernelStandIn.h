// The kernel's side of what the storage process asks of it, as test
// programs stand in for the kernel: the process's slots of the custom
// system-call group, the register device's time accounting, and the
// fatal-error policy that the failure report ends in; the XOR and memset
// slots are the kernel's own offload over the board's XOR engine model.
// Every ixo test program installs it once, before any test runs
// (KernelStandIn.cpp); a registration replaces the whole group, so there is
// one table for all.
// The reboot-reason, event-trace and fatal-error calls print a "[kernel]"
// line, so that a child process's output shows what reached the kernel
// and in which order.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "abi/pmuRecords.h"
#include "abi/systemCallArgs.h"
#include "kernel/services/ixoEngineServices.h"
#include "kernel/services/xorOffload.h"
#include "platform/board/boardDescription.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/ioSysInit.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/syscallLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace kernelstandin {

struct State {
    std::mutex lock;
    std::string previousReason = "No stored reboot reason - possible powerloss";
    std::vector<std::string> reasonsSet;
    std::vector<UINT32> wvControls;
    int debugModeQueries = 0;
    // What the calls answer.
    int setResult = 0;
    int getResult = 0;
    int debugModeResult = 0;
    // The kernel diagnostics modes written, in order, and what a
    // kernel-information call answers when it does not fail by itself.
    std::vector<int> kernelDiagsModes;
    int kernelInfoResult = 0;
    // The board facts the kernel-information reads answer, the reads made,
    // and what they answer when they do not fail by themselves.
    UINT32 boardType = 1;
    UINT32 slotTypes[zelko::abi::kBoardSlotTypes] = {1, 1, 1, 1, 1, 1};
    int boardInfoReads = 0;
    int boardInfoResult = 0;
    // The front LED words written to the register device, in order, and the
    // clear-configuration button's state it answers.
    std::vector<UINT32> ledWords;
    int buttonState = 0;
    // What the PMU answers; a negative result fails every PMU call, and a
    // power-down request answered 0 powers the unit off (the process ends).
    zelko::abi::_pmuStateInfo pmuState{};
    zelko::abi::PmuVersionPair pmuVersions{};
    zelko::abi::_pmuTempInfo pmuTemps{};
    zelko::abi::_pmuVoltageInfo pmuVoltages{};
    int pmuResult = 0;
    // The PMU commands other than the state, version, temperature and
    // voltage queries, with the word passed, in order.
    std::vector<std::pair<UINT32, UINT32>> pmuCommands;
    // The hibernation actions asked for.
    std::vector<UINT32> hibernateActions;
    // Whether the journal memory was saved at the last power-down.
    UINT32 hibernationDone = 0;
    UINT32 battBootState = 0;
    // What the board-query calls answer: a non-zero result fails the call.
    int battBootResult = 0;
    std::string serialNumber = "QV00000500001";
    int serialResult = 0;
    // The board's hardware revision word and what its call answers.
    UINT16 hwRevision = vx::kDefaultHwRevision;
    int hwRevisionResult = 0;
    // Host transport states asked for (enableIoSc), and the register
    // device's requests other than the time accounting: command number
    // (above the base) and value.
    std::vector<UINT32> transportStates;
    std::vector<std::pair<UINT32, INT32>> registerCommands;
    std::vector<zelko::abi::IxoLedSequenceRecord> ledSequences;
};

inline State& state()
{
    static State* s = new State;
    return *s;
}

inline int controlWVLogging(zelko::abi::controlWVLoggingScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().wvControls.push_back(args->startStop);
    printf("[kernel] controlWVLogging %u\n", args->startStop);
    return 0;
}

inline int setRebootReasonSc(zelko::abi::rebootReasonScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().reasonsSet.emplace_back(args->buf);
    printf("[kernel] setRebootReasonSc <%s>\n", args->buf);
    return state().setResult;
}

inline int getRebootReasonSc(zelko::abi::rebootReasonScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    snprintf(args->buf, zelko::abi::kRebootReasonSize, "%s", state().previousReason.c_str());
    return state().getResult;
}

// The mode is the error-reporting facility's debug mode flag.
inline int getDebugModeSc(zelko::abi::getDebugModeScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    ++state().debugModeQueries;
    bool lab = vx::edrIsDebugMode() != FALSE;
    printf("RTP getting ED&R state - currently set to %s mode\n", lab ? "Lab" : "Deployed");
    if (state().debugModeResult < 0) {
        return state().debugModeResult;
    }
    *args->debugMode = lab ? 1 : 0;
    return 0;
}

// The board type and the slot types, as the kernel's items answer them.
inline int kernelInfoRead(zelko::abi::kernelInfoScArgs* args)
{
    using namespace zelko::abi;
    const bool board = strcmp(args->name, kBoardTypeInfoName) == 0;
    if (!board && strcmp(args->name, kDiskSlotTypeInfoName) != 0) {
        return ERROR;
    }
    ++state().boardInfoReads;
    const INT32 size = board ? INT32(sizeof state().boardType) : INT32(sizeof state().slotTypes);
    if (state().boardInfoResult != 0 || *args->len < size) {
        return ERROR;
    }
    memcpy(args->buffer, board ? static_cast<const void*>(&state().boardType) : state().slotTypes, size_t(size));
    *args->len = size;
    return 0;
}

// Only the diagnostics mode item is kept; the kernel keeps the value's
// first byte.
inline int kernelInfoSc(zelko::abi::kernelInfoScArgs* args)
{
    using namespace zelko::abi;
    std::lock_guard<std::mutex> guard(state().lock);
    if (args->cmd == kKernelInfoRead) {
        return kernelInfoRead(args);
    }
    if (args->cmd != kKernelInfoWrite || strcmp(args->name, kKernelDiagsSetModeName) != 0 || *args->len < 1) {
        return ERROR;
    }
    state().kernelDiagsModes.push_back(*static_cast<const unsigned char*>(args->buffer));
    return state().kernelInfoResult;
}

// Prints the fatal error's record and gives the error back to the process,
// as a kernel that neither stops nor deletes it would.
inline void rtpFatalPolicy(vx::EDR_RTP_INFO*)
{
    // Not on the stack: a fault's report runs here on the signal stack,
    // which the whole log (about 50 KiB) would overrun.
    static vx::EDR_ERROR_RECORD records[vx::EDR_LOG_CAPACITY];
    int n = vx::edrErrorLogGet(records, vx::EDR_LOG_CAPACITY);
    if (n == 0) {
        return;
    }
    const vx::EDR_ERROR_RECORD& r = records[n - 1];
    const char* base = strrchr(r.file, '/');
    printf("[kernel] fatal error kind 0x%x at %s, registers %s, address %p, message <%s>\n",
           static_cast<unsigned>(r.kind), base != nullptr ? base + 1 : r.file, r.hasRegs ? "saved" : "none", r.address,
           r.msg);
    fflush(stdout);
}

// Calls of the time-base slot so far.
inline std::atomic<unsigned> timebaseCalls{0};
inline std::atomic<bool> onProcAccounting{false};
// The frequency the time base reports; tests of the rate conversion change it.
inline std::atomic<UINT32> timebaseFrequency{vx::kTimeBaseFrequency};

inline void fillTimebase(zelko::abi::FastTickCount& record)
{
    record.fastTickCount = vx::timeBaseGet();
    record.fastTicksPerSecond = timebaseFrequency;
}

inline int hibernateSc(zelko::abi::hibernateScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().hibernateActions.push_back(args->action);
    if (args->action == zelko::abi::kHibernateGetDone) {
        *args->state = state().hibernationDone;
    }
    return 0;
}

inline int getBattBootStateSc(zelko::abi::getBattBootStateScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    *args->val = state().battBootState;
    return state().battBootResult;
}

// The kernel fills the whole buffer, the text zero-padded.
inline int getSerialNumSc(zelko::abi::getSerialNumScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    memset(args->buf, 0, zelko::abi::kSerialNumSize);
    memcpy(args->buf, state().serialNumber.data(),
           std::min<size_t>(state().serialNumber.size(), zelko::abi::kSerialNumSize));
    return state().serialResult;
}

// Who asked the kernel, as its reboot and power lines print it.
inline const char* callerName()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return name != nullptr ? name : "";
}

inline int callerPriority()
{
    int priority = -1;
    vx::taskPriorityGet(0, &priority);
    return priority;
}

// A reboot ends the process, as the unit's reboot ends the storage process.
constexpr int kRebootExitStatus = 3;

inline int rebootSc(void*)
{
    printf("[kernel] rebootSc\n");
    printf("[kernel] reboot asked by %s priority %d\n", callerName(), callerPriority());
    fflush(stdout);
    _exit(kRebootExitStatus);
}

// A power-off ends the process, as it ends the storage process on the unit.
constexpr int kPowerOffExitStatus = 4;

// The state, version, temperature and voltage queries answer from the
// state above; any other command is printed as the kernel sees it.
inline int pmuCommsSc(zelko::abi::PMUCommsScArgs* args)
{
    using namespace zelko::abi;
    int result = 0;
    {
        std::lock_guard<std::mutex> guard(state().lock);
        result = state().pmuResult;
        if (result >= 0 && args->command == kPmuGetState) {
            memcpy(args->data.returnData, &state().pmuState, sizeof(_pmuStateInfo));
            return 0;
        }
        if (result >= 0 && args->command == kPmuGetVersions) {
            memcpy(args->data.returnData, &state().pmuVersions, sizeof(PmuVersionPair));
            return 0;
        }
        if (result >= 0 && args->command == kPmuGetTemps) {
            memcpy(args->data.returnData, &state().pmuTemps, sizeof(_pmuTempInfo));
            return 0;
        }
        if (result >= 0 && args->command == kPmuGetVoltages) {
            memcpy(args->data.returnData, &state().pmuVoltages, sizeof(_pmuVoltageInfo));
            return 0;
        }
        state().pmuCommands.emplace_back(args->command, args->data.passedData);
    }
    printf("[kernel] PMUCommsSc %u from %s priority %d at tick %u\n", args->command, callerName(), callerPriority(),
           static_cast<unsigned>(vx::tickGet()));
    fflush(stdout);
    if (args->command == kPmuForceShutdown && result == 0) {
        _exit(kPowerOffExitStatus);
    }
    return result;
}

inline int enableIoSc(zelko::abi::enableIoScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().transportStates.push_back(args->state);
    printf("[kernel] enableIoSc %u\n", args->state);
    return 0;
}

inline int getHwRevisionSc(zelko::abi::getHwRevisionScArgs* args)
{
    std::lock_guard<std::mutex> guard(state().lock);
    *args->val = state().hwRevision;
    return state().hwRevisionResult;
}

inline int tickGetSc(zelko::abi::tickGetScArgs* args)
{
    *args->ticks = vx::tickGet();
    return 0;
}

inline int getCpuIdSc(zelko::abi::getCpuIdScArgs* args)
{
    *args->cpu = vx::vxCpuIndexGet();
    return 0;
}

// How many of the next time-base calls fail.
inline std::atomic<int> timebaseFailures{0};

inline int getTimebaseSc(zelko::abi::getTimebaseScArgs* args)
{
    if (timebaseFailures.load() > 0) {
        timebaseFailures.fetch_sub(1);
        return ERROR;
    }
    timebaseCalls.fetch_add(1);
    fillTimebase(*args->fastTickCount);
    return 0;
}

inline int getPrioritySelfSc(zelko::abi::getPrioritySelfScArgs* args)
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

inline int setPrioritySelfSc(zelko::abi::setPrioritySelfScArgs* args)
{
    if (void (*hook)() = beforeSetPrioritySelf.load()) {
        hook();
    }
    return vx::taskPrioritySet(0, static_cast<int>(args->newPri));
}

// The fast ticks are the platform's nanoseconds, so a task's processor time
// needs no conversion.
// The sequencer's requests are printed with their steps.
inline int registerLedSequence(const zelko::abi::IxoLedSequenceRecord& record)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().ledSequences.push_back(record);
    printf("[kernel] register LED sequence id %u loops %d steps %d:", record.id, record.Seq.numloops,
           record.Seq.numsteps);
    for (const zelko::abi::ledstep& step : record.Seq.step) {
        printf(" %d/%d", step.state, step.delta);
    }
    printf("\n");
    return 0;
}

// Battery, flash duplication and power-wait LED requests carry their value
// as the argument.
inline int registerValueCommand(UINT32 command, _Vx_ioctl_arg_t arg)
{
    std::lock_guard<std::mutex> guard(state().lock);
    const INT32 value = static_cast<INT32>(arg);
    state().registerCommands.emplace_back(command, value);
    printf("[kernel] register command %u value %d\n", command, value);
    return 0;
}

inline int registerIoctl(void*, int function, _Vx_ioctl_arg_t arg)
{
    using namespace zelko::abi;
    switch (function) {
    case IXO_REGISTER_SET_CAPACITY_LED_BITS: {
        std::lock_guard<std::mutex> guard(state().lock);
        state().ledWords.push_back(static_cast<UINT32>(arg));
        return 0;
    }
    case IXO_REGISTER_GET_DISK_PACK_CLEAR_BUTTON_STATUS: {
        std::lock_guard<std::mutex> guard(state().lock);
        *reinterpret_cast<int*>(arg) = state().buttonState;
        return 0;
    }
    case IXO_REGISTER_LED_SEQUENCE:
        return registerLedSequence(*reinterpret_cast<const IxoLedSequenceRecord*>(arg));
    case IXO_REGISTER_SET_BATTERY_POWER:
    case IXO_REGISTER_SET_CAPACITY_PERCENTAGE_FULL:
    case IXO_REGISTER_DUP_FLASH_IMAGE:
    case IXO_REGISTER_SET_POWERWAIT_LED:
        return registerValueCommand(static_cast<UINT32>(function) - IXO_REGISTER_QVXX, arg);
    default:
        break;
    }
    if (function != IXO_REGISTER_FAST_TICKS) {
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

// Runs in the calling thread before each XOR or memset offload, with its
// slot; tests use it to see the caller as the kernel sees it.
inline std::atomic<void (*)(int slot)> beforeXorOffload{nullptr};

template <typename Args, int (*Offload)(Args*), int Slot>
int xorOffloadSc(Args* args)
{
    if (void (*hook)(int) = beforeXorOffload.load()) {
        hook(Slot);
    }
    return Offload(args);
}

inline void* registerOpen(DEV_HDR* dev, const char*, int, int) { return dev; }
inline STATUS registerClose(void*) { return OK; }

template <typename Args, int (*Routine)(Args*)>
constexpr vx::SYSCALL_RTN_TBL_ENTRY routine(const char* name)
{
    return {vx::syscallRoutine<Args, Routine>, 1, name, 0};
}

// The offload's records are the calls' argument words.
template <typename Args, int (*Offload)(Args*), int Slot>
constexpr vx::SYSCALL_RTN_TBL_ENTRY xorOffloadRoutine(const char* name)
{
    return {vx::syscallRoutine<Args, xorOffloadSc<Args, Offload, Slot>>,
            static_cast<int>(sizeof(Args) / sizeof(UINT32)), name, 0};
}

// The kernel's own disk system call, put here by a test that brings the
// kernel's disk interface up (tests/support/DiskStack.h); until then the
// slot fails every call, as a kernel without disks would.
inline std::atomic<int (*)(zelko::abi::diskIOScArgs*)> diskIORoutine{nullptr};

inline int diskIOScSlot(zelko::abi::diskIOScArgs* args)
{
    int (*routine)(zelko::abi::diskIOScArgs*) = diskIORoutine.load();
    return routine != nullptr ? routine(args) : ERROR;
}

// The kernel's own journal-buffer release and journal print routines
// (kernel/services/customSystemCallRoutines.cpp), put here by a test that
// brings the kernel's J1 pools up (tests/support/J1HarnessKernel.h); until
// then the slots fail every call, as a kernel without "/SHJ1" would.
inline std::atomic<int (*)(zelko::abi::freeWJBufferScArgs*)> freeWJBufferRoutine{nullptr};
inline std::atomic<int (*)()> printWJInfoRoutine{nullptr};

inline int freeWJBufferScSlot(zelko::abi::freeWJBufferScArgs* args)
{
    int (*routine)(zelko::abi::freeWJBufferScArgs*) = freeWJBufferRoutine.load();
    return routine != nullptr ? routine(args) : ERROR;
}

inline int printWJInfoScSlot(void*)
{
    int (*routine)() = printWJInfoRoutine.load();
    return routine != nullptr ? routine() : ERROR;
}

using SystemCallTable = std::array<vx::SYSCALL_RTN_TBL_ENTRY, zelko::abi::kIxoSyscallSlots>;

// The stand-in's rows; a program that links the kernel may put some of the
// kernel's own over them.
inline SystemCallTable systemCallTable()
{
    using namespace zelko::abi;
    SystemCallTable table{};
    table[kRebootScSlot] = {rebootSc, 0, "rebootSc", 0};
    table[kControlWVLoggingSlot] = routine<controlWVLoggingScArgs, controlWVLogging>("controlWVLogging");
    table[kSetRebootReasonScSlot] = routine<rebootReasonScArgs, setRebootReasonSc>("setRebootReasonSc");
    table[kGetRebootReasonScSlot] = routine<rebootReasonScArgs, getRebootReasonSc>("getRebootReasonSc");
    table[kGetDebugModeScSlot] = routine<getDebugModeScArgs, getDebugModeSc>("getDebugModeSc");
    table[kKernelInfoScSlot] = {vx::syscallRoutine<kernelInfoScArgs, kernelInfoSc>, 4, "kernelInfoSc", 0};
    table[kTickGetScSlot] = routine<tickGetScArgs, tickGetSc>("tickGetSc");
    table[kDiskIOScSlot] = {vx::syscallRoutine<diskIOScArgs, diskIOScSlot>, 2, "diskIOSc", 0};
    table[kFreeWJBufferSlot] = {vx::syscallRoutine<freeWJBufferScArgs, freeWJBufferScSlot>, 2, "freeWJBufferSc", 0};
    table[kPrintWJInfoSlot] = {printWJInfoScSlot, 0, "printWJInfoSc", 0};
    table[kPMUCommsScSlot] = {vx::syscallRoutine<PMUCommsScArgs, pmuCommsSc>, 2, "PMUCommsSc", 0};
    table[kHibernateScSlot] = {vx::syscallRoutine<hibernateScArgs, hibernateSc>, 2, "HibernateSc", 0};
    table[kGetBattBootStateScSlot] = routine<getBattBootStateScArgs, getBattBootStateSc>("getBattBootStateSc");
    table[kGetSerialNumScSlot] = routine<getSerialNumScArgs, getSerialNumSc>("getSerialNumSc");
    table[kGetCpuIdScSlot] = routine<getCpuIdScArgs, getCpuIdSc>("getCpuIdSc");
    table[kGetTimebaseScSlot] = routine<getTimebaseScArgs, getTimebaseSc>("getTimebaseSc");
    table[kEnableIoScSlot] = {vx::syscallRoutine<enableIoScArgs, enableIoSc>, 2, "enableIoSc", 0};
    table[kGetHwRevisionScSlot] = routine<getHwRevisionScArgs, getHwRevisionSc>("getHwRevisionSc");
    table[kGetPrioritySelfScSlot] = routine<getPrioritySelfScArgs, getPrioritySelfSc>("getPrioritySelfSc");
    table[kSetPrioritySelfScSlot] = routine<setPrioritySelfScArgs, setPrioritySelfSc>("setPrioritySelfSc");
    table[kAdmaXorScSlot] = xorOffloadRoutine<admaXorScArgs, admaXorSc, kAdmaXorScSlot>("admaXorSc");
    table[kChainedXorScSlot] = xorOffloadRoutine<chainedXorScArgs, chainedXorSc, kChainedXorScSlot>("chainedXorSc");
    table[kHardwareMemsetScSlot] =
        xorOffloadRoutine<hardwareMemsetScArgs, hardwareMemsetSc, kHardwareMemsetScSlot>("hardwareMemsetSc");
    return table;
}

inline void registerSystemCalls(const SystemCallTable& table = systemCallTable())
{
    using namespace zelko::abi;
    vx::syscallGroupRegister(kIxoSyscallGroup, kIxoSyscallGroupName, kIxoSyscallSlots, table.data(), TRUE);
}

// A stand-in that could not be put in place stops the test program: every
// test after it would fail for a reason it does not show.
inline void required(bool done, const char* what)
{
    if (!done) {
        printf("kernel stand-in: %s could not be made\n", what);
        fflush(stdout);
        abort();
    }
}

inline void installRegisterDevice()
{
    static DEV_HDR device{};
    int driver = vx::iosDrvInstall(nullptr, nullptr, registerOpen, registerClose, nullptr, nullptr, registerIoctl);
    required(vx::iosDevAdd(&device, zelko::abi::kIxoRegisterDeviceName, driver) == OK, "the register device");
}

// The kernel's console log device "diagLog0", for the tests of a kernel
// that has one: its requests are printed.
inline int diagLogIoctl(void*, int function, _Vx_ioctl_arg_t)
{
    printf("[kernel] diagLog0 ioctl 0x%x\n", static_cast<unsigned>(function));
    return 0;
}

inline void installDiagLogDevice()
{
    static DEV_HDR device{};
    int driver = vx::iosDrvInstall(nullptr, nullptr, registerOpen, registerClose, nullptr, nullptr, diagLogIoctl);
    required(vx::iosDevAdd(&device, "diagLog0", driver) == OK, "diagLog0");
}

inline std::atomic<int> serviceTasksStarted{0};
inline void countServiceTask(TASK_ID) { serviceTasksStarted.fetch_add(1); }

// The kernel's I/O system, its service tasks included, is up before any
// process starts. A task runs its create hooks when it first runs, so the
// start waits for that: no service task is seen being created later, by
// a hook the process installs.
inline void startIoSystem()
{
    constexpr int kMaxTasks = 64;
    TASK_ID ids[kMaxTasks];
    vx::taskIdSelf(); // the calling thread is adopted before counting
    const int before = vx::taskIdListGet(ids, kMaxTasks);
    vx::taskCreateHookAdd(countServiceTask);
    vx::ioSysInit();
    const int spawned = vx::taskIdListGet(ids, kMaxTasks) - before;
    while (serviceTasksStarted.load() < spawned) {
        vx::taskDelay(0);
    }
    vx::taskCreateHookDelete(countServiceTask);
}

// The shared regions of the data-buffer pools and the range caches, made at the kernel's sizes
// and attributes and carved downward in its region area (below the journal
// memory), as its start-up makes them; they stay sparse until touched.
inline void createDataBufferRegions()
{
    struct Region {
        const char* name;
        UINT32 size;
        MMU_ATTR attr;
    };
    constexpr MMU_ATTR kCopyBack = 0x35B;
    constexpr MMU_ATTR kUncached = 0x2DB;
    const Region regions[] = {{"/UncachedPool", 0xE1F000, kUncached}, {"/CMBP", 0x1E00000, kCopyBack},
                              {"/DPP", 0xA00000, kCopyBack},          {"/DBVP", 0xA00000, kCopyBack},
                              {"/DSP", 0xA00000, kCopyBack},          {"/crobuffer", 0x3200000, kCopyBack},
                              {"/readbuffer", 0x14200000, kUncached}, {"/ZMDT", 0x8000000, kCopyBack}};
    PHYS_ADDR top = vx::kJournalHighBase;
    for (const Region& region : regions) {
        top -= (region.size + vx::kVmPageSize - 1) & ~(vx::kVmPageSize - 1);
        void* virt = nullptr;
        SD_ID id = vx::sdCreate(region.name, vx::SD_LINGER, region.size, top, region.attr, &virt);
        required(id != nullptr, region.name);
    }
}

// Once per process; later calls change nothing.
inline void install()
{
    static const bool installed = [] {
        startIoSystem();
        createDataBufferRegions();
        // The XOR offload as the kernel's start-up sets it up.
        ixoXORSystemInit();
        mvXorInit();
        registerSystemCalls();
        installRegisterDevice();
        vx::EDR_FATAL_POLICIES policies{};
        policies.rtp = rtpFatalPolicy;
        vx::edrFatalPoliciesSet(&policies);
        return true;
    }();
    (void)installed;
}

} // namespace kernelstandin
