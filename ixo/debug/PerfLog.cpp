#include "ixo/debug/PerfLog.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"

Trace PerfLogTraceVRBL("perflog", "vrbl", "flow", false);
Trace PerfLogTraceVRBM("perflog", "vrbm", "flow", false);
Trace PerfLogTraceVRBH("perflog", "vrbh", "flow", false);
Trace PerfLogTraceInfo("perflog", "info", "default", true);
Trace PerfLogTraceWarn("perflog", "warn", "default", true);
Trace PerfLogTraceError("perflog", "error", "default", true);
Trace PerfLogTraceDiags("perflog", "vrbl", "diags", false);

namespace {

constexpr unsigned kDiagnosticSafety = 70;
constexpr UINT32 kValuesPerLine = 5;
constexpr int kValueWidth = 12;
constexpr UINT32 kTickTimingPrecision = 2;

// A log may be made by a component's static initialiser, so the handler it
// registers with is made on first use; the reference below still registers
// it while the static initialisers run.
DiagnosticHandler& perflogDiagnosticHandler()
{
    static DiagnosticHandler* handler = new DiagnosticHandler(PerfLogDiagnosticFunc, "perflog", kDiagnosticSafety);
    return *handler;
}

[[maybe_unused]] DiagnosticHandler& perflogDiagnostics = perflogDiagnosticHandler();

ConsoleCommand perflogCommand("perflog", "Perform operations on the performance log.", perflogCommandHandler,
                              "Perform operations on the performance log.\n"
                              "Usage is \"ixo perflog <subcommand>\", where <subcommand> is one of the following:\n"
                              "\tstate: Display diagnostic information\n"
                              "\tperf [reset]: Display/reset performance logs\n"
                              "\tpause: Pause data recording\n"
                              "\tresume: Resume data recording\n",
                              true);

// The sub-commands are recognised by their first characters only.
bool startsWith(const char* word, const char* prefix) { return strncmp(word, prefix, strlen(prefix)) == 0; }

void writeSlotTime(std::ostream& os, INT32 wallClock)
{
    if (wallClock != 0) {
        time_t when = wallClock;
        tm local{};
        localtime_r(&when, &local);
        char stamp[64];
        strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &local);
        os << stamp << ":";
    } else {
        TimeDumper(0, kTickTimingPrecision).dumpWidth(os, 2);
        os << ":\t\t\t";
    }
    os << '\t';
}

} // namespace

PerfLog* PerfLog::GetInstance()
{
    // Never destroyed: components unregister their statistics as they go
    // down, in any order, and the timer thread may still tick.
    static PerfLog* global = new PerfLog("global", kGlobalSamplePeriod, kGlobalMinSpacingUs);
    return global;
}

PerfLog::PerfLog(const std::string& name, UINT64 samplePeriod, UINT64 minSpacingUs)
    : mName(name), mSamplePeriod(samplePeriod), mMinSpacingUs(minSpacingUs),
      mContext(std::make_unique<PerfLogDiagnosticContext>(this))
{
    perflogDiagnosticHandler().RegisterContext(mContext.get());
}

PerfLog::~PerfLog()
{
    LockObject::ExclusiveLockInstance hold(&mLock);
    while (!mStatistics.empty()) {
        Statistic* statistic = mStatistics.begin().get();
        mStatistics.remove(statistic);
        statistic->mActive = false;
    }
}

void PerfLog::Register(Statistic* statistic)
{
    LockObject::ExclusiveLockInstance hold(&mLock);
    mStatistics.push_back(statistic);
}

void PerfLog::Unregister(Statistic* statistic)
{
    LockObject::ExclusiveLockInstance hold(&mLock);
    mStatistics.remove(statistic);
}

