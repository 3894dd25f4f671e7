#include "ixo/foundation/IdleMonitor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <string>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/MutexHold.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Semaphores.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/cpuIdleLib.h"
#include "platform/vx/taskLib.h"

namespace {

Trace IdleMonitorVRBHFlow("idlemonitor", "vrbh", "flow", false);
Trace IdleMonitorVRBLFlow("idlemonitor", "vrbl", "flow", false);
Trace IdleMonitorErrorFlow("idlemonitor", "error", "flow", true);

constexpr const char* kSourceName = "IdleMonitor";
constexpr int kIdlePriority = 255;
// A count in the idle threads' counters that no thread leaves there once
// it runs.
constexpr UINT64 kNotStarted = 99;
constexpr UINT64 kChunkLoops = 100000;
constexpr UINT64 kPublishMicroseconds = 1000;
constexpr int kCoreZeroStartTicks = 8;
constexpr unsigned kCoreZeroPhysId = 1;
constexpr int kSettleSeconds = 5;
constexpr int kMeasureSeconds = 2;
// How long calibration waits beyond its window for an idle thread that the
// rest of the machine has not let time a single chunk yet.
constexpr int kTimedWaitSeconds = 10;
constexpr UINT64 kMinLoopsPerSecond = 50000;
constexpr unsigned kPercent = 100;
constexpr unsigned kChartRows = 20;
constexpr unsigned kCoreGrid = 25;
constexpr unsigned kTotalGrid = 100;

const char* const kCpuCountBanner[] = {
    " #####   ######   #     #         #####    #####   #     #  #     #  #######",
    "#     #  #     #  #     #        #     #  #     #  #     #  ##    #     #",
    "#        #     #  #     #        #        #     #  #     #  # #   #     #",
    "#        ######   #     #        #        #     #  #     #  #  #  #     #",
    "#        #        #     #        #        #     #  #     #  #   # #     #",
    "#     #  #        #     #        #     #  #     #  #     #  #    ##     #",
    " #####   #         #####          #####    #####    #####   #     #     #",
};

const char* const kBadCacheBanner[] = {
    "  ____            _____       _____           _____  _    _  ______",
    " |  _ \\    /\\    |  __ \\     / ____|    /\\    / ____|| |  | ||  ____|",
    " | |_) )  /  \\   | |  | |   | |        /  \\  | |     | |__| || |__",
    " |  _ (  / /\\ \\  | |  | |   | |       / /\\ \\ | |     |  __  ||  __|",
    " | |_) )/ ____ \\ | |__| |   | |____  / ____ \\| |____ | |  | || |____",
    " |____//_/    \\_\\|_____/     \\_____|/_/    \\_\\\\_____||_|  |_||______|",
    "",
    "",
};

const char* const kHistoryAxis = "       -60mins   -55mins   -50mins   -45mins   -40mins   -35mins   -30mins   -25mins"
                                 "   -20mins   -15mins   -10mins    -5mins     Now";
const char* const kTicksAxis = "       -120ticks -110ticks -100ticks  -90ticks  -80ticks  -70ticks  -60ticks  -50ticks"
                               "  -40ticks  -30ticks  -20ticks  -10ticks   Now";

UINT32 clockRate() { return static_cast<UINT32>(cached_sysclk_rate_get()); }

void sleepTicks(int ticks) { vx::taskDelay(ticks); }

void printBanner(const char* const* lines, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        printf("%s\n", lines[i]);
    }
}

// Iterations that really execute: the empty statement is opaque to the compiler.
void spin(UINT64 loops)
{
    for (UINT64 i = 0; i < loops; ++i) {
        __asm__ __volatile__("");
    }
}

// One chart: 20 levels from the top down, a column per sample, the axis
// below. `background`, where given, marks the share of background work at
// the top of each bar.
void drawChart(std::ostream& os, const unsigned* values, const unsigned* background, unsigned top, unsigned grid,
               const char* axis)
{
    const unsigned step = top / kChartRows;
    for (unsigned level = top; level >= step; level -= step) {
        os << std::setw(10) << level << '|';
        for (unsigned k = 0; k < IdleMonitor::kHistoryRecords; ++k) {
            char cell = level % grid == 0 ? '-' : ' ';
            if (values[k] >= level) {
                bool starred = background != nullptr && values[k] - background[k] <= level;
                cell = starred ? '*' : '#';
            }
            os << cell;
        }
        os << '|' << std::to_string(level) << '\n';
    }
    os << "          +" << std::string(IdleMonitor::kHistoryRecords, '-') << "+\n";
    os << "          |";
    for (unsigned group = 0; group < IdleMonitor::kHistoryRecords / 10; ++group) {
        os << "         |";
    }
    os << '\n' << axis << '\n' << '\n';
}

} // namespace

