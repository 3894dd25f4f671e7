/*
 * Adds a shell command that starts a background task, which reports on the hibernation task at a
 * fixed interval until the system stops. Each report first queries what the task is pended on,
 * turns that into a kind, an id and a semaphore, prints owner and waiters for a mutex, and then
 * prints one summary line. It is not purely passive: while forcePollPrint is set, it also gives
 * the semaphore the task waits on, after the state has been printed.
 */
#include "kernel/services/monitorHib.h"

#include <cstdio>

#include "kernel/base/shellRoutine.h"
#include "kernel/services/diagReroute.h"
#include "kernel/services/hibernationTask.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/taskPendLib.h"

namespace {

// Ticks, not milliseconds: this is one second only while the system clock runs at 60 ticks a
// second.
constexpr int kReportTicks = 60;
constexpr int kPendedTasksMax = 20;
constexpr int kMonitorPriority = 100;
constexpr size_t kMonitorStack = 0x4000;
constexpr size_t kFieldSize = 16;

// The variable exists only so that the registration runs during static initialisation; nothing has
// to call it.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"monitorHib", shellRoutine(monitorHib), nullptr, "Watch the hibernation task",
         "Report once a second whether the hibernation task runs or waits, and on what.", "%s"},
    };
    shellCommandsAdd("hib", "Hibernation of the journal memory.", commands);
    return true;
}();

// The defaults describe a task that waits on nothing, or on a kind not handled here. A message
// queue leaves sem null, which keeps the report from giving it.
struct PendedObject {
    const char* kind = "N/A";
    UINT32 id = 0;
    SEM_ID sem = nullptr;
    int semType = -1;
};

// The result's kind may point into kindText, so the caller's buffer must outlive the returned
// object.
PendedObject pendedObject(const vx::TASK_PEND_INFO& pend, char* kindText)
{
    PendedObject object;
    if (pend.kind == vx::TASK_PEND_SEM) {
        vx::SEM_INFO info{};
        int type = vx::semInfoGet(pend.semId, &info) == OK ? info.semType : -1;
        const char* name = vx::semTypeStrGet(type);
        if (name == nullptr) {
            // A type without a name is shown as a number: -1 becomes 0xffffffff, ten characters,
            // which fits the 16-byte field.
            snprintf(kindText, kFieldSize, "0x%8x", unsigned(type));
            name = kindText;
        }
        object = {name, UINT32(uintptr_t(pend.semId)), pend.semId, type};
    } else if (pend.kind == vx::TASK_PEND_MSGQ_RECEIVE) {
        object = {"MSG_Q(R)", UINT32(uintptr_t(pend.msgQId)), nullptr, -1};
    } else if (pend.kind == vx::TASK_PEND_MSGQ_SEND) {
        object = {"MSG_Q(S)", UINT32(uintptr_t(pend.msgQId)), nullptr, -1};
    }
    return object;
}

void mutexOwnerShow(TASK_ID owner)
{
    if (owner == 0) {
        printf("%-20s: %-10s\n", "Owner", "NONE");
        return;
    }
    printf("%-20s: 0x%-10x", "Owner", unsigned(owner));
    const char* name = vx::taskName(owner);
    // The name is printed only if the id still verifies, so an owner that was deleted while
    // holding the mutex is shown as such.
    if (vx::taskIdVerify(owner) != OK) {
        printf(" Deleted!\n");
    } else if (name != nullptr && name[0] != '\0') {
        printf(" (%s)\n", name);
    } else {
        printf("\n");
    }
}

void mutexShow(SEM_ID sem)
{
    TASK_ID pended[kPendedTasksMax] = {};
    _Vx_ticks_t ticks[kPendedTasksMax] = {};
    vx::SEM_INFO info{};
    info.taskIdListMax = kPendedTasksMax;
    info.taskIdList = pended;
    info.pendTicksList = ticks;
    if (vx::semInfoGet(sem, &info) != OK) {
        printf("Invalid semaphore id: %#x\n", unsigned(uintptr_t(sem)));
        return;
    }
    mutexOwnerShow(info.owner);
    // The count may exceed the room in the arrays: with 25 waiting tasks only the first 20 entries
    // exist to be printed.
    const int listed = info.numTasks < kPendedTasksMax ? info.numTasks : kPendedTasksMax;
    if (listed == 0) {
        return;
    }
    printf("\nPended Tasks\n------------\n   NAME      TID    PRI TIMEOUT\n---------- -------- --- -------\n");
    for (int i = 0; i < listed; ++i) {
        int priority = 0;
        (void)vx::taskPriorityGet(pended[i], &priority); // a task gone meanwhile shows 0
        const char* name = vx::taskName(pended[i]);
        printf("%-11s%8x %3d %7u\n", name != nullptr ? name : "", unsigned(pended[i]), priority, unsigned(ticks[i]));
    }
}

// The order decides when several states hold: a task both pended and suspended shows PEND, and one
// both suspended and dead shows SUSPEND.
const char* statusText(const vx::TASK_DESC& desc, bool pended)
{
    if (pended) {
        return "PEND";
    }
    if ((desc.td_status & vx::WIND_SUSPEND) != 0) {
        return "SUSPEND";
    }
    return (desc.td_status & vx::WIND_DEAD) != 0 ? "DEAD" : "READY";
}

int monitorLoop()
{
    TASK_ID task = vx::taskNameToId(kHibTaskName);
    // A failed lookup does not end the watch, and the name is not looked up again later.
    if (task == TASK_ID_ERROR) {
        printf("failed to get hibernate task ID");
    }
    for (;;) {
        monitorHibReport(task);
        vx::taskDelay(kReportTicks);
    }
}

} // namespace

// A result of 0 says only that the watching task was started; whether the hibernation task exists
// is found out later, in monitorLoop.
int monitorHib()
{
    TASK_ID monitor =
        vx::taskSpawn("tMonitorHib", kMonitorPriority, 0, kMonitorStack, reinterpret_cast<FUNCPTR>(monitorLoop));
    return monitor == TASK_ID_ERROR ? -1 : 0;
}

// There is no symbol table to name the routine or the object by: the
// task's entry address stands for the routine and the object has no name.
void monitorHibReport(TASK_ID task)
{
    vx::TASK_PEND_INFO pend{vx::TASK_PEND_NONE, nullptr, nullptr};
    vx::TASK_DESC desc{};
    const bool exists = vx::taskPendInfoGet(task, &pend) == OK && vx::taskInfoGet(task, &desc) == OK;
    const bool pended = pend.kind != vx::TASK_PEND_NONE;
    if (!pended) {
        printf("hibernate task running\n");
    } else {
        printf("hibernate task pended\n");
    }
    char kindText[kFieldSize] = {};
    const PendedObject object = pendedObject(pend, kindText);
    if (object.semType == vx::SEM_TYPE_MUTEX) {
        mutexShow(object.sem);
    }
    char routine[kFieldSize] = {};
    snprintf(routine, sizeof(routine), "%#10x", unsigned(uintptr_t(desc.td_entry)));
    printf("%-10.10s %-10.10s %#10x %-10.10s %5d %-10.10s %#10x %-8.8s\n", exists ? desc.td_name : "", routine,
           unsigned(task), statusText(desc, pended), desc.td_priority, object.kind, unsigned(object.id),
           pended ? "N/A" : "");
    // Polled console output means a bring-down is under way: a task held on
    // a semaphore is let go so that it goes on.
    if (__atomic_load_n(&forcePollPrint, __ATOMIC_ACQUIRE) != 0 && object.sem != nullptr) {
        (void)vx::semGive(object.sem); // a mutex it does not own stays taken
    }
}
