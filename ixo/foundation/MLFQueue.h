// The multi-level feedback queue of background threads. Groups of threads
// share the processors by operating-system priority: a new group starts on
// the top level, sinks one level each time it has used up its level's
// allotment of processor time, and the periodic boost lifts every group back
// to the top. Every started thread of a group runs at its group's level
// priority; the operating system's scheduler does the rest. Optional gates
// (pausers) let a caller halt every thread of the queue, or of one group, at
// its next accounting point.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/Pauser.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/WarnLimiter.h"
#include "ixo/foundation/dList.h"
#include "ixo/memory/SlabSTLAllocator.h"

class MLFQueue {
public:
    // No level is more urgent than a thread that holds the queue lock.
    static constexpr int TopAllowedPriority = 100;
    static constexpr int BottomAllowedPriority = 255;

    class TaskGroup;
    class Task;

    // One level; the queue owns it.
    class PriQueue : public dNode {
    public:
        PriQueue(UINT32 levelIndex, int levelPriority, UINT64 allotment)
            : index(levelIndex), priority(levelPriority), allotmentTicks(allotment)
        {
        }
        ~PriQueue() override;

        UINT32 getIndex() const { return index; }
        int getPriority() const { return priority; }
        // Moves every group of this level, head first, to another level.
        void moveTaskGroups(dList<PriQueue>::iterator to);
        std::ostream& Dump(std::ostream& os) const;

        UINT32 index;
        int priority;
        UINT64 allotmentTicks;
        // The groups now on this level, in arrival order; not owned.
        dList<TaskGroup> queue;
    };
    using Level = dList<PriQueue>::iterator;

    // One joined thread, owned by its group while it is in it.
    class Task : public dNode {
    public:
        Task(int threadId, TaskGroup& taskGroup);
        ~Task() override;
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

        void start();
        void schedule();
        void stop();
        bool started() const { return onprocTimeWhenLastAccounted.has_value(); }
        bool isGroup(const TaskGroup* taskGroup) const { return &group == taskGroup; }
        void changePriority(int newPriority);

        std::ostream& Dump(std::ostream& os) const;
        void PerfInfo(std::ostream& os, bool summaryOnly, bool clear);

        int tid;
        TaskGroup& group;
        std::string name;
        // Present exactly while the task is started.
        std::optional<UINT64> onprocTimeWhenLastAccounted;
        std::optional<UINT64> ticksWhenLastAccounted;
        std::optional<int> savedPriority;
        UINT64 totalOnprocTicks = 0;
        UINT64 totalWallTicks = 0;
        PerfAccumulator onprocBetweenSchedules;
        UINT64 sampleMark = 0;
    };

    // Created and destroyed by the queue's user; its name is unique in the queue.
    class TaskGroup : public dNode {
    public:
        TaskGroup(MLFQueue& queue, std::string groupName);
        ~TaskGroup() override;
        TaskGroup(const TaskGroup&) = delete;
        TaskGroup& operator=(const TaskGroup&) = delete;

        // The calling thread joins or leaves; its priority is not touched.
        void join();
        void leave();
        Task* callingTask() const;
        bool callerStarted() const;
        bool callerInGroup() const;

        // Under the queue lock.
        void move(Level to);
        void addTime(const std::string& threadName, int threadId, UINT64 onprocTicks, UINT64 now);
        void IncStartedThreads();
        void DecStartedThreads();

        std::ostream& Dump(std::ostream& os) const;
        void DumpTasks(std::ostream& os) const;
        void PerfInfo(std::ostream& os, bool summaryOnly, bool clear);

        dList<Task> tasks;
        MLFQueue& parent;
        std::string name;
        Level curPriQueue;
        UINT64 onprocSinceMove = 0;
        UINT32 numStartedThreads = 0;
        Pauser groupPauser;
        UINT64 totalOnprocTicks = 0;
        UINT64 totalWallTicks = 0;
        WarnLimiter onprocWarnLimiter;
        LinearAccumulator movedUpFrom{1};
        LinearAccumulator movedDownFrom{1};
    };

    // The queue's part of the diagnostics report: its full dump.
    class MLFQueueDiagnosticContext : public DiagnosticContext {
    public:
        // Gone from the list before this part of it is destroyed.
        ~MLFQueueDiagnosticContext() override { Unregister(); }
        explicit MLFQueueDiagnosticContext(MLFQueue* owner) : queue(owner) {}
        void DisplayContext(std::ostream& os) override;

        MLFQueue* queue;
    };

    MLFQueue(unsigned long n, int t, int b, bool withPausers, std::string queueName);
    ~MLFQueue();
    MLFQueue(const MLFQueue&) = delete;
    MLFQueue& operator=(const MLFQueue&) = delete;

    // The calling thread begins a unit of work, reaches an accounting point, ends the unit.
    void start();
    void schedule();
    void stop();
    // The boost check, called about once a second.
    void tick();
    void halt();
    void resume();

    std::ostream& Dump(std::ostream& os, bool full) const;
    void PerfInfo(std::ostream& os, bool summaryOnly, bool clear);

    dList<PriQueue> queues;
    UINT32 groupCount = 0;
    UINT64 ShortestAllotmentTicks;
    UINT64 LongestAllotmentTicks;
    int boostPeriodTicks;
    UINT64 warnThresholdTicks;
    UINT32 numQueues;
    int topPriority;
    int bottomPriority;
    std::string name;
    mutable LockObject queueLock;
    Pauser queuePauser;
    bool usePauser;
    std::map<int, Task*, std::less<int>, SlabSTLAllocator<std::pair<const int, Task*>>> threads;
    std::map<std::string, TaskGroup*, std::less<std::string>,
             SlabSTLAllocator<std::pair<const std::string, TaskGroup*>>>
        task_groups_by_name;
    // The system tick count of the last boost (of construction before the first).
    int lastResetTime = 0;
    UINT64 totalOnprocTicks = 0;
    UINT64 totalWallTicks = 0;
    DiagnosticHandler* diagnosticHandler;
    MLFQueueDiagnosticContext diagnosticContext;

private:
    // The queue lock, taken at code-path priority TopAllowedPriority.
    class Hold {
    public:
        explicit Hold(LockObject& lock);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        LockObject& mLock;
        int mPriority = TopAllowedPriority;
    };

    static UINT64 Microseconds(UINT64 fastTicks);
    // Clocks that go backwards give a zero interval.
    static UINT64 Elapsed(UINT64 from, UINT64 to) { return to > from ? to - from : 0; }

    // Under the lock: the calling thread's task, run through one operation.
    TaskGroup* forward(void (Task::*operation)());
    // Under the lock: the calling thread's task; `foundText` names the failed lookup.
    Task* callerTask(const char* foundText) const;
    void addLevels();
};

// The "mlfqueue" diagnostic handler and its function; each queue adds its
// own dump as a context of the handler.
void MLFQueueDiagnosticFunc(std::ostream& os);
extern DiagnosticHandler MLFQueueDiagnosticHandler;

extern Trace MLFQTraceVRBL;
extern Trace MLFQTraceVRBM;
extern Trace MLFQTraceVRBH;
extern Trace MLFQTraceInfo;
extern Trace MLFQTraceWarn;
extern Trace MLFQTraceError;