IdleMonitor* IdleMonitor::GetInstance()
{
    // Never destroyed: the idle threads and every other thread may still ask
    // for it while the process exits.
    static IdleMonitor* instance = new IdleMonitor;
    return instance;
}

IdleMonitor::IdleMonitor() : m_cpuMapMutex(new Mutex("mCPUMap")) {}

IdleMonitor::~IdleMonitor() { delete m_cpuMapMutex; }

StatusCode IdleMonitor::Initialize()
{
    StatusCode status = CreateIdleMonitorThread();
    if (status.failed()) {
        IdleMonitorErrorFlow << kSourceName << ':' << __LINE__ << ' '
                             << "IdleMonitor: Thread create failed - aborting initialize" << std::endl;
        return status;
    }
    CheckCoreCount();
    if (IdleMonitorVRBHFlow.IsTracing()) {
        IdleMonitorVRBHFlow << "Starting baseline measurement " << std::endl;
    }
    Calibrate();
    FreezeCoreMap();
    if (m_loopsPerSecond < kMinLoopsPerSecond) {
        RebootForSlowRate();
    }
    QV_ASSERT_CMP(m_loopsPerSecond, >, 0ull);
    ClearHistory();
    sleepTicks(1);
    return StatusCode::Success;
}

StatusCode IdleMonitor::CreateIdleMonitorThread()
{
    qvAtomicSet64(0, &m_startIdleLoops);
    for (unsigned i = 0; i < kNumCores; ++i) {
        char name[16];
        snprintf(name, sizeof name, "tIdleMon%u", i);
        qvAtomicSet64(kNotStarted, &m_loopCount[i].loops);
        if (vxworks_thread_create(&m_threadIds[i], name, reinterpret_cast<FUNCPTR>(IdleMonitorThread),
                                  static_cast<int>(i), kIdlePriority) != 0) {
            IdleMonitorErrorFlow << kSourceName << ':' << __LINE__ << ' ' << "tIdleMon thread " << i << " create failed"
                                 << std::endl;
            m_threadIds[i] = 0;
            return StatusCode::InitFailed;
        }
        if (IdleMonitorVRBHFlow.IsTracing()) {
            IdleMonitorVRBHFlow << "tIdleMon thread " << i << " created" << std::endl;
        }
    }
    // Core 0's thread is not waited for: it starts on its own after a few ticks.
    auto othersWaiting = [this] {
        for (unsigned i = 1; i < kNumCores; ++i) {
            if (qvAtomicGet64(&m_loopCount[i].loops) != 0) {
                return false;
            }
        }
        return true;
    };
    while (!othersWaiting()) {
        sleepTicks(1);
    }
    qvAtomicSet64(1, &m_startIdleLoops);
    return StatusCode::Success;
}

int IdleMonitor::IdleMonitorThread(void* index)
{
    GetInstance()->IdleMonitorLoop(static_cast<int>(reinterpret_cast<intptr_t>(index)));
}

void IdleMonitor::IdleMonitorLoop(int index)
{
    if (IdleMonitorVRBHFlow.IsTracing()) {
        IdleMonitorVRBHFlow << "Starting idle loop for thread " << index << std::endl;
    }
    const unsigned core = static_cast<unsigned>(index) % static_cast<unsigned>(vxworks_num_cpus());
    // A thread that cannot be bound still counts, wherever it runs.
    const bool bound = vxworks_bind_thread(vx::taskIdSelf(), static_cast<int>(core)) == OK;
    char line[96];
    snprintf(line, sizeof line, "%s: IdleMon: %s tIdleMon%d to CPU %u\n", kSourceName,
             bound ? "bound" : "unable to bind", index, core);
    dbgStream << line << std::flush;

    if (core == 0) {
        qvAtomicSet64(0, &m_loopCount[core].loops);
        sleepTicks(kCoreZeroStartTicks);
    } else {
        sleepTicks(static_cast<int>(core));
        qvAtomicSet64(0, &m_loopCount[core].loops);
        while (qvAtomicGet64(&m_startIdleLoops) == 0) {}
    }
    RegisterCore(core, static_cast<unsigned>(qvGetCpuPhysId()));
    CountLoops(core);
}

