#include "ixo/debug/DebugClass.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ixo/debug/DebugChannel.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/SaveRegs.h"
#include "ixo/foundation/Semaphores.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/edrLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr const char* kModule = "Debug";
// How long a halt waits for the task list's lock. The list's own sections
// are a few instructions long, so a holder that keeps it longer is stuck in
// another section of the same mutex, and the list is read without it.
constexpr int kHaltLockWaitTicks = 2;

// Holds the protection mutex for a section of the task list.
class ProtectionSection {
public:
    ProtectionSection() { GetProtectionLock().Lock(); }
    ~ProtectionSection() { GetProtectionLock().Unlock(); }
    ProtectionSection(const ProtectionSection&) = delete;
    ProtectionSection& operator=(const ProtectionSection&) = delete;
};

struct HaltEntry {
    TASK_ID tid;
    int cpu;
    int affinity;
};

// The last entry of the id wins; -1 for both when there is none.
HaltEntry findHaltEntry(const HaltEntry* record, int filled, TASK_ID tid)
{
    HaltEntry found{tid, -1, -1};
    for (int i = 0; i < filled; ++i) {
        if (record[i].tid == tid) {
            found = record[i];
        }
    }
    return found;
}

const char* nameOf(TASK_ID tid)
{
    const char* name = vx::taskName(tid);
    return name != nullptr ? name : "";
}

int programOf(TASK_ID tid)
{
    vx::TASK_DESC desc{};
    return vx::taskInfoGet(tid, &desc) == OK ? desc.td_rtpId : -1;
}

} // namespace

void appTaskCreateHook(TASK_ID tid) { DebugClass::GetInstance()->TaskCreated(tid); }

void appTaskDeleteHook(TASK_ID tid) { DebugClass::GetInstance()->TaskDeleted(tid); }

DebugClass* DebugClass::GetInstance()
{
    // Never destroyed: the task hooks run until the last thread has ended.
    static DebugClass* instance = new DebugClass;
    return instance;
}

void DebugClass::Initialize()
{
    // TODO(debug): take the pointers to the CAT, cluster, disk, disk-pack,
    // region, system and zone managers and to the Zone-0 info table.
    TASK_ID self = vx::taskIdSelf();
    mRtpId = programOf(self);
    TaskCreated(self);
    InstallTaskHooks();
    StartRequestThreads();
}

void DebugClass::StartRequestThreads()
{
    static constexpr const char* kNames[] = {"tDebug1", "tDebug2"};
    int started = 0;
    for (int n = 1; n <= 2; ++n) {
        int tid = 0;
        if (vxworks_thread_create_custom(&tid, kNames[n - 1], reinterpret_cast<FUNCPTR>(debugMsgHandler), n,
                                         kRequestThreadPriority, kRequestThreadStackSize) != 0) {
            dbgStream << kModule << ": "
                      << "Failed to create " << kNames[n - 1] << " thread"
                      << "\n"
                      << std::flush;
            QV_ASSERT(!"vxworks_thread_create_custom");
            continue;
        }
        ++started;
    }
    // The console answers from the end of start-up on.
    for (int i = 0; i < started; ++i) {
        mRequestThreadsReady.acquire();
    }
}

void DebugClass::InstallTaskHooks()
{
    if (vx::taskCreateHookAdd(appTaskCreateHook) != OK) {
        dbgStream << kModule << ": "
                  << "Failed to setup taskCreateHook in debug thread error = " << errno << "\n"
                  << std::flush;
        QV_ASSERT(!"taskCreateHookAdd");
    }
    if (vx::taskDeleteHookAdd(appTaskDeleteHook) != OK) {
        dbgStream << kModule << ": "
                  << "Failed to setup taskDeleteHook in debug thread error = " << errno << "\n"
                  << std::flush;
        QV_ASSERT(!"taskDeleteHookAdd");
    }
}

void DebugClass::TaskCreated(TASK_ID tid)
{
    if (programOf(tid) != mRtpId) {
        return;
    }
    ProtectionSection section;
    mTaskList.push_back(tid);
}

void DebugClass::TaskDeleted(TASK_ID tid)
{
    ProtectionSection section;
    std::erase(mTaskList, tid);
}

std::vector<TASK_ID> DebugClass::TaskListCopy()
{
    ProtectionSection section;
    return mTaskList;
}

std::vector<TASK_ID> DebugClass::TaskListCopyForHalt()
{
    Mutex& protection = GetProtectionLock();
    if (vxworks_lock_with_timeout(protection.semId, kHaltLockWaitTicks) != 0) {
        return mTaskList;
    }
    std::vector<TASK_ID> tasks = mTaskList;
    protection.Unlock();
    return tasks;
}

void DebugClass::ListRunningTasks()
{
    printf("Listing all tasks which are ready to run\n");
    for (TASK_ID tid : TaskListCopy()) {
        vx::TASK_DESC desc{};
        if (vx::taskInfoGet(tid, &desc) != OK || desc.td_status != vx::WIND_READY) {
            continue;
        }
        int current = 0;
        vxworks_task_priority_raw_get(tid, &current);
        // A thread that was not made by the thread layer has no recorded
        // base priority; the listing shows its current one instead of
        // failing the watchdog's report on it.
        int base = current;
        if (ThreadPriority::GetInstance()->HasRecord(tid)) {
            vxworks_task_priority_get(tid, &base);
        }
        printf("Task 0x%8.8lx (%s) is ready to run at priority %u (base priority was %u)\n",
               static_cast<unsigned long>(tid), nameOf(tid), static_cast<unsigned>(current),
               static_cast<unsigned>(base));
    }
}

void DebugClass::HaltAllTasks(int verbose)
{
    const std::vector<TASK_ID> tasks = TaskListCopyForHalt();
    const TASK_ID self = vx::taskIdSelf();
    HaltEntry record[kHaltRecordSize];
    int next = 0;
    int filled = 0;
    for (TASK_ID tid : tasks) {
        vx::TASK_DESC desc{};
        bool known = vx::taskInfoGet(tid, &desc) == OK;
        record[next] = {tid, known ? desc.td_cpuIndex : -1, known ? static_cast<int>(desc.td_affinity) : -1};
        filled = std::max(filled, ++next);
        if (next == kHaltRecordSize) {
            coutTrace << "UNABLE TO RECORD ALL THREAD INFO" << std::endl;
            next = 0;
        }
        // A task that cannot be suspended does not stop the halt.
        if (tid != self && !vx::taskIsSuspended(tid)) {
            vx::taskSuspend(tid);
        }
    }
    for (TASK_ID tid : tasks) {
        HaltEntry entry = findHaltEntry(record, filled, tid);
        if (verbose != 0) {
            printf("%sSuspending task 0x%8.8lx, CPU=%2d, affin=%2d, (%s)\n", tid == self ? "NOT " : "",
                   static_cast<unsigned long>(tid), entry.cpu, entry.affinity, nameOf(tid));
        }
    }
    REG_SET regs;
    bool saved = saveRegs(&regs) == OK;
    vx::edrErrorInject(vx::EDR_FACILITY_RTP | vx::EDR_SEVERITY_INFO, __FILE__, __LINE__, saved ? &regs : nullptr,
                       nullptr, nullptr, "Halting all tasks");
}
