// The per-LUN dispatcher of host reads and writes, and its per-core lists of
// busy worker threads, whose priorities it staggers so that the workers of a
// core take turns, and the per-thread state that the worker display shows.
#pragma once

#include <string>

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

// A thread's wait for its disk requests is marked "disk-wait" through the
// disk manager's DiskWaitMarker, which Initialize registers.
class Dispatcher : public DiskWaitMarker {
public:
    // What a thread is doing, kept in its thread-local record; a new record
    // starts idle.
    enum WorkerState : INT32 {
        WorkerIdle = 0,
        WorkerLockingToAdd = 1,
        WorkerLockingToRemove = 2,
        WorkerAdding = 3,
        WorkerRemoving = 4,
        WorkerActive = 5,
        WorkerXorPqWait = 6,
        WorkerDiskWait = 7,
        WorkerLockingHlbat = 8,
        WorkerCatWriteData = 9,
        WorkerPostWriteComplete = 10,
    };

    class PerCpuWorkerList {
    public:
        // Places the calling thread behind the core's listed workers at a
        // priority at least as low as `priority`, for a time slice in ticks.
        void AddToWorkerList(unsigned long core, int priority, long timeSlice);
        // Takes the calling thread out of the core's list and sets its
        // priority to `priority`.
        void RemoveFromWorkerList(unsigned long core, int priority);
    };

    static Dispatcher* GetInstance();
    // TODO(hostrequest): start the worker threads, then J1EnableDrainThreads
    // (the journal's drains hold their elements until workers exist).
    StatusCode Initialize();

    static void SetCallerWorkerState(WorkerState state);
    static WorkerState GetCallerWorkerState();
    // A caller pushes before a wait and pops with the same variable after
    // it: the push sets `state` and leaves the previous state in it.
    void PushWorkerState(WorkerState& state);
    void PopWorkerState(WorkerState& state);
    // The disk side's waits: WorkerDiskWait pushed, and popped again.
    INT32 BeginDiskWait() override;
    void EndDiskWait(INT32 previous) override;
    // The state's text in the worker display; "unknown" for any other value.
    static std::string WorkerStateString(WorkerState state);

    PerCpuWorkerList mWorkerList;

private:
    Dispatcher() = default;
};
