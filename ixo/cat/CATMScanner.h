// The CAT scanner: background process 13 ("CATMScanner"), whose thread
// "tCATMScan" walks the LUNs' CAT entries and checks each mapped one
// against the zone manager and the cluster pools, clearing the bad ones
// under its repair policy. Whole passes are asked for by a calendar alarm
// and the console; targeted scans of part of one LUN wait in a queue of
// 16. Its position, policy and periodic flag persist in Zone-0 entry 23.
//   CATMScanner.cpp          state, policies, queue, record, load, alarm
//   CatmScanLoop.cpp         the thread, the runs and the entry checks
//   CatmScannerCommands.cpp  the console command, dumps and summaries
#pragma once

#include <atomic>
#include <optional>
#include <ostream>
#include <string>

#include "ixo/cat/CatmScanRecord.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/PerfAccumulator.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/scheduler/BgSched.h"
#include "platform/vx/vxTypes.h"

class CATEntry;
class DiagnosticHandler;
class IOTracker;
struct ActiveCATEntries;

enum CATMScannerPolicy : UINT32 {
    PolicyNone = 0,
    PolicyFullScan = 1,
    PolicyFullScanAndRepair = 2,
};

// "PolicyNone", "PolicyFullScan", "PolicyFullScanAndRepair" or "Unknown Policy: <n>".
void PolicyDecoder(CATMScannerPolicy policy, std::ostream& os);

struct TargetedCATMScan {
    UINT32 lun = 0;
    UINT64 startLBA = 0;
    UINT64 endLBA = 0; // inclusive
    bool repair = false;
};

// The run of initialised entries a scan is in, for the diagnostics report.
class CATMScannerScanContext : public DiagnosticContext {
public:
    CATMScannerScanContext(UINT64 start, UINT32 length);
    ~CATMScannerScanContext() override;
    void DisplayContext(std::ostream& os) override;

    UINT64 startLBA;
    UINT32 runLength;
};

// The scanner's diagnostic handler "catmscan".
DiagnosticHandler& catmDiagnostics();

class CATMScanner {
public:
    enum State : UINT32 {
        CATMScannerIdle = 0,
        CATMScannerPaused = 1, // a label of the dump only
        CATMScannerScanning = 2,
        CATMScannerBackedOff = 3,
    };
    static constexpr UINT32 kTargetedSlots = 16;
    static constexpr UINT32 kChunkEntries = 4624;
    // The bytes "CATM".
    static constexpr UINT32 kAlarmSource = 0x4D544143;
    static constexpr long kFirstAlarmOffset = 129600;
    static constexpr long kNextAlarmOffset = 3931200;
    // A merged targeted range spans at most this many sectors.
    static constexpr UINT64 kMaxMergedSpan = 0x2000000;

    struct TargetedSlot {
        bool present = false;
        UINT64 requestCount = 0;
        TargetedCATMScan scan;
        bool forced = false;
    };

    static CATMScanner* GetInstance();
    CATMScanner(const CATMScanner&) = delete;
    CATMScanner& operator=(const CATMScanner&) = delete;

    StatusCode Initialize() { return CreateCATMScannerThread(); }
    StatusCode CreateCATMScannerThread();
    StatusCode LoadDiskPack();
    // Failures are reported by trace and event, not returned.
    void SaveState(IOTracker& iot);
    void SelectPolicy();

    void PutTargetedCATMScan(const TargetedCATMScan& request, bool forced);
    // The request stays absent (and the other outputs untouched) when the queue is empty.
    void GetTargetedCATMScan(std::optional<TargetedCATMScan>& target, UINT64& requestCount, bool& forced);
    bool TargetedPresent();

    // Each halts the scanner's background process once its running chunk
    // has ended and returns it; the caller lifts the halt with
    // BgSched::resume. The abort also imposes PolicyNone and clears the
    // scan position.
    BgSched::BackgroundProcess* PauseCATMScanner();
    BgSched::BackgroundProcess* AbortAndPauseCATMScanner();
    void ResetCATMScanner();
    BgSched::BackgroundProcess* Process() { return &mProcess; }
    // Whether "tCATMScan" has been started; asking makes no scanner.
    static bool ThreadStarted();

    static void alarmEvent(EVENT_TYPE, void*, unsigned long, void*);
    // Seconds from calendar time `now` to the noon `offset` seconds after
    // the midnight nearest to it.
    static long NoonAlarmDuration(long now, long offset);