void PerfLog::tick()
{
    const UINT64 startOnProc = getOnProcTime(0);
    // The tick never waits: a busy log skips its sample.
    if (!baseHooks().diagnosticsInProgress() && mLock.TryLockExclusive().ok()) {
        if (mLastSampleTime == 0) {
            mLastSampleTime = getTimebase();
        }
        const UINT64 now = getTimebase();
        UINT64 elapsedUs = 0;
        if (SampleDue(now, elapsedUs)) {
            StoreSample(now, elapsedUs);
        }
        mLock.LockRelease();
    }
    AddTickTiming(startOnProc);
}

bool PerfLog::SampleDue(UINT64 now, UINT64& elapsedUs)
{
    elapsedUs = ticksToUs(now > mLastSampleTime ? now - mLastSampleTime : 0);
    return now / mSamplePeriod != mLastSampleTime / mSamplePeriod && elapsedUs >= mMinSpacingUs;
}

void PerfLog::StoreSample(UINT64 now, UINT64 elapsedUs)
{
    mLastSampleTime = now;
    if (PauseReasons() != 0) {
        // Drained, so nothing of a paused period shows in the next sample.
        for (Statistic& statistic : mStatistics) {
            statistic.tick(elapsedUs);
        }
        return;
    }
    const UINT32 slot = __atomic_fetch_add(&mSampleCount, 1, __ATOMIC_RELAXED) % kSamples;
    time_t current_inTimeT = time(nullptr);
    QV_ASSERT_CMP(current_inTimeT, !=, (-1));
    mRecords[slot] = {now, static_cast<INT32>(current_inTimeT)};
    for (Statistic& statistic : mStatistics) {
        statistic.mLogRing[slot] = statistic.tick(elapsedUs);
    }
}

void PerfLog::AddTickTiming(UINT64 startOnProc)
{
    const UINT64 endOnProc = getOnProcTime(0);
    const UINT64 us = ticksToUs(endOnProc > startOnProc ? endOnProc - startOnProc : 0);
    mTickTimings.Add(static_cast<UINT32>(std::min<UINT64>(us, UINT32(~0u))));
}

std::ostream& PerfLog::Dump(std::ostream& os, bool)
{
    LockObject::SharedLockInstance hold(&mLock);
    os << "PerfLog '" << mName << "':" << '\n';
    os << "Pause reasons: " << std::dec << PauseReasons() << '\n';
    os << "Statistics:" << '\n';
    for (const Statistic& statistic : mStatistics) {
        os << statistic.Name() << ": " << statistic.Description() << '\n';
    }
    return os;
}

void PerfLog::PerfInfo(std::ostream& os, bool show, bool reset)
{
    LockObject::ExclusiveLockInstance hold(&mLock);
    if (reset) {
        mTickTimings.Reset();
        return;
    }
    os << "PerfLog::tick() OnProc timings:" << '\n';
    mTickTimings.Dump(os, !show, kTickTimingPrecision);
    os << '\n';
    showAll(os, show);
}

void PerfLog::showAll(std::ostream& os, bool show)
{
    for (const Statistic& statistic : mStatistics) {
        os << "PerfLog for '" << statistic.Name() << "':" << '\n';
        statistic.show(os, show);
    }
}

void PerfLog::ChangePauseReasons(INT64 change, const char* verb, std::ostream& out)
{
    LockObject::ExclusiveLockInstance hold(&mLock);
    // A resume without a pause would make the count -1, which pauses too.
    const INT64 reasons = std::max<INT64>(PauseReasons() + change, 0);
    __atomic_store_n(&mPauseReasons, reasons, __ATOMIC_RELAXED);
    out << "Recording pause reasons " << verb << " to " << reasons << " for PerfLog '" << mName << "'." << '\n';
}

int PerfLog::commandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        return -1;
    }
    const char* sub = argv[1];
    if (startsWith(sub, "state")) {
        Dump(out, false);
        return 0;
    }
    if (startsWith(sub, "perf")) {
        if (argc == 2) {
            PerfInfo(out, false, false);
            return 0;
        }
        if (argc == 3 && startsWith(argv[2], "reset")) {
            PerfInfo(out, false, true);
            return 0;
        }
        return -1;
    }
    if (startsWith(sub, "pause")) {
        ChangePauseReasons(1, "incremented", out);
        return 0;
    }
    if (startsWith(sub, "resume")) {
        ChangePauseReasons(-1, "decremented", out);
        return 0;
    }
    return -1;
}