void IdleMonitor::RegisterCore(unsigned core, unsigned cpuPhysId)
{
    std::ostringstream text;
    text << "Idle loop for core " << core << " bound; physical CPU ID " << cpuPhysId << std::endl;
    coutTrace << text.str();
    IXO_ASSERT("(core != 0) || (cpuPhysId == 1)", core != 0 || cpuPhysId == kCoreZeroPhysId);

    MutexHold hold(*m_cpuMapMutex);
    IXO_ASSERT("!cpuIdInitialized", !cpuIdInitialized.load());
    auto it = cpuPhysIdToCoreId.find(cpuPhysId);
    IXO_ASSERT("it == cpuPhysIdToCoreId.end()", it == cpuPhysIdToCoreId.end());
    cpuPhysIdToCoreId[cpuPhysId] = core;
}

namespace {

void keepFastest(QV_ATOMIC64& fastest, UINT64 chunk)
{
    const UINT64 best = qvAtomicGet64(&fastest);
    if (best == 0 || chunk < best) {
        qvAtomicSet64(chunk, &fastest);
    }
}

} // namespace

// Until calibration ends the loop spins, publishing its count at most once
// a millisecond. Every chunk is timed as well: the fastest one shows the
// rate at which this core runs the loop while nothing takes the core from
// it. Once calibrated, a loop bound to its core only waits: the core's idle
// time is then what it waited, credited at that rate, and a spinning loop
// would keep a host processor busy for every idle core. A loop that cannot
// wait goes on spinning and counting.
void IdleMonitor::CountLoops(unsigned core)
{
    CoreCounter& counter = m_loopCount[core];
    UINT64 noted = getTimebase();
    const UINT64 publishAfter = kPublishMicroseconds * timebase_us();
    UINT64 chunkStart = noted;
    UINT64 chunkStartNs = vx::cpuIdleClockNs();
    UINT64 local = 0;
    bool calibrated = false;
    while (!calibrated || !vx::cpuIdleWait()) {
        spin(kChunkLoops);
        local += kChunkLoops;
        const UINT64 now = getTimebase();
        const UINT64 nowNs = vx::cpuIdleClockNs();
        keepFastest(counter.fastestChunk, std::max<UINT64>(now - chunkStart, 1));
        // Waits are credited at the rate calibration saw: a rate that moved
        // later would revalue every wait before it at once.
        if (!calibrated) {
            keepFastest(counter.fastestChunkNs, std::max<UINT64>(nowNs - chunkStartNs, 1));
        }
        chunkStart = now;
        chunkStartNs = nowNs;
        calibrated = cpuIdInitialized.load(std::memory_order_acquire);
        if (calibrated || now - noted >= publishAfter) {
            qvAtomicAdd64(local, &counter.loops);
            noted = now;
            local = 0;
        }
    }
    for (;;) {
        vx::cpuIdleWait();
    }
}

void IdleMonitor::CheckCoreCount()
{
    const int configured = vxworks_num_cpus();
    if (configured == static_cast<int>(kNumCores)) {
        return;
    }
    printf("\n");
    printBanner(kCpuCountBanner, std::size(kCpuCountBanner));
    printf("\n");
    IdleMonitorErrorFlow << kSourceName << ':' << __LINE__ << ' '
                         << "IdleMonitor: num configured CPU mismatch, os = " << configured << " RTP = " << kNumCores
                         << std::endl;
}

