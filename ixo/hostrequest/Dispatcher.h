// The per-LUN dispatcher of host reads and writes, and its per-core lists of
// busy worker threads, whose priorities it staggers so that the workers of a
// core take turns, and the per-thread state that the worker display shows.
#pragma once

#include <atomic>
#include <ostream>
#include <string>

#include "ixo/diskmanager/DiskManagerClients.h"
#include "ixo/foundation/ReentrantLockObject.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/dList.h"
#include "ixo/memory/SlabList.h"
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

    // The busy workers of each core, ranked in arrival order: each gets a
    // distinct priority between its class priority and kWorkerPriorityTop,
    // older work more urgent, except that a more urgent class may overtake
    // workers that have not yet run for their ticks before aging.
    class PerCpuWorkerList {
    public:
        static constexpr unsigned kCores = 4;
        static constexpr int kLockLevel = 77;
        // The top of the band: above the class priorities room for three
        // cores' worth of workers.
        static constexpr int kWorkerPriorityTop = (100 + 20) + 3 * (12 + (4 - 1) * (2 + 2));
        static_assert(kWorkerPriorityTop == 192);

        struct THREAD_STATE {
            int taskId;
            int defaultPriority;
            int currentPriority;
            int startTick;
            long ticksBeforeAging;
            INT32* threadLocals;
        };
        using Node = SlabList<THREAD_STATE>::node_type;
        using List = dList<Node>;

        explicit PerCpuWorkerList(Dispatcher& dispatcher);
        ~PerCpuWorkerList();
        PerCpuWorkerList(const PerCpuWorkerList&) = delete;
        PerCpuWorkerList& operator=(const PerCpuWorkerList&) = delete;

        // Places the calling thread in the core's list at a priority at
        // least as low as `defaultPriority` and takes that priority.
        void AddToWorkerList(unsigned long cpu, int defaultPriority, long ticksBeforeAging);
        // Takes the calling thread out of the core's list and sets its
        // priority to `priority`; the oldest remaining worker drops back to
        // its class priority.
        void RemoveFromWorkerList(unsigned long cpu, int priority);
        // Makes the list's priorities dense from the oldest worker upwards.
        void RearrangeWorkerPriorities(List& list);
        void DisplayPerCoreWorkerList(std::ostream& os, unsigned long cpu);

    private:
        struct PerCpu {
            List list;
            ReentrantLockObject* lock = nullptr;
        };
        PerCpu& Of(unsigned long cpu);

        Dispatcher& mDispatcher;
        PerCpu mCpus[kCores];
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

    // "displayWorkers": the orderers' indices, then every core's list.
    void DisplayWorkers(std::ostream& os);
    // "threadActivity".
    void DisplayThreadActivity(std::ostream& os);

    PerCpuWorkerList mWorkerList{*this};

private:
    Dispatcher() = default;
};