int perflogCommandHandler(int argc, char** argv, std::ostream& out)
{
    return PerfLog::GetInstance()->commandHandler(argc, argv, out);
}

void PerfLogDiagnosticFunc(std::ostream& os) { os << "These are the diags for all PerfLogs:" << std::endl; }

void PerfLog::PerfLogDiagnosticContext::DisplayContext(std::ostream& os) { mLog->Dump(os, false); }

PerfLog::Statistic::Statistic(const std::string& name, const std::string& description, bool inactive, PerfLog& log)
    : mLog(log), mName(name), mDescription(description), mLogRing(new UINT64[kSamples]()), mActive(!inactive)
{
}

void PerfLog::Statistic::List()
{
    if (mActive) {
        mLog.Register(this);
    }
}

void PerfLog::Statistic::Unlist()
{
    if (mActive) {
        mLog.Unregister(this);
    }
}

PerfLog::Statistic::~Statistic()
{
    QV_ASSERT(dnode_next == nullptr);
    QV_ASSERT(dnode_previous == nullptr);
}

std::ostream& PerfLog::Statistic::show(std::ostream& os, bool) const
{
    os << "Statistic '" << mName << "' log:";
    const UINT32 oldest = mLog.OldestSlot();
    for (UINT32 i = 0; i < kSamples; ++i) {
        const UINT32 slot = (oldest + i) % kSamples;
        if (i % kValuesPerLine == 0) {
            os << '\n';
            writeSlotTime(os, mLog.RecordAt(slot).wallClock);
        }
        os << std::dec << std::right << std::setfill(' ') << std::setw(kValueWidth) << mLogRing[slot] << ' ';
    }
    os << '\n';
    return os;
}

PerfLog::AccumStat::AccumStat(const std::string& name, const std::string& description, bool inactive, PerfLog& log)
    : Statistic(name, description, inactive, log), mCounter(std::make_unique<AlignedAtomic64>())
{
    List();
}

UINT64 PerfLog::AccumStat::tick(UINT64)
{
    // What is added between the read and the subtraction counts next time.
    const UINT64 amount = qvAtomicGet64(&mCounter->value);
    qvAtomicSub64(amount, &mCounter->value);
    return amount;
}

PerfLog::MaxStat::MaxStat(const std::string& name, const std::string& description, bool inactive, PerfLog& log)
    : Statistic(name, description, inactive, log), mCounter(std::make_unique<AlignedAtomic64>())
{
    List();
}

void PerfLog::MaxStat::raise(UINT64 value)
{
    if (!IsActive()) {
        return;
    }
    for (;;) {
        const UINT64 current = qvAtomicGet64(&mCounter->value);
        if (value <= current || qvAtomicCas64(current, value, &mCounter->value) != 0) {
            return;
        }
    }
}

UINT64 PerfLog::MaxStat::tick(UINT64)
{
    for (;;) {
        const UINT64 current = qvAtomicGet64(&mCounter->value);
        if (qvAtomicCas64(current, 0, &mCounter->value) != 0) {
            return current;
        }
    }
}

PerfLog::IOStat::IOStat(const std::string& name, const std::string& description, bool inactive, PerfLog& log)
    : mOperations(name + "IOs", description + " (num IOs)", inactive, log),
      mBytes(name + "bytes", description + " (bytes)", inactive, log),
      mTotalLatency(name + "TotalUs", description + " (total latency in us)", inactive, log),
      mMaxLatency(name + "MaxUs", description + " (max latency in us)", inactive, log)
{
}

void PerfLog::IOStat::record(UINT64 bytes, UINT64 latencyUs)
{
    mOperations.add(1);
    mBytes.add(bytes);
    mTotalLatency.add(latencyUs);
    mMaxLatency.raise(latencyUs);
}