// A core's rate is taken from its fastest timed chunk, not from how far its
// counter moved in the window: the counter shows only the share of the core
// that the idle thread got, and on a busy machine (or a host that runs the
// board beside other work) that share says nothing about the core's health.
// The fastest chunk cannot run faster than the core does, and any chunk the
// thread ran undisturbed shows its full speed.
void IdleMonitor::Calibrate()
{
    sleepTicks(kSettleSeconds * static_cast<int>(clockRate()));
    sleepTicks(kMeasureSeconds * static_cast<int>(clockRate()));
    WaitForEveryCoreTimed();
    const UINT64 ticksPerSecond = timebase_us() * kMicrosecondsPerSecond;
    m_loopsPerSecond = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        const UINT64 fastest = qvAtomicGet64(&m_loopCount[c].fastestChunk);
        m_coreLoopsPerSecond[c] = fastest != 0 ? kChunkLoops * ticksPerSecond / fastest : 0;
        m_loopsPerSecond += m_coreLoopsPerSecond[c];
        coutTrace << "CPU " << c << " reports a loop rate of " << m_coreLoopsPerSecond[c] << std::endl;
    }
    coutTrace << "IdleMonitor reports a total loop rate of " << m_loopsPerSecond << " loops per second" << std::endl;
}

void IdleMonitor::WaitForEveryCoreTimed()
{
    auto everyCoreTimed = [this] {
        for (CoreCounter& counter : m_loopCount) {
            if (qvAtomicGet64(&counter.fastestChunk) == 0) {
                return false;
            }
        }
        return true;
    };
    for (int waited = 0; !everyCoreTimed() && waited < kTimedWaitSeconds * static_cast<int>(clockRate()); ++waited) {
        sleepTicks(1);
    }
}

void IdleMonitor::FreezeCoreMap()
{
    MutexHold hold(*m_cpuMapMutex);
    IXO_ASSERT("!cpuIdInitialized", !cpuIdInitialized.load());
    for (const auto& [physId, core] : cpuPhysIdToCoreId) {
        if (physId < kCoreByPhysIdSlots) {
            m_coreByPhysId[physId] = static_cast<UINT8>(core);
        }
    }
    cpuIdInitialized.store(true, std::memory_order_release);
}

void IdleMonitor::RebootForSlowRate()
{
    printBanner(kBadCacheBanner, std::size(kBadCacheBanner));
    fflush(stdout);
    std::ostringstream reason;
    reason << "IdleMonitor reports exceptionally slow rate of " << m_loopsPerSecond
           << ", possible L1 bug - rebooting to clear";
    baseHooks().reboot(reason.str().c_str());
}

// The first record measures from here: from the counters as they stand, not
// from 0, which would credit it with every loop of the calibration.
void IdleMonitor::ClearHistory()
{
    m_historyPrevTick = tick_get_syscall();
    m_historyIndex = 0;
    m_historyPrevBackgroundTime = baseHooks().backgroundRunTime();
    ReadLoopCounts(m_historyPrevLoopCount);
    for (unsigned c = 0; c < kNumCores; ++c) {
        std::fill(std::begin(m_coreHistory[c]), std::end(m_coreHistory[c]), 0);
    }
}

unsigned IdleMonitor::GetCallingCoreId() const { return CallingCore(); }

unsigned IdleMonitor::CoreOfUnlistedId(UINT32 physId) const
{
    auto it = cpuPhysIdToCoreId.find(physId);
    return it != cpuPhysIdToCoreId.end() ? it->second : 0;
}

void IdleMonitor::ReadLoopCounts(LoopCounts& counts)
{
    for (unsigned c = 0; c < kNumCores; ++c) {
        counts[c] = qvAtomicGet64(&m_loopCount[c].loops) + WaitCredit(c);
    }
}

// Whole chunks at the core's fastest during calibration: the credit never
// falls, as the waited time never does.
UINT64 IdleMonitor::WaitCredit(unsigned core)
{
    const UINT64 chunkNs = qvAtomicGet64(&m_loopCount[core].fastestChunkNs);
    return chunkNs != 0 ? vx::cpuIdleNs(core) / chunkNs * kChunkLoops : 0;
}

UINT64 IdleMonitor::GetTotalLoopCount()
{
    LoopCounts counts;
    ReadLoopCounts(counts);
    UINT64 total = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        if (IdleMonitorVRBLFlow.IsTracing()) {
            IdleMonitorVRBLFlow << "tIdleMon thread " << c << " reports a loopCount of " << counts[c] << std::endl;
        }
        total += counts[c];
    }
    if (IdleMonitorVRBLFlow.IsTracing()) {
        IdleMonitorVRBLFlow << "tIdleMon reports a total loopCount of " << total << std::endl;
    }
    return total;
}