    [[noreturn]] void CATMScannerLoop();
    // One pass of the loop once the scanner holds its background turn:
    // select a policy, take a targeted request, and run.
    void RunOnce();
    StatusCode ScanCATEntries(const std::optional<TargetedCATMScan>& target);
    void DelayScanningCheck(UINT32& delayedSeconds, bool& unused);

    // " periodicCATMScan=..; targetedPresent=.. repair=.. (Last set .. ago)"
    void DumpLastSelection(std::ostream& os) const;
    void Dump(std::ostream& os, bool verbose);
    void PerfInfo(std::ostream& os, bool summary, bool reset);
    void DisplayWorkDone(const char* label, UINT32 runStart, UINT32 delayedSeconds, UINT64 repaired, UINT64 scanned,
                         bool toDiskLog) const;
    // The summary line of a run that took `elapsed` seconds.
    static std::string WorkDoneText(const char* label, UINT32 elapsed, UINT32 delayedSeconds, UINT64 repaired,
                                    UINT64 scanned);
    static int imposeCommandHandler(int argc, char** argv, std::ostream& os);

    // Written by the console without a lock; read at the next selection.
    std::atomic<bool> targetedEnabled{true};
    std::atomic<bool> periodicCATMScan{false};
    std::atomic<bool> repair{false};
    std::atomic<bool> forced{false};
    std::atomic<bool> policyImposed{false};
    std::atomic<UINT32> imposedPolicy{PolicyNone};

    std::atomic<UINT32> policy{PolicyNone};
    std::atomic<UINT32> state{CATMScannerIdle};
    std::atomic<UINT32> currentLUN{0};
    std::atomic<UINT64> currentHLBA{0};
    std::atomic<UINT64> allocatedClustersFound{0};
    UINT64 targetedDropped = 0;

    // A non-targeted pass interrupted by a targeted scan.
    struct PendingScan {
        CATMScannerPolicy policy = PolicyNone;
        UINT32 lun = 0;
        UINT64 hlba = 0;
        UINT64 allocatedClustersFound = 0;
    };
    std::optional<PendingScan> pendingScan;

    struct LastSelection {
        UINT32 tick = 0;
        bool periodicCATMScan = false;
        bool targetedPresent = false;
        bool repair = false;
    };
    LastSelection lastSelection;

    // The run counters, times and since-boot counters.
    struct RunStats {
        UINT64 scanned = 0;
        UINT64 repaired = 0;
        UINT64 errors = 0;
        UINT32 workDelayed = 0;
    };
    RunStats run;
    RunStats sinceBoot;
    UINT32 timesStarted = 0;
    UINT32 runStart = 0;
    UINT32 runEnd = 0;
    UINT32 runDelayed = 0;
    UINT64 previousPassCount = 0;
    UINT32 iopsThreshold = 10;
    UINT32 thresholdTime = 0;
    std::atomic<UINT32> currentDelay{0};
    UINT32 chunkSize = kChunkEntries;

    PerfAccumulator runSearchPerf;
    PerfAccumulator runPerf;
    PerfAccumulator selectionPerf;
    PerfAccumulator lockHoldPerf;

private:
    CATMScanner();

    // Loading: the record read back and checked, or the entry made.
    StatusCode RestoreRecord();
    void CreateRecord();
    StatusCode ArmFirstAlarm();
    void ClearPosition();

    // The scan loop's pieces (CatmScanLoop.cpp).
    struct Chunk;
    // False when the policy is PolicyNone and nothing is to run.
    bool StartPass();
    bool FindRun(ActiveCATEntries& cursor);
    // The run's result when it ends before the next chunk.
    std::optional<StatusCode> RunEnded(const std::optional<TargetedCATMScan>& target);
    StatusCode ScanChunk(Chunk& chunk, StatusCode& lastCheck);
    StatusCode ExamineChunk(UINT32 lun, UINT64 hlba, UINT32 n, StatusCode& lastCheck);
    // True when the entry was counted as an error.
    bool CheckByPolicy(CATEntry& entry, UINT32 lun, UINT64 hlba, StatusCode& lastCheck);
    bool CheckEntry(CATEntry& entry, UINT32 lun, UINT64 hlba, StatusCode& lastCheck);
    void CompletePass();
    bool SystemBusy();

    int mThread = 0;
    BgSched::BackgroundProcess mProcess;
    ReentrantLockObject mQueueLock{"TargetedCATMScan", 91};
    TargetedSlot mSlots[kTargetedSlots];
    UINT32 mRecordZone = 0;
    UINT32 mRecordOffset = 0;
    CatmScanRecord mRecord{};
};
