// The idle monitor: measures how busy each core is by counting the loops
// of one lowest-priority thread per core, which runs only while nothing
// else on its core is ready, keeps an hour of utilisation history, draws it
// for the console and the diagnostics, and tells every thread on which core
// it runs. Until its calibration has mapped the cores, every thread is on
// core 0. Once calibrated, a thread whose core has nothing else to run
// waits instead of spinning, and is credited the loops it would have
// counted meanwhile.
#pragma once

#include <atomic>
#include <map>
#include <ostream>

#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/vxTypes.h"

class Mutex;

// The board's cores; per-core arrays of the process have this many entries.
constexpr unsigned kNumCores = 4;

class IdleMonitor {
public:
    // The machine's idle state at one moment, for measuring an interval.
    struct ValueSnapshot {
        UINT32 idleTicks; // machine-idle ticks: four idle cores add one per tick
        UINT32 tick;      // system tick
    };

    static constexpr unsigned kHistoryRecords = 120;

    static IdleMonitor* GetInstance();
    virtual ~IdleMonitor();
    IdleMonitor(const IdleMonitor&) = delete;
    IdleMonitor& operator=(const IdleMonitor&) = delete;

    // Starts the idle threads, calibrates their loop rates and maps the
    // cores; about seven seconds. Reboots the unit when the loops run far
    // too slowly for healthy cores.
    StatusCode Initialize();
    StatusCode CreateIdleMonitorThread();
    // The idle threads' entry: the argument is the thread's index.
    static int IdleMonitorThread(void* index);
    [[noreturn]] void IdleMonitorLoop(int index);

    // The logical core, 0 to kNumCores - 1, of the calling thread.
    unsigned GetCallingCoreId() const;

    // For the length of one operation, the core that GetCallingCoreId
    // answered at its start: the slab pools and per-core lists that the
    // operation's steps reach ask for it again and again. A thread moved
    // meanwhile only takes from another core's pools, which any thread may.
    // Scopes nest; the outermost one reads.
    class CallingCoreScope {
    public:
        // Inline, with no call on the monitor: every CAT lookup and cache
        // operation opens one.
        CallingCoreScope() : mOuter(scopedCore)
        {
            if (mOuter < 0) {
                scopedCore = static_cast<int>(CallingCore());
            }
        }
        ~CallingCoreScope() { scopedCore = mOuter; }
        CallingCoreScope(const CallingCoreScope&) = delete;
        CallingCoreScope& operator=(const CallingCoreScope&) = delete;

    private:
        int mOuter;
    };

    // The core of the caller's outermost CallingCoreScope, -1 outside any;
    // asks nothing of the monitor, so that what the monitor is built from
    // may ask it.
    static int ScopedCallingCore() { return scopedCore; }
    // GetCallingCoreId, answered inline inside a scope and, once the map
    // is frozen, for every physical id the frozen table holds.
    static unsigned CallingCore()
    {
        const int scoped = scopedCore;
        if (scoped >= 0) {
            return static_cast<unsigned>(scoped);
        }
        if (!cpuIdInitialized.load(std::memory_order_acquire)) {
            return 0;
        }
        const auto physId = static_cast<UINT32>(qvGetCpuPhysId());
        return physId < kCoreByPhysIdSlots ? m_coreByPhysId[physId] : GetInstance()->CoreOfUnlistedId(physId);
    }

    UINT64 GetTotalLoopCount();
    void TakeValueSnapshot(ValueSnapshot& snapshot);
    // The machine's idle share in percent since the snapshot.
    UINT8 GetIdlePercentage(ValueSnapshot& snapshot);
    // Machine-idle ticks between two snapshots, at most the ticks between them.
    static UINT32 IdleTicksBetween(const ValueSnapshot& before, const ValueSnapshot& after);

    // One record of the hour's history; called about every 30 seconds.
    void RecordIdleHistory();
    void DumpIdleHistory(std::ostream& os);
    // Samples the next 120 ticks and draws them.
    void cpuLoadGrapher(std::ostream& os);
    // One cell of that chart: a core's utilisation in percent over one
    // tick in which its idle thread counted `loops`, at `clk` ticks a second.
    static UINT8 TickUtilisation(UINT64 coreLoopsPerSecond, UINT32 clk, UINT64 loops);

    friend std::ostream& operator<<(std::ostream& os, IdleMonitor& monitor);

private:
    // The core of the caller's outermost CallingCoreScope, -1 outside any.
    static inline thread_local int scopedCore = -1;

    // Each core's counter in a cache line of its own, beside the fastest
    // run of one chunk of loops that the core has timed, in board time and
    // in the processor's own (the loop's speed, whatever the board clock's).
    struct alignas(32) CoreCounter {
        QV_ATOMIC64 loops;          // counted, without the waits' credit
        QV_ATOMIC64 fastestChunk;   // time-base ticks; 0 until one was timed
        QV_ATOMIC64 fastestChunkNs; // idle-clock nanoseconds; 0 likewise
    };
    using LoopCounts = UINT64[kNumCores];
    // Utilisation in percent, one row per core, oldest sample first.
    using Chart = unsigned[kNumCores][kHistoryRecords];

    IdleMonitor();

    void ReadLoopCounts(LoopCounts& counts);
    // The loops of whole chunks that the core's waits would have counted.
    UINT64 WaitCredit(unsigned core);
    void RegisterCore(unsigned core, unsigned cpuPhysId);
    [[noreturn]] void CountLoops(unsigned core);
    void CheckCoreCount();
    void Calibrate();
    void WaitForEveryCoreTimed();
    void FreezeCoreMap();
    // The core of a physical id beyond the frozen table; like an id in the
    // table whose idle thread had not registered by the end of calibration,
    // core 0 when the map lacks it.
    unsigned CoreOfUnlistedId(UINT32 physId) const;
    // Has the unit rebooted; returns only without the reboot hook (a
    // program of the base alone), and the monitor runs on at the slow rate.
    void RebootForSlowRate();
    void ClearHistory();
    UINT32 MachineIdleTicks(UINT64 loops) const;
    // A core's utilisation in percent from its loops over `ticks`.
    UINT8 Utilisation(unsigned core, UINT64 loops, UINT32 ticks) const;
    static void DrawCharts(std::ostream& os, const Chart& cores, const unsigned* background, const char* axis);

    QV_ATOMIC64 m_startIdleLoops = 0;
    int m_threadIds[kNumCores] = {};
    UINT64 m_loopsPerSecond = 0;
    UINT64 m_coreLoopsPerSecond[kNumCores] = {};
    CoreCounter m_loopCount[kNumCores] = {};
    UINT32 m_historyPrevTick = 0;
    UINT64 m_historyPrevLoopCount[kNumCores] = {};
    UINT64 m_historyPrevBackgroundTime = 0;
    UINT32 m_historyIndex = 0;
    UINT8 m_coreHistory[kNumCores][kHistoryRecords] = {};
    UINT8 m_backgroundHistory[kHistoryRecords] = {};
    // Set once the map is complete; the map never changes afterwards, so
    // readers need no lock. Class-wide, as is the frozen table, so that the
    // lookup of every allocation asks nothing of the instance.
    static inline std::atomic<bool> cpuIdInitialized{false};
    std::map<UINT32, UINT32> cpuPhysIdToCoreId;
    // The frozen map by physical id; ids beyond it are looked up in the map.
    static constexpr unsigned kCoreByPhysIdSlots = 64;
    static inline UINT8 m_coreByPhysId[kCoreByPhysIdSlots] = {};
    Mutex* m_cpuMapMutex;
};