// Before calibration there is no rate to measure idleness against: the
// machine counts as busy.
UINT32 IdleMonitor::MachineIdleTicks(UINT64 loops) const
{
    const UINT64 loopsPerTick = m_loopsPerSecond / clockRate();
    return loopsPerTick != 0 ? static_cast<UINT32>(loops / loopsPerTick) : 0;
}

void IdleMonitor::TakeValueSnapshot(ValueSnapshot& snapshot)
{
    snapshot.idleTicks = MachineIdleTicks(GetTotalLoopCount());
    snapshot.tick = tick_get_syscall();
}

UINT32 IdleMonitor::IdleTicksBetween(const ValueSnapshot& before, const ValueSnapshot& after)
{
    return std::min(after.idleTicks - before.idleTicks, after.tick - before.tick);
}

UINT8 IdleMonitor::GetIdlePercentage(ValueSnapshot& snapshot)
{
    ValueSnapshot now;
    TakeValueSnapshot(now);
    const UINT32 elapsed = now.tick - snapshot.tick;
    if (elapsed == 0) {
        return kPercent;
    }
    return static_cast<UINT8>(static_cast<UINT64>(IdleTicksBetween(snapshot, now)) * kPercent / elapsed);
}

// A core without a calibrated rate has no idle share to measure; it shows
// as unused rather than dividing by its rate.
UINT8 IdleMonitor::Utilisation(unsigned core, UINT64 loops, UINT32 ticks) const
{
    const UINT64 rate = m_coreLoopsPerSecond[core];
    if (rate == 0) {
        return 0;
    }
    const UINT64 idle = loops * kPercent / rate * clockRate() / ticks;
    return static_cast<UINT8>(kPercent - std::min<UINT64>(idle, kPercent));
}

// Over a single tick the history's formula would truncate the idle share
// to a few coarse steps; a tick's loops are compared with a tick's rate.
UINT8 IdleMonitor::TickUtilisation(UINT64 coreLoopsPerSecond, UINT32 clk, UINT64 loops)
{
    const UINT64 loopsPerTick = clk != 0 ? coreLoopsPerSecond / clk : 0;
    if (loopsPerTick == 0) {
        return 0;
    }
    const UINT64 idle = std::min(loops, loopsPerTick);
    return static_cast<UINT8>((loopsPerTick - idle) * kPercent / loopsPerTick);
}

void IdleMonitor::RecordIdleHistory()
{
    const UINT32 currentTick = tick_get_syscall();
    const UINT64 runTime = baseHooks().backgroundRunTime();
    LoopCounts counts;
    ReadLoopCounts(counts);
    IXO_ASSERT_CMP("currentTick", currentTick, !=, "m_historyPrevTick", m_historyPrevTick);

    const UINT32 elapsed = currentTick - m_historyPrevTick;
    for (unsigned c = 0; c < kNumCores; ++c) {
        m_coreHistory[c][m_historyIndex] = Utilisation(c, counts[c] - m_historyPrevLoopCount[c], elapsed);
        m_historyPrevLoopCount[c] = counts[c];
    }
    // Background work is accounted against core 0.
    const UINT64 background =
        (runTime - m_historyPrevBackgroundTime) * kPercent / kMicrosecondsPerSecond * clockRate() / elapsed;
    m_backgroundHistory[m_historyIndex] =
        static_cast<UINT8>(std::min<UINT64>({background, kPercent, m_coreHistory[0][m_historyIndex]}));

    m_historyIndex = (m_historyIndex + 1) % kHistoryRecords;
    m_historyPrevTick = currentTick;
    m_historyPrevBackgroundTime = runTime;
}

void IdleMonitor::DrawCharts(std::ostream& os, const Chart& cores, const unsigned* background, const char* axis)
{
    unsigned total[kHistoryRecords] = {};
    for (unsigned c = 0; c < kNumCores; ++c) {
        os << "CPU " << c << std::endl;
        drawChart(os, cores[c], c == 0 ? background : nullptr, kPercent, kCoreGrid, axis);
        for (unsigned k = 0; k < kHistoryRecords; ++k) {
            total[k] += cores[c][k];
        }
    }
    os << "TOTAL " << std::endl;
    drawChart(os, total, nullptr, kNumCores * kPercent, kTotalGrid, axis);
}

