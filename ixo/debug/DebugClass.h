// The developer debug service of the process: the request threads of the
// console's message channel (DebugChannel.cpp), and the list of the
// process's threads, kept by task create and delete hooks, with the two
// operations that use it: listing the threads that are ready to run (for
// the deadlock watchdog) and halting every thread but the caller (for the
// failure reports, before they gather diagnostics).
#pragma once

#include <iosfwd>
#include <semaphore>
#include <vector>

#include "platform/vx/vxTypes.h"

class DebugClass {
public:
    static DebugClass* GetInstance();
    DebugClass(const DebugClass&) = delete;
    DebugClass& operator=(const DebugClass&) = delete;

    // Once, at start-up: the calling thread and every thread of the process
    // created from then on enter the task list, and the request threads
    // start; it returns once they serve the channel.
    void Initialize();

    // The request loop of request thread n; returns only when the request
    // queue cannot be opened.
    void RequestHandler(int n);
    // Runs one command line; its output, and the sentences of a failed
    // parse or command, go to `out`.
    void ixoPassthroughCommand(std::ostream& out, char* line);

    static constexpr int kRequestThreadPriority = 90;
    // While a reply's chunks are sent.
    static constexpr int kReplyPriority = 192;
    static constexpr int kRequestThreadStackSize = 204800;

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

    // The quick metadata consistency battery over the managers, or over
    // the one named by `module` (null: all); true when every check passed
    // or no pack is loaded.
    bool intConsistencyCheck(std::ostream& os, bool verbose, const char* module);

private:
    DebugClass() = default;

    void InstallTaskHooks();
    void StartRequestThreads();
    // Given by each request thread once it is about to serve, or to give up.
    std::counting_semaphore<> mRequestThreadsReady{0};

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
