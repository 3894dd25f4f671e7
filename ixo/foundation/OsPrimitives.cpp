#include "ixo/foundation/OsPrimitives.h"

#include <cerrno>
#include <ostream>

#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "platform/vx/coreDumpLib.h"
#include "platform/vx/eventLib.h"
#include "platform/vx/taskLib.h"

namespace {

// Event 32 holds a new thread at its start until its creator has recorded
// its base priority. Nobody else knows the thread yet, and the other event
// numbers the process uses stay pending.
constexpr UINT32 kStartGateEvent = 0x80000000u;
constexpr int kGateArgs = 9;

UINT32 eventBit(int n) { return 1u << (n - 1); }

int threadGate(_Vx_usr_arg_t entry, _Vx_usr_arg_t a1, _Vx_usr_arg_t a2, _Vx_usr_arg_t a3, _Vx_usr_arg_t a4,
               _Vx_usr_arg_t a5, _Vx_usr_arg_t a6, _Vx_usr_arg_t a7, _Vx_usr_arg_t a8, _Vx_usr_arg_t a9)
{
    UINT32 received = 0;
    // Waits without limit for an event only the creator sends: it cannot fail.
    (void)vx::eventReceive(kStartGateEvent, vx::EVENTS_WAIT_ALL | vx::EVENTS_KEEP_UNWANTED, WAIT_FOREVER, &received);
    return reinterpret_cast<FUNCPTR>(entry)(a1, a2, a3, a4, a5, a6, a7, a8, a9, 0);
}

struct ThreadArgs {
    _Vx_usr_arg_t words[kGateArgs] = {};
};

int spawnThread(int* tid, const char* name, FUNCPTR entry, int priority, int stackSize, const ThreadArgs& args)
{
    const _Vx_usr_arg_t* a = args.words;
    TASK_ID id = vx::taskSpawn(name, priority, vx::VX_FP_TASK, static_cast<size_t>(stackSize),
                               reinterpret_cast<FUNCPTR>(threadGate), reinterpret_cast<_Vx_usr_arg_t>(entry), a[0],
                               a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    *tid = id;
    if (id == TASK_ID_ERROR) {
        return 1;
    }
    ThreadPriority::GetInstance()->SetThreadPriority(id, priority);
    vx::eventSend(id, kStartGateEvent);
    return 0;
}

int errnoOnFailure(STATUS status) { return status == OK ? 0 : errno; }

// One field of the semaphore's information; `fallback` when the query fails.
int semaphoreField(SEM_ID sem, int vx::SEM_INFO::*field, int fallback)
{
    vx::SEM_INFO info{};
    return vx::semInfoGet(sem, &info) == OK ? info.*field : fallback;
}

void flushTrace()
{
    coutTrace.getOutputStream().flush();
    coutTrace.pubsync();
}

} // namespace

int vxworks_thread_create(int* tid, const char* name, FUNCPTR entry, int arg, int priority)
{
    return spawnThread(tid, name, entry, priority, kDefaultThreadStackSize, {{arg}});
}

int vxworks_thread_create_2(int* tid, const char* name, FUNCPTR entry, int priority, int a1, int a2)
{
    return spawnThread(tid, name, entry, priority, kDefaultThreadStackSize, {{a1, a2}});
}

int vxworks_thread_create_4(int* tid, const char* name, FUNCPTR entry, int priority, int bigStack, int a1, int a2,
                            int a3, int a4)
{
    int stackSize = bigStack != 0 ? kBigThreadStackSize : kDefaultThreadStackSize;
    return spawnThread(tid, name, entry, priority, stackSize, {{a1, a2, a3, a4}});
}

int vxworks_thread_create_5(int* tid, const char* name, FUNCPTR entry, int priority, int a1, int a2, int a3, int a4,
                            int a5)
{
    return spawnThread(tid, name, entry, priority, kDefaultThreadStackSize, {{a1, a2, a3, a4, a5}});
}

int vxworks_thread_create_6(int* tid, const char* name, FUNCPTR entry, int priority, int a1, int a2, int a3, int a4,
                            int a5, int a6)
{
    return spawnThread(tid, name, entry, priority, kDefaultThreadStackSize, {{a1, a2, a3, a4, a5, a6}});
}

int vxworks_thread_create_custom(int* tid, const char* name, FUNCPTR entry, int arg, int priority, int stackSize)
{
    return spawnThread(tid, name, entry, priority, stackSize, {{arg}});
}

int vxworks_thread_create_custom_2(int* tid, const char* name, FUNCPTR entry, int priority, int stackSize, int a1,
                                   int a2)
{
    return spawnThread(tid, name, entry, priority, stackSize, {{a1, a2}});
}

int vxworks_num_cpus() { return static_cast<int>(vx::vxCpuConfiguredGet()); }

STATUS vxworks_bind_thread(int tid, int cpu) { return vx::taskCpuAffinitySet(tid, 1u << cpu); }

STATUS vxworks_unbind_thread(int tid) { return vx::taskCpuAffinitySet(tid, 0); }

int qvKernelCpuPhysId()
{
    UINT32 cpu = 0;
    int rc = zelko::abi::ixoSyscall(zelko::abi::kGetCpuIdScSlot, zelko::abi::ixoSyscallArg(&cpu));
    IXO_ASSERT_CMP("rc", rc, >=, "0", 0);
    return static_cast<int>(cpu) + 1;
}

STATUS vxworks_event_send(int tid, int n) { return vx::eventSend(tid, eventBit(n)); }

STATUS vxworks_event_receive(int n)
{
    UINT32 received = 0;
    return vx::eventReceive(eventBit(n), vx::EVENTS_WAIT_ALL | vx::EVENTS_KEEP_UNWANTED, WAIT_FOREVER, &received);
}

STATUS vxworks_event_clear_all() { return vx::eventClear(); }

void vxworks_event_assert_all_clear() {}

int vxworks_mutex_init(SEM_ID* out, const char* /*name*/)
{
    *out = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE | vx::SEM_USER);
    return *out != nullptr ? 1 : 0;
}