void IdleMonitor::DumpIdleHistory(std::ostream& os)
{
    // Oldest record first: the one the next record will replace.
    Chart cores;
    unsigned background[kHistoryRecords];
    const UINT32 oldest = m_historyIndex;
    for (unsigned k = 0; k < kHistoryRecords; ++k) {
        const unsigned record = (oldest + k) % kHistoryRecords;
        for (unsigned c = 0; c < kNumCores; ++c) {
            cores[c][k] = m_coreHistory[c][record];
        }
        background[k] = m_backgroundHistory[record];
    }
    os << "Dumping CPU utilization history:" << std::endl << std::endl;
    DrawCharts(os, cores, background, kHistoryAxis);
}

void IdleMonitor::cpuLoadGrapher(std::ostream& os)
{
    Chart cores;
    LoopCounts previous;
    ReadLoopCounts(previous);
    for (unsigned k = 0; k < kHistoryRecords; ++k) {
        sleepTicks(1);
        LoopCounts counts;
        ReadLoopCounts(counts);
        for (unsigned c = 0; c < kNumCores; ++c) {
            cores[c][k] = TickUtilisation(m_coreLoopsPerSecond[c], clockRate(), counts[c] - previous[c]);
            previous[c] = counts[c];
        }
    }
    os << std::endl << "CPU UTILIZATION FOR LAST 2 seconds, 1 tick per column" << std::endl << std::endl;
    DrawCharts(os, cores, nullptr, kTicksAxis);
    os << std::endl;
}

std::ostream& operator<<(std::ostream& os, IdleMonitor& monitor)
{
    const UINT64 loops = monitor.GetTotalLoopCount();
    const UINT64 rate = monitor.m_loopsPerSecond;
    const UINT32 tick = tick_get_syscall();
    const UINT64 clk = clockRate();
    const UINT64 idleSeconds = rate != 0 ? loops / rate : 0;
    const UINT64 percent = rate != 0 && tick != 0 ? loops * clk / rate * kPercent / tick : 0;
    os << "IdleMonitor reports idle time of " << idleSeconds << " over a period of " << tick / clk << " (" << percent
       << "%)" << std::endl;
    return os;
}

namespace {

// Microseconds of background work in whole ticks.
UINT64 backgroundTicks() { return baseHooks().backgroundRunTime() / (kMicrosecondsPerSecond / clockRate()); }

int cpuLoadHandler(int argc, char** argv, std::ostream& out)
{
    IdleMonitor* monitor = IdleMonitor::GetInstance();
    IdleMonitor::ValueSnapshot before;
    monitor->TakeValueSnapshot(before);
    const UINT64 backgroundBefore = backgroundTicks();
    if (argc > 1 && strncmp(argv[1], "graph", 5) == 0) {
        monitor->cpuLoadGrapher(out);
    }
    sleepTicks(static_cast<int>(clockRate()));
    IdleMonitor::ValueSnapshot after;
    monitor->TakeValueSnapshot(after);
    const UINT64 dt = after.tick - before.tick;
    const UINT64 idle = IdleMonitor::IdleTicksBetween(before, after);
    out << "Current Total CPU load = " << (kPercent - idle * kPercent / dt) << "%"
        << " (" << (kNumCores * kPercent - idle * kNumCores * kPercent / dt) << "% out of " << kNumCores * kPercent
        << "%)" << std::endl;
    out << "   Background CPU load = " << (backgroundTicks() - backgroundBefore) * kPercent / dt << "% (out of 100%)"
        << std::endl;
    return 0;
}

int idleTimeHandler(int, char**, std::ostream& out)
{
    out << *IdleMonitor::GetInstance();
    return 0;
}

int cpuHistoryHandler(int, char**, std::ostream& out)
{
    IdleMonitor::GetInstance()->DumpIdleHistory(out);
    return 0;
}

void cpuHistoryDiags(std::ostream& os) { IdleMonitor::GetInstance()->DumpIdleHistory(os); }

ConsoleCommand cpuLoadCommand("cpuLoad", "Dumps the instantaneous CPU utilization", cpuLoadHandler, "", false);
ConsoleCommand idleTimeCommand("idleTime", "Dumps the accumulated CPU idle time", idleTimeHandler, "", false);
ConsoleCommand cpuHistoryCommand("cpuHistory", "Dumps the CPU utilization history", cpuHistoryHandler, "", false);
DiagnosticHandler cpuHistoryDiagnostics(cpuHistoryDiags, "CPUHistory", 190);

} // namespace
