// The background scheduler: serialises the long-running background
// activities of the storage process. Each activity registers a
// BackgroundProcess; one process at a time owns a chunk of wall-clock time,
// during which only its threads may run units of background work, and a
// weighted switchboard chooses the owner of the next chunk. Within a chunk
// the processor share of the background threads is governed by a
// multi-level feedback queue in which every process has a task group.
#pragma once

#include <map>
#include <ostream>
#include <string>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/MLFQueue.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/WarnLimiter.h"
#include "ixo/foundation/dList.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "platform/vx/vxTypes.h"

class BgSched {
public:
    enum bgp_id : UINT32 {
        BGP_ID_BFC = 0,
        BGP_ID_BFC_UNIT = 1,
        BGP_ID_ZMDT_SNAP = 2,
        BGP_ID_LUN_DELETE = 3,
        BGP_ID_CM_PARSER_BULK = 4,
        BGP_ID_CM_PARSER_TRANS = 5,
        BGP_ID_DUD = 6,
        BGP_ID_META_SCRUBBER = 7,
        BGP_ID_USER_SCRUBBER = 8,
        BGP_ID_SCRUB_ZONE_CMD = 9,
        BGP_ID_DEFRAGMENTER = 10,
        BGP_ID_LM_REPAIR = 11,
        BGP_ID_SCAVENGER = 12,
        BGP_ID_CATM_SCANNER = 13,
        BGP_ID_NUM_IDS = 14,
    };

    class BackgroundProcess;

    // One candidate of a switchboard decision.
    class SwitchboardReturnValue {
    public:
        static SwitchboardReturnValue Rotor();
        static SwitchboardReturnValue NoProcess();
        static SwitchboardReturnValue Process(bgp_id id);

        bool isRotor() const { return rotor; }
        bool isNoProcess() const { return noProcess; }
        bool isProcess() const { return process; }
        bgp_id getId() const;

        friend std::ostream& operator<<(std::ostream& os, const SwitchboardReturnValue& value);

        bool rotor = false;
        bool noProcess = false;
        bool process = false;
        bgp_id id = BGP_ID_NUM_IDS;
    };

    // Candidates with weights; each entry is keyed by the total weight
    // before it, so that a draw below the total finds its entry directly.
    class SwitchboardReturnList {
    public:
        using Entries = std::map<UINT32, SwitchboardReturnValue, std::less<UINT32>,
                                 SlabSTLAllocator<std::pair<const UINT32, SwitchboardReturnValue>>>;

        void add(unsigned long weight, const SwitchboardReturnValue& value);
        SwitchboardReturnValue generateValue() const;
        UINT32 getWeight(UINT32 key) const;
        // "(key: k; weight: w; val: v) " for every entry.
        void Print(std::ostream& os) const;

        UINT32 totalWeight = 0;
        Entries map;
    };

    // The last 32 chunk decisions.
    class ChunkScheduleLog {
    public:
        static constexpr UINT32 kSlots = 32;

        class Entry {
        public:
            // One row of the chunk table; its run ends at `endTick`.
            std::ostream& Dump(std::ostream& os, UINT64 endTick, bool full) const;

            bool hasProcess = false;
            std::string processName;
            UINT64 startTick = 0;
        };
        struct Slot {
            bool used = false;
            Entry entry;
        };

        void log(const BackgroundProcess* bgp, UINT64 startTick);
        // The chunk table, oldest decision first.
        std::ostream& Dump(std::ostream& os, bool full) const;

        Slot slots[kSlots];
        UINT32 next = 0;
    };

    class BackgroundProcess : public dNode {
    public:
        // One thread blocked on the process; lives on that thread's stack.
        class ChunkWaiter : public dNode {
        public:
            ChunkWaiter(BackgroundProcess* process, int taskId) : bgp(process), tid(taskId) {}
            ~ChunkWaiter() override;
            ChunkWaiter(const ChunkWaiter&) = delete;
            ChunkWaiter& operator=(const ChunkWaiter&) = delete;

            BackgroundProcess* bgp;
            int tid;
        };

        // Registers with the singleton scheduler, or with the one given.
        BackgroundProcess(bgp_id processId, const std::string& processName);
        BackgroundProcess(bgp_id processId, const std::string& processName, BgSched* owner);
        ~BackgroundProcess() override;
        BackgroundProcess(const BackgroundProcess&) = delete;
        BackgroundProcess& operator=(const BackgroundProcess&) = delete;

        bool isParent(const BgSched* candidate) const { return scheduler == candidate; }
        UINT32 NumStartedThreads() const { return numStartedThreads; }
        INT32 GetHaltCount() const { return haltCount; }
        // Under the scheduler lock: halted by itself or with the whole scheduler.
        bool shouldHalt() const;
        bool hasWaiters() const { return !waiters.empty(); }
        // Under the scheduler lock.
        void wakeChunkWaiters();
        // The calling thread's unit of work joins and leaves the task group.
        MLFQueue::TaskGroup& Group() { return group; }

        // One row of the process table, without a line end.
        std::ostream& Dump(std::ostream& os, bool full) const;
        void PerfInfo(std::ostream& os, bool brief, bool reset);

        bgp_id id;
        std::string name;
        BgSched* scheduler;
        MLFQueue::TaskGroup group;
        UINT32 numStartedThreads = 0;
        INT32 haltCount = 0;
        dList<ChunkWaiter> waiters;
        PerfAccumulator chunkTimes;
        WarnLimiter warnLimiter;

    private:
        friend class BgSched;

        void init();
        void IncStartedThreads();
        void DecStartedThreads();
    };