int vxworks_binary_init(SEM_ID* out, const char* /*name*/)
{
    *out = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    return *out != nullptr ? 1 : 0;
}

int vxworks_rwmutex_init(SEM_ID* out, const char* /*name*/)
{
    *out = vx::semRWCreate(vx::SEM_Q_PRIORITY | vx::SEM_INVERSION_SAFE, vx::kSemRWMaxReaders);
    return *out != nullptr ? 1 : 0;
}

int vxworks_lock_with_timeout(SEM_ID sem, int ticks) { return errnoOnFailure(vx::semTake(sem, ticks)); }

STATUS vxworks_destroy(SEM_ID sem) { return vx::semDelete(sem); }

STATUS vxworks_rlock(SEM_ID sem) { return vx::semRTake(sem, WAIT_FOREVER); }

STATUS vxworks_wlock(SEM_ID sem) { return vx::semWTake(sem, WAIT_FOREVER); }

STATUS vxworks_try_wlock(SEM_ID sem) { return vx::semWTake(sem, NO_WAIT); }

void vxworks_flush(SEM_ID sem)
{
    STATUS rc = vx::semFlush(sem);
    IXO_ASSERT_CMP("rc", rc, ==, "0", 0);
}

int vxworks_getsemcount(SEM_ID sem) { return semaphoreField(sem, &vx::SEM_INFO::count, 0); }

int vxworks_getnumblockedtasks(SEM_ID sem) { return semaphoreField(sem, &vx::SEM_INFO::numTasks, 0); }

int vxworks_mutex_getowner(SEM_ID sem) { return semaphoreField(sem, &vx::SEM_INFO::owner, 0); }

int vxworks_getsemstate(SEM_ID sem) { return semaphoreField(sem, &vx::SEM_INFO::count, 1); }

SD_ID SD_OPEN(const char* name, int options, int mode, UINT32 size, PHYS_ADDR physAddress, MMU_ATTR attr,
              void** pVirtAddress)
{
    if (osTracing()) {
        coutTrace << "[" << selfThreadName() << "] "
                  << "Calling sdOpen() on shared data region " << name << std::endl;
    }
    flushTrace();
    SD_ID id = vx::sdOpen(name, options, mode, size, physAddress, attr, pVirtAddress);
    if (osTracing()) {
        coutTrace << "[" << selfThreadName() << "] "
                  << "sdOpen() on shared data region " << name << " returned "
                  << static_cast<int>(reinterpret_cast<intptr_t>(id)) << "; *pVirtAddress=" << hex(*pVirtAddress)
                  << std::endl;
    }
    flushTrace();
    if (id == nullptr) {
        return nullptr;
    }
    vx::SD_DESC desc{};
    (void)vx::sdInfoGet(id, &desc); // the region was opened just above
    if (osTracing()) {
        coutTrace << "[" << selfThreadName() << "] "
                  << "sdInfoGet() on shared data region " << name << " returned" << std::endl;
    }
    flushTrace();
    if (vx::coreDumpMemFilterAdd(*pVirtAddress, desc.size) == ERROR) {
        coutTrace << "ERROR: Failed to add shared data region " << name << " to core dump mem filter" << std::endl;
    } else {
        coutTrace << "Added shared data region " << name << " to core dump mem filter : " << hex(*pVirtAddress)
                  << " length " << HexPrint{desc.size, 2} << std::endl;
    }
    return id;
}
