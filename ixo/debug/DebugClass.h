// The developer debug service of the process. Here: the list of the
// process's threads, kept by task create and delete hooks, with the two
// operations that use it: listing the threads that are ready to run (for
// the deadlock watchdog) and halting every thread but the caller (for the
// failure reports, before they gather diagnostics).
#pragma once

#include <vector>

#include "platform/vx/vxTypes.h"

class DebugClass {
public:
    static DebugClass* GetInstance();
    DebugClass(const DebugClass&) = delete;
    DebugClass& operator=(const DebugClass&) = delete;

    // Once, at start-up: the calling thread and every thread of the process
    // created from then on enter the task list.
    void Initialize();

    void TaskCreated(TASK_ID tid);
    // Removes every entry of the id.
    void TaskDeleted(TASK_ID tid);

    void ListRunningTasks();
    // Suspends every listed thread but the caller and records the event in
    // the kernel's error log; with `verbose`, lists each thread with its CPU
    // and affinity. Nothing is ever resumed.
    void HaltAllTasks(int verbose);

    // Entries of the CPU and affinity record of one halt.
    static constexpr int kHaltRecordSize = 250;

private:
    DebugClass() = default;

    void InstallTaskHooks();
    // The list as it is now, so that it is walked without holding its lock
    // while threads come, go or stop.
    std::vector<TASK_ID> TaskListCopy();
    // The same for a halt, which never waits long for the lock: its holder
    // may be waiting for a lock that the halting thread holds.
    std::vector<TASK_ID> TaskListCopyForHalt();

    // In the order the tasks were added; guarded by the lock family's
    // protection mutex.
    std::vector<TASK_ID> mTaskList;
    // The hooks see the tasks of every program; only this one's are listed.
    int mRtpId = 0;
};

// The operating system's task hooks of the debug service.
void appTaskCreateHook(TASK_ID tid);
void appTaskDeleteHook(TASK_ID tid);
