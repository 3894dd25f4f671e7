// The performance log: the recent history of the storage engine's activity.
// Components register statistics in the global log; about once a second the
// disk utilisation daemon's timer loop calls tick, which stores one sample
// of every statistic in a ring of 900, so the rings hold the last fifteen
// minutes. The console shows it ("perflog"), the diagnostics summarise it.
#pragma once

#include <ctime>
#include <iosfwd>
#include <memory>
#include <string>

#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/dList.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/vxTypes.h"

// A separately allocated, 8-byte aligned 64-bit counter, so that adding to
// it is one atomic operation on the I/O path.
struct AlignedAtomic64 {
    QV_ATOMIC64 value = 0;
};

class PerfLog {
public:
    static constexpr UINT32 kSamples = 900;
    static constexpr UINT64 kGlobalSamplePeriod = 1000000;
    static constexpr UINT64 kGlobalMinSpacingUs = 500000;
    static constexpr unsigned long kLockLevel = 92;

    class Statistic;
    class AccumStat;
    class MaxStat;
    // Samples of the host request manager's state, defined with it.
    class HRMQSample;
    class InflightIOSample;
    class InflightResRelSample;
    class CPUStat;
    class IOStat;
    class PerfLogDiagnosticContext;
    // "PerfLog.bin", defined with the other upload files.
    class PerfLogBinaryDiags;

    // One sample's time: the time base and the wall clock (0: never written).
    struct Record {
        UINT64 timebase;
        INT32 wallClock;
    };

    // The global log ("global"), made on the first call.
    static PerfLog* GetInstance();

    PerfLog(const std::string& name, UINT64 samplePeriod, UINT64 minSpacingUs);
    // Unlinks the statistics; they belong to the components that made them.
    ~PerfLog();
    PerfLog(const PerfLog&) = delete;
    PerfLog& operator=(const PerfLog&) = delete;

    // Takes one sample, unless still within the sample period, too close to
    // the previous one, or the log is busy; never waits.
    void tick();

    std::ostream& Dump(std::ostream& os, bool verbose);
    void PerfInfo(std::ostream& os, bool show, bool reset);
    void showAll(std::ostream& os, bool show);
    // The "perflog" sub-commands; -1 has the registry print the usage.
    int commandHandler(int argc, char** argv, std::ostream& out);

    const std::string& Name() const { return mName; }
    INT64 PauseReasons() const { return __atomic_load_n(&mPauseReasons, __ATOMIC_RELAXED); }
    UINT32 SampleCount() const { return __atomic_load_n(&mSampleCount, __ATOMIC_RELAXED); }
    const Record& RecordAt(UINT32 slot) const { return mRecords[slot]; }
    const PerfAccumulator& TickTimings() const { return mTickTimings; }
    // The slot of the oldest sample kept: the next one to be written.
    UINT32 OldestSlot() const { return SampleCount() % kSamples; }

private:
    friend class Statistic;
    friend class PerfLogBinaryDiags;

    void Register(Statistic* statistic);
    void Unregister(Statistic* statistic);
    // True when the sample of this tick is stored; called under the lock.
    bool SampleDue(UINT64 now, UINT64& elapsedUs);
    void StoreSample(UINT64 now, UINT64 elapsedUs);
    void ChangePauseReasons(INT64 change, const char* verb, std::ostream& out);
    void AddTickTiming(UINT64 startOnProc);

    LockObject mLock{"perflog", kLockLevel};
    std::string mName;
    // In registration order.
    dList<Statistic> mStatistics;
    // Recording is paused while this is not 0.
    INT64 mPauseReasons = 0;
    UINT32 mSampleCount = 0;
    UINT64 mSamplePeriod;
    UINT64 mMinSpacingUs;
    UINT64 mLastSampleTime = 0;
    Record mRecords[kSamples] = {};
    std::unique_ptr<PerfLogDiagnosticContext> mContext;
    PerfAccumulator mTickTimings;
};

static_assert(sizeof(PerfLog::Record) == 12);

class PerfLog::Statistic : public dNode {
public:
    // An inactive statistic is never listed, sampled or shown.
    Statistic(const std::string& name, const std::string& description, bool inactive, PerfLog& log);
    virtual ~Statistic();
    Statistic(const Statistic&) = delete;
    Statistic& operator=(const Statistic&) = delete;

    // The sample of the period that ends now.
    virtual UINT64 tick(UINT64 elapsedUs) = 0;

    // The history, oldest sample first.
    std::ostream& show(std::ostream& os, bool verbose) const;

    const std::string& Name() const { return mName; }
    const std::string& Description() const { return mDescription; }
    bool IsActive() const { return mActive; }
    UINT64 Sample(UINT32 slot) const { return mLogRing[slot]; }

    static constexpr UINT32 kElementSize = sizeof(UINT64);
    static constexpr UINT32 kLogBytes = kSamples * kElementSize;

protected:
    // The log's ticks run on another thread: the most derived class lists
    // its statistic once whole and unlists it before its own members go,
    // so that no tick samples one half made or half destroyed.
    void List();
    void Unlist();

private:
    friend class PerfLog;

    PerfLog& mLog;
    std::string mName;
    std::string mDescription;
    std::unique_ptr<UINT64[]> mLogRing;
    bool mActive;
};

// What was added since the previous sample.
class PerfLog::AccumStat final : public Statistic {
public:
    AccumStat(const std::string& name, const std::string& description, bool inactive, PerfLog& log);
    ~AccumStat() override { Unlist(); }

    void add(UINT64 amount)
    {
        if (IsActive()) {
            qvAtomicAdd64(amount, &mCounter->value);
        }
    }
    UINT64 tick(UINT64 elapsedUs) override;

private:
    std::unique_ptr<AlignedAtomic64> mCounter;
};

// The largest value reported since the previous sample.
class PerfLog::MaxStat final : public Statistic {
public:
    MaxStat(const std::string& name, const std::string& description, bool inactive, PerfLog& log);
    ~MaxStat() override { Unlist(); }

    // Raises the maximum to `value` when it is larger.
    void raise(UINT64 value);
    UINT64 tick(UINT64 elapsedUs) override;

private:
    std::unique_ptr<AlignedAtomic64> mCounter;
};

// Four statistics of one kind of I/O: count, bytes, total and maximum
// latency (N + "IOs", "bytes", "TotalUs", "MaxUs").
class PerfLog::IOStat {
public:
    IOStat(const std::string& name, const std::string& description, bool inactive, PerfLog& log);

    void record(UINT64 bytes, UINT64 latencyUs);

    AccumStat mOperations;
    AccumStat mBytes;
    AccumStat mTotalLatency;
    MaxStat mMaxLatency;
};

// The log's state in the diagnostics, under the performance log's handler;
// the base records the task that created the log.
class PerfLog::PerfLogDiagnosticContext : public DiagnosticContext {
public:
    // Gone from the list before this part of it is destroyed.
    ~PerfLogDiagnosticContext() override { Unregister(); }
    explicit PerfLogDiagnosticContext(PerfLog* log) : mLog(log) {}
    void DisplayContext(std::ostream& os) override;

private:
    PerfLog* mLog;
};

// The diagnostic handler's dump.
void PerfLogDiagnosticFunc(std::ostream& os);
int perflogCommandHandler(int argc, char** argv, std::ostream& out);

extern Trace PerfLogTraceVRBL;
extern Trace PerfLogTraceVRBM;
extern Trace PerfLogTraceVRBH;
extern Trace PerfLogTraceInfo;
extern Trace PerfLogTraceWarn;
extern Trace PerfLogTraceError;
extern Trace PerfLogTraceDiags;