    // The scheduler's part of the diagnostics report: its state dump.
    class BgSchedDiagnosticContext : public DiagnosticContext {
    public:
        // Gone from the list before this part of it is destroyed.
        ~BgSchedDiagnosticContext() override { Unregister(); }
        explicit BgSchedDiagnosticContext(BgSched* owner) : scheduler(owner) {}
        void DisplayContext(std::ostream& os) override;

        BgSched* scheduler;
    };

    static BgSched* GetInstance();

    explicit BgSched(const std::string& schedulerName);
    virtual ~BgSched();
    BgSched(const BgSched&) = delete;
    BgSched& operator=(const BgSched&) = delete;

    // The candidates for the next chunk; runs without the scheduler lock.
    virtual SwitchboardReturnList switchboard();

    // Bracketing a unit of work of `bgp` on the calling thread, a joined
    // task of the process's group. With the lock held the caller passes
    // the code-path priority record it took the lock with (and gets it
    // back from a stop that keeps the lock); otherwise a null record.
    void start(BackgroundProcess* bgp, bool lockHeld, int* oldPriorityIfHeld);
    void stop(BackgroundProcess* bgp, bool endChunk, bool releaseLock, int* oldPriority);
    // Halt points inside a unit of work: give up the chunk when halted
    // (or, for the second, when the chunk is used up) and wait for the next.
    void schedule(BackgroundProcess* bgp);
    void scheduleMaybeChunkComplete(BackgroundProcess* bgp);
    bool timeToCompleteChunk(BackgroundProcess* bgp);
    void accountOnProcTime(BackgroundProcess* bgp);
    // On-processor time of all background work so far, in microseconds.
    UINT64 getTotalBackgroundRunTime() const;

    // A null process stands for the whole scheduler. A halt returns once it
    // is in force: the halted process (or any process) no longer owns the chunk.
    void halt(BackgroundProcess* bgp);
    void resume(BackgroundProcess* bgp);
    void haltAllScheduling() { halt(nullptr); }
    void resumeAllScheduling() { resume(nullptr); }
    // Under the scheduler lock.
    void haltLocked(BackgroundProcess* bgp);
    void resumeLocked(BackgroundProcess* bgp);

    // Every 5 seconds: ends chunks whose process stopped working, retries
    // when no process was chosen, and warns of long chunks.
    void tick();

    // The flag has no effect.
    std::ostream& Dump(std::ostream& os, bool full);
    void PerfInfo(std::ostream& os, bool brief, bool reset);
    // Under the scheduler lock: a registered name, else a decimal id.
    BackgroundProcess* bgpByNameThenId(const std::string& processName) const;
    // The "bgsched" console command.
    int commandHandler(int argc, char** argv, std::ostream& os);

    std::string name;
    mutable LockObject lock;
    MLFQueue queue;
    BackgroundProcess* curProc = nullptr;
    bool longChunkWarningIssued = false;
    UINT64 chunkStart = 0;
    SwitchboardReturnList lastSwitchboardReturnList;
    SwitchboardReturnList lastFilteredSwitchboardReturnList;
    dList<BackgroundProcess> bgps;
    std::map<std::string, BackgroundProcess*, std::less<std::string>,
             SlabSTLAllocator<std::pair<const std::string, BackgroundProcess*>>>
        bgps_by_name;
    std::map<bgp_id, BackgroundProcess*, std::less<bgp_id>,
             SlabSTLAllocator<std::pair<const bgp_id, BackgroundProcess*>>>
        bgps_by_id;
    bool switchboardRunning = false;
    INT32 haltCount = 0;
    PerfAccumulator idleChunkTimes;
    UINT64 oneSecond;
    UINT64 threeSeconds;
    UINT64 chunkLength;
    UINT64 warningThreshold;
    ChunkScheduleLog chunkLog;
    BgSchedDiagnosticContext diagnosticContext;

private:
    // The scheduler lock at code-path priority 100; `priority` is the
    // record of the section.
    void lockAtPriority(int& priority);
    void unlockAtPriority(int& priority);
    // Lets go of the lock while the calling thread, linked as a waiter,
    // sleeps until it is woken.
    void sleepUnlocked();
    // Under the lock: waits until `bgp` owns the chunk and is not halted.
    void waitForChunk(BackgroundProcess* bgp);
    // Gives up the chunk and waits for the next, without letting go of the
    // lock between the two.
    void yieldChunk(BackgroundProcess* bgp);
    bool chunkUsedUp(UINT64 now) const { return now > chunkStart + chunkLength; }
    bool eligible(const SwitchboardReturnValue& value) const;
    BackgroundProcess* rotorChoice() const;

    // Under the lock: ends the current chunk and begins the next.
    void scheduleNext();
    BackgroundProcess* switchboardWrapper();
    void checkForWarning(BackgroundProcess* bgp, bool finished);
};

// The console command's handler: the singleton's commandHandler.
int bgSchedCommandHandler(int argc, char** argv, std::ostream& os);
// The "bgsched" diagnostic handler and its function; each scheduler adds
// its state dump as a context of the handler.
void BgSchedDiagnosticFunc(std::ostream& os);
extern DiagnosticHandler BgSchedDiagnosticHandler;

extern Trace BgSchedTraceVRBL;
extern Trace BgSchedTraceVRBM;
extern Trace BgSchedTraceVRBH;
extern Trace BgSchedTraceSwitchboard;
extern Trace BgSchedTraceInfo;
extern Trace BgSchedTraceWarn;
extern Trace BgSchedTraceError;
