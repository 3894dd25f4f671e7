#include "kernel/board/onProcTime.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "kernel/base/shellRoutine.h"
#include "kernel/board/fastTickCounter.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskLib.h"

UINT64 onProcMonitoringStart = 0;
UINT64 onProcTicksPerMicrosecond = 0;

namespace {

constexpr int kShowTasksMax = 200;
constexpr UINT64 kNsPerSecond = 1000000000ull;

// Processor time of a task in nanoseconds: what it ran in earlier accounted
// stretches, and the reading at the start of the current one.
struct Account {
    UINT64 accumulated = 0;
    UINT64 stretchStart = 0;
};

struct Accounting {
    std::mutex mutex;
    bool enabled = false;
    bool deleteHookAdded = false;
    // Tasks missing here have accounted nothing before now; while the
    // accounting is on, a task created since it started counts from 0.
    std::map<TASK_ID, Account> accounts;
};

Accounting& accounting()
{
    static Accounting* a = new Accounting;
    return *a;
}

void forget(TASK_ID task)
{
    Accounting& a = accounting();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.accounts.erase(task);
}

template <typename Visit>
void forEachTask(Visit visit)
{
    TASK_ID ids[1024];
    int n = vx::taskIdListGet(ids, 1024);
    for (int i = 0; i < n; ++i) {
        visit(ids[i]);
    }
}

// What a task ran since its stretch started (nothing once it has ended).
UINT64 sinceStart(TASK_ID task, const Account& account)
{
    UINT64 now = vx::taskCpuTimeGet(task);
    return now > account.stretchStart ? now - account.stretchStart : 0;
}

UINT64 accumulatedNs(Accounting& a, TASK_ID task)
{
    auto it = a.accounts.find(task);
    Account account = it != a.accounts.end() ? it->second : Account{};
    return account.accumulated + (a.enabled ? sinceStart(task, account) : 0);
}

UINT64 nsToFastTicks(UINT64 ns)
{
    UINT64 rate = fastTicksPerSecond;
    return ns / kNsPerSecond * rate + ns % kNsPerSecond * rate / kNsPerSecond;
}

TASK_ID resolve(TASK_ID task) { return task == 0 ? vx::taskIdSelf() : task; }

bool known(TASK_ID task) { return vx::taskIdVerify(task) == OK; }

UINT64 fastTicksOf(TASK_ID task)
{
    Accounting& a = accounting();
    std::lock_guard<std::mutex> lock(a.mutex);
    return nsToFastTicks(accumulatedNs(a, task));
}

} // namespace

void onProcTimeEnable(zelko::abi::FastTickCount* record)
{
    bspGetFastTicks(record);
    onProcMonitoringStart = record->fastTickCount;
    onProcTicksPerMicrosecond = static_cast<UINT64>(record->fastTicksPerSecond) / 1000000ull;
    printf("\nfast ticks per us = %lu\n", static_cast<unsigned long>(onProcTicksPerMicrosecond));
    Accounting& a = accounting();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (!a.deleteHookAdded) {
        a.deleteHookAdded = vx::taskDeleteHookAdd(forget) == OK;
    }
    if (a.enabled) {
        return;
    }
    forEachTask([&](TASK_ID task) { a.accounts[task].stretchStart = vx::taskCpuTimeGet(task); });
    a.enabled = true;
}

void onProcTimeDisable()
{
    Accounting& a = accounting();
    std::lock_guard<std::mutex> lock(a.mutex);
    if (!a.enabled) {
        return;
    }
    forEachTask([&](TASK_ID task) {
        Account& account = a.accounts[task];
        account.accumulated += sinceStart(task, account);
        account.stretchStart = 0;
    });
    a.enabled = false;
}

void onProcTimeReset(TASK_ID task)
{
    TASK_ID t = resolve(task);
    if (!known(t)) {
        return;
    }
    Accounting& a = accounting();
    std::lock_guard<std::mutex> lock(a.mutex);
    Account& account = a.accounts[t];
    account.accumulated = 0;
    account.stretchStart = a.enabled ? vx::taskCpuTimeGet(t) : 0;
}

void onProcTimeGet(zelko::abi::FastTickCount* record)
{
    TASK_ID t = resolve(static_cast<TASK_ID>(record->taskID));
    if (!known(t)) {
        return;
    }
    record->fastTickCount = fastTicksOf(t);
    record->fastTicksPerSecond = fastTicksPerSecond;
}

unsigned long onProcTimeShow(TASK_ID task)
{
    TASK_ID t = resolve(task);
    UINT64 ticks = fastTicksOf(t);
    unsigned long us =
        onProcTicksPerMicrosecond != 0 ? static_cast<unsigned long>(ticks / onProcTicksPerMicrosecond) : 0;
    const char* name = vx::taskName(t);
    printf("task %s\t (0x%8.8lx) has been on-proc for 0x%16.16llx clocks (%lu us)\n", name != nullptr ? name : "",
           static_cast<unsigned long>(t), static_cast<unsigned long long>(ticks), us);
    return us;
}

void onProcTimeShowAll()
{
    TASK_ID ids[kShowTasksMax];
    int n = vx::taskIdListGet(ids, kShowTasksMax);
    unsigned long total = 0;
    for (int i = 0; i < n; ++i) {
        total += onProcTimeShow(ids[i]);
    }
    printf("\nTotal on-proc time = %lu us\n", total);
}

namespace {

// Reachable from the kernel console, as every global routine is on the board.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"onProcTimeShow", reinterpret_cast<FUNCPTR>(onProcTimeShow), "i", "Show a task's on-processor time",
         "Show the fast ticks a task has spent on a processor while accounted.", "%s <task>"},
        {"onProcTimeShowAll", reinterpret_cast<FUNCPTR>(onProcTimeShowAll), nullptr,
         "Show every task's on-processor time", "Show the on-processor time of every task and their total.", "%s"},
    };
    shellCommandsAdd("ixoRegister", "Register device routines.", commands);
    return true;
}();

} // namespace
