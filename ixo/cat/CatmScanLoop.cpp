// The thread "tCATMScan": when a run starts and with what policy, the run
// over the LUNs' initialised CAT entries chunk by chunk under the host
// range locks, the check of each mapped entry, and the back-off for host
// and system activity.
#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>

#include "ixo/cat/CATMScanner.h"
#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/CatmScannerTraces.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "platform/vx/taskLib.h"

namespace {

// The wait between two calls of RunOnce, and so the longest a new request normally sits before an
// idle scanner looks for it.
constexpr UINT32 kLoopSleepSeconds = 9;
constexpr UINT32 kPolicyCheckSeconds = 300;
// How many host sectors the position advances between two progress lines of the performance trace;
// it has no effect on the scan itself.
constexpr UINT64 kProgressSectors = 0x4000000;
constexpr UINT32 kChunksPerYield = 3;
// These four constants make the IOPS limit a slow ramp. A run starts at 10, and each raise adds 25
// after more than an hour at the old value: 10, 35, 60, 85, 110, 135, 160, 185, then 200, where
// the cap replaces 210. Reaching the cap therefore takes a run of more than eight hours under host
// load.
constexpr UINT32 kInitialIopsThreshold = 10;
constexpr UINT32 kIopsThresholdStep = 25;
constexpr UINT32 kIopsThresholdMax = 200;
constexpr UINT32 kThresholdHoldSeconds = 3600;
// The span of the random part of a back-off sleep, to which DelayScanningCheck adds one fixed
// second.
constexpr UINT32 kMaxDelaySeconds = 5;

// The zone last passed to the zone check; only the scanner thread uses it.
UINT32 zoneCheckCache = 0;

CATLookupTable& table() { return CATManager::GetInstance()->GetCATLookupTable(); }

// Cut to 32 bits. Callers compare times by unsigned subtraction, which still gives the right
// interval if the counter wraps between the two readings.
UINT32 now() { return static_cast<UINT32>(getTimeSecond()); }

const char* yesNo(bool flag) { return flag ? "1" : "0"; }

// Returns the stream so that a caller can go on writing after the name.
std::ostream& policyName(std::ostream& os, UINT32 policy)
{
    PolicyDecoder(static_cast<CATMScannerPolicy>(policy), os);
    return os;
}

// The pack's cluster in host sectors.
UINT64 clusterSectors() { return UINT64{1} << SystemDrivePackInfo.mClusterSectorBits; }

// Opens and commits a write transaction of its own. The callers run it between chunks, when
// ExamineChunk holds neither its transaction nor a host range.
void saveInTransaction(CATMScanner& scanner)
{
    IOTracker iot(IOTracker::WRITE);
    scanner.SaveState(iot);
    (void)iot.commit(); // SaveState reported its own failure
}

// The host range held for one chunk: the write-worker interlock, then the
// cache's range lock; released in the reverse order.
class HostRangeHold {
public:
    // Construction already takes the interlock, so the object must exist before Lock is called.
    // Without a host LBA cache it takes nothing, and the other methods do nothing either.
    HostRangeHold(UINT32 lun, UINT64 hlba, UINT64 sectors)
        : mCache(catNeighbours().HostLbaCache()), mRange{lun, hlba, sectors}
    {
        if (mCache != nullptr) {
            mCache->LockWriteWorkerInterlock(mRange);
        }
    }
    // Covers an exit without an explicit Release; after one, both pointers are null and this does
    // nothing.
    ~HostRangeHold() { Release(); }
    // A copy would carry the same pointers and release the same locks a second time.
    HostRangeHold(const HostRangeHold&) = delete;
    HostRangeHold& operator=(const HostRangeHold&) = delete;

    // To be called at most once and before Release: Release clears mCache, after which this would
    // report success without a lock. On failure the interlock is still held, and Release or the
    // destructor gives it up.
    StatusCode Lock(IOTracker& iot)
    {
        if (mCache == nullptr) {
            return StatusCode::Success;
        }
        // The length is narrowed to 32 bits, so a chunk's sector count must fit in them.
        return mCache->LockRange(mRange.set, mRange.offset, static_cast<UINT32>(mRange.length), mCto, iot, 0, true,
                                 false, 0);
    }

    // Before the chunk's transaction commits.
    void Release()
    {
        // Set when the range lock was obtained. After a failed Lock it is expected to be null, and
        // the interlock alone is given up.
        if (mCto != nullptr) {
            mCache->UnlockRange(mCto, false);
            mCto = nullptr;
        }
        if (mCache != nullptr) {
            mCache->UnlockWriteWorkerInterlock(mRange);
            mCache = nullptr;
        }
    }

private:
    // Doubles as the mark that the interlock is held: null when there is no cache or when Release
    // has run.
    CacheRangeTracker* mCache;
    RangeInterlockRange mRange;
    CacheTrackerObject* mCto = nullptr;
};

// What one error or report of an entry check writes.
struct EntryFault {
    const char* kind;
    // True for checks that could not give an answer, as opposed to entries found wrong. CheckEntry
    // passes those straight to reportEntry, so they are neither counted as errors nor changed.
    bool noRepair;
};
constexpr EntryFault kBadZone{" CLT entry: Bad Zone:          ZN : ", false};
constexpr EntryFault kZoneCheckFailed{" CLT entry: ZONE CHECK FAILED: ZN : ", true};
constexpr EntryFault kBadClusterNotAlloc{" CLT entry: Bad Cluster!Alloc: ZN : ", false};
constexpr EntryFault kBadCluster{" CLT entry: Bad Cluster:       ZN : ", false};
constexpr EntryFault kStateCheckFailed{" CLT entry: STATE CHECK FAILED:ZN : ", true};
constexpr EntryFault kNotAllocated{" CLT entry: Cluster NOT alloc: ZN : ", false};
constexpr EntryFault kBadHash{" CLT entry: Bad hash:          ZN : ", false};

void reportEntry(const EntryFault& fault, UINT32 lun, UINT64 hlba, const CATEntry& entry)
{
    // Tick and hash key are printed as one number with the tick in the high byte: tick 0x12 and
    // key 0x34 give 0x1234.
    TRACE(CATMScanTraceCorruptFlow) << "CATMScan: LUN " << lun << " LBA " << HexPrint{hlba, 4} << fault.kind
                                    << entry.GetZoneNumber() << " CN : " << HexPrint{entry.GetClusterNumber(), 2}
                                    << " hash : "
                                    << HexPrint{static_cast<UINT32>(entry.GetScavengerTick()) << 8 | entry.GetHashKey(),
                                                1}
                                    << " timestamp : " << HexPrint{entry.GetTimestamp(), 0}
                                    << (fault.noRepair ? " NO REPAIR" : "") << std::endl;
}

// An error of an entry: counted and, under the repair policy, cleared as
// "repaired". The cluster it named is not freed. True: write the chunk back.
bool entryError(CATMScanner& scanner, CATEntry& entry, UINT32 lun, UINT64 hlba, const EntryFault& fault,
                GlobalErrorTracker::errorType type)
{
    // Reported before anything is changed, because ClearLocation below wipes the zone and cluster
    // numbers the line prints.
    reportEntry(fault, lun, hlba, entry);
    ++scanner.run.errors;
    ++scanner.sinceBoot.errors;
    // CheckEntry stores a zone in the memo before it checks it. Without this reset the next entry
    // naming the same bad zone would match the memo, skip the zone check and go on to the cluster
    // lookup.
    zoneCheckCache = 0;
    if (scanner.policy != PolicyFullScanAndRepair) {
        return true;
    }
    // Reached under the repair policy alone; a plain full scan counts and reports the error but
    // leaves the entry's contents as they are.
    ErrorPolicy::GetInstance()->globalError(type);
    entry.ClearLocation();
    // Set after the location is cleared, so the entry ends up without a location but carrying the
    // mark that tells it from one never written.
    entry.SetHashKey(CATEntry::Repaired);
    ++scanner.run.repaired;
    ++scanner.sinceBoot.repaired;
    return true;
}

} // namespace

// Registers its own address with the diagnostics for as long as it lives. ScanCATEntries makes one
// per run of entries, and the destructor withdraws it on each way out of the loop body, early
// returns included.
CATMScannerScanContext::CATMScannerScanContext(UINT64 start, UINT32 length) : startLBA(start), runLength(length)
{
    catmDiagnostics().RegisterContext(this);
}

CATMScannerScanContext::~CATMScannerScanContext() { Unregister(); }

void CATMScannerScanContext::DisplayContext(std::ostream& os)
{
    os << "CATMScanner::ScanCATEntries() context" << std::endl
       << "  startLBA for this active run      = " << startLBA << std::endl
       << "  runLength for this active run     = " << runLength << " Sectors" << std::endl
       << std::endl;
}

// Progress through one run of initialised entries, shared by the successive ScanChunk calls that
// work it off. Both counts are in host sectors. processed can end above runLength, since the last
// chunk is rounded up to whole clusters.
struct CATMScanner::Chunk {
    UINT64 runLength = 0;
    UINT64 processed = 0;
    bool lastOfLun = false;
};

// Never returns. The scheduler's start and stop must stay paired: the start before the loop
// matches the stop at its top, and the start after the sleep matches the next round's stop. Thus
// the thread is not counted as running while it sleeps or is suspended.
void CATMScanner::CATMScannerLoop()
{
    int priority = (*mProcess.Group().curPriQueue).getPriority();
    vxworks_code_path_priority_start(&priority);
    mProcess.Group().join();
    BgSched& sched = *BgSched::GetInstance();
    sched.start(&mProcess, false, nullptr);
    for (;;) {
        sched.stop(&mProcess, true, true, nullptr);
        if (!catNeighbours().BgThreadsAllowed()) {
            coutTrace << "Background threads disabled - suspending tCATMScan task" << std::endl;
            (void)vx::taskSuspend(vx::taskIdSelf());
        }
        (void)vx::taskDelay(static_cast<int>(kLoopSleepSeconds) * cached_sysclk_rate_get());
        // From here until the next stop the thread runs as scheduled background work, which the
        // yields in ScanCATEntries rely on.
        sched.start(&mProcess, false, nullptr);
        RunOnce();
    }
}

// One round: choose the policy, then serve a targeted request if there is one, else continue or
// start an ordinary pass. Both kinds of scan use the same member fields for policy, position and
// count, so a targeted scan borrows them and puts them back afterwards.
void CATMScanner::RunOnce()
{
    state = CATMScannerIdle;
    TRACE(CATMScanTraceVRBMFlow) << "CATMScan: tCATMScan checking whether to start a run" << std::endl;
    const UINT32 before = policy;
    TRACE(CATMScanTracePolicySel) << "SelectPolicy() from "
                                  << "CATMScannerLoop" << std::endl;
    SelectPolicy();
    // The state is written out just when the selection changed something, not on each idle round.
    if (policy != before) {
        saveInTransaction(*this);
    }
    std::optional<TargetedCATMScan> target;
    UINT64 requestCount = 0;
    bool targetForced = false;
    GetTargetedCATMScan(target, requestCount, targetForced);
    // Taken after SelectPolicy, so what is restored later is the freshly selected policy and not
    // the one of the round before.
    const PendingScan saved{static_cast<CATMScannerPolicy>(policy.load()), currentLUN, currentHLBA,
                            allocatedClustersFound};
    if (target) {
        TRACE(CATMScanTraceVRBLFlow) << "target->repair = " << yesNo(target->repair) << std::endl;
        repair = target->repair;
        policy = target->repair ? PolicyFullScanAndRepair : PolicyFullScan;
        currentLUN = target->lun;
        currentHLBA = target->startLBA;
        // The count belongs to the interrupted pass. It restarts from zero for the target and
        // comes back from `saved`, so that the target's clusters are not added to the pass's
        // total.
        allocatedClustersFound = 0;
        catmLocated(CATMScanTraceVRBLTarget, __FILE__, __LINE__)
            << "CATMScannerLoop"
            << " targeting LUN " << target->lun << " HLBAs " << HexPrint{target->startLBA, 4} << "-"
            << HexPrint{target->endLBA, 4} << std::endl;
    } else if (!StartPass()) {
        return;
    }
    std::ostringstream line;
    line << "CATMScan: Start scan LUN " << currentLUN << " HLBA 0x" << std::hex << currentHLBA << std::dec << " - pol ";
    policyName(line, policy);
    // Takes the policy name back out of the text as whatever follows the last space. This works as
    // long as the name is the last thing written to the line and contains no space itself.
    TRACE(CATMScanTraceVRBLFlow) << "CATMScan: Selected policy = " << line.str().substr(line.str().rfind(' ') + 1)
                                 << std::endl;
    if (target) {
        line << ", cnt=" << requestCount << ", " << (targetForced ? "FORCED" : "NON-forced") << ")";
        catmTaskLine(CATMScanTraceInfoTarget) << line.str() << std::endl;
    } else {
        line << " (NON-target)";
        catmPostDiskLog(line.str());
    }
    if (const StatusCode status = ScanCATEntries(target); status.failed()) {
        catmLocated(CATMScanTraceErrorFlow, __FILE__, __LINE__)
            << "ScanCATEntries returned non-success status code: " << status << std::endl;
    }
    if (target) {
        catmLocated(CATMScanTraceVRBMTarget, __FILE__, __LINE__)
            << "CATMScannerLoop"
            << " restoring old LUN " << saved.lun << " HLBA " << saved.hlba << std::endl;
        // A targeted scan that runs out of initialised entries goes through CompletePass, which
        // sets PolicyNone. That must not cancel the pass the scan interrupted, so the saved policy
        // returns.
        if (policy == PolicyNone) {
            policy = saved.policy;
        }
        // CompletePass or the scan itself has moved the position; without this the pass would go
        // on from wherever the target ended.
        currentLUN = saved.lun;
        currentHLBA = saved.hlba;
        allocatedClustersFound = saved.allocatedClustersFound;
    }
    state = CATMScannerIdle;
}

// Settles where an ordinary pass begins and tells whether there is one to run. A position left by
// an interruption is used if the policy is still the same; under another policy it is dropped and
// the current position stands.
bool CATMScanner::StartPass()
{
    // A pass goes on from where the last one stopped (the position is
    // cleared when a pass completes, by an abort or a reset); a pass
    // interrupted by a targeted scan goes on from where it was.
    if (pendingScan) {
        if (pendingScan->policy == policy) {
            catmLocated(CATMScanTraceVRBLTarget, __FILE__, __LINE__)
                << "Resuming interrupted catmscan scan of policy " << pendingScan->policy << " at LUN "
                << pendingScan->lun << " HLBA " << HexPrint{pendingScan->hlba, 4} << std::endl;
            currentLUN = pendingScan->lun;
            currentHLBA = pendingScan->hlba;
            allocatedClustersFound = pendingScan->allocatedClustersFound;
        } else {
            catmLocated(CATMScanTraceVRBLTarget, __FILE__, __LINE__)
                << "Forgetting interrupted catmscan scan of policy " << pendingScan->policy << " at LUN "
                << pendingScan->lun << " HLBA " << HexPrint{pendingScan->hlba, 4} << " because policy changed to "
                << policy << std::endl;
        }
        // Cleared in both cases, so an interruption is resumed at most once and an old position
        // cannot return in a later pass.
        pendingScan.reset();
    }
    return policy != PolicyNone;
}

// The outer loop takes one run of initialised entries at a time from FindRun, the inner loop works
// it off through ScanChunk. Before each chunk it backs off for load, perhaps selects the policy
// again and asks RunEnded whether to stop. A normal end of the table leads to CompletePass; early
// returns skip it, which leaves the position for a later run.
StatusCode CATMScanner::ScanCATEntries(const std::optional<TargetedCATMScan>& target)
{
    state = CATMScannerScanning;
    TRACE(CATMScanTraceVRBMFlow) << "Entering ScanCATEntries" << std::endl;
    if (CATMScanTracePerfFlow.IsOn()) {
        catmTaskLine(CATMScanTracePerfFlow) << "Entering ScanCATEntries" << std::endl;
    }
    // Just the figures of this run restart; those in sinceBoot go on adding up.
    run = RunStats{};
    ++timesStarted;
    runStart = now();
    runDelayed = 0;
    // A pass's zone memo does not outlive the run that made it.
    zoneCheckCache = 0;
    coutTrace << "ScanCATEntries: Scanning LUN for initialized CATEntries on LUN " << currentLUN << " from HLBA "
              << HexPrint{currentHLBA.load(), 4} << std::endl;
    coutTrace << "ScanCATEntries: Last SelectPolicy(): ";
    DumpLastSelection(coutTrace);
    coutTrace << std::endl;

    // Length 0 makes the search begin at the current position itself, with no earlier run to step
    // over.
    ActiveCATEntries cursor{currentLUN, currentHLBA, 0};
    bool found = FindRun(cursor);
    // A limit raised during an earlier run does not carry over; each run begins at the lowest one
    // again.
    iopsThreshold = kInitialIopsThreshold;
    thresholdTime = now();
    UINT32 policyCheck = now();
    StatusCode lastCheck = StatusCode::Success;
    while (found) {
        const UINT64 runStarted = getTimebase();
        Chunk chunk{cursor.length, 0, false};
        // Declared inside the loop body, so the registered context is replaced for each run found.
        CATMScannerScanContext context(cursor.startLba, cursor.length);
        UINT32 chunkCounter = 0;
        // Starts at 0 for each run, so a run that begins beyond the first interval writes a
        // progress line at its first chunk.
        UINT64 progressPoint = 0;
        while (chunk.processed < chunk.runLength) {
            if (currentHLBA > progressPoint + kProgressSectors) {
                if (CATMScanTracePerfFlow.IsOn()) {
                    catmTaskLine(CATMScanTracePerfFlow)
                        << "ScanCATEntries: LUN=" << currentLUN << " HLBA=0x" << std::hex << std::setw(9) << currentHLBA
                        << " count=0x" << currentHLBA - progressPoint << " lbaProcessedCount=0x" << chunk.processed
                        << " remain=0x" << chunk.runLength - chunk.processed << std::dec << std::endl;
                }
                progressPoint = currentHLBA;
            }
            const UINT32 delayedBefore = runDelayed;
            bool unused = false;
            DelayScanningCheck(runDelayed, unused);
            if (runDelayed != delayedBefore) {
                TRACE(CATMScanTracePerfFlow)
                    << "ScanCATEntries: delayed " << runDelayed - delayedBefore << " sec" << std::endl;
            }
            if (now() - policyCheck > kPolicyCheckSeconds) {
                TRACE(CATMScanTraceVRBMFlow) << "ScanCATEntries: re-evaluating current catmscan policy" << std::endl;
                TRACE(CATMScanTracePolicySel) << "SelectPolicy() from "
                                              << "ScanCATEntries" << std::endl;
                SelectPolicy();
                // During a targeted scan the policy and position fields hold the target's values,
                // which are not to be stored here as the pass's progress.
                if (!target) {
                    saveInTransaction(*this);
                }
                policyCheck = now();
            }
            // Asked after the delay and the policy selection, so a change made by either takes
            // effect before another chunk is locked.
            if (const std::optional<StatusCode> ended = RunEnded(target)) {
                return *ended;
            }
            // ScanChunk has already moved the position to the next LUN, so the next run does not
            // meet the same failure first. The pass is not marked complete.
            if (const StatusCode status = ScanChunk(chunk, lastCheck); status.failed()) {
                return status;
            }
            // The run found may reach beyond the LUN's addressable end. What is left of it is
            // abandoned here, and the search cursor is set to the start of the next LUN, replacing
            // the position ScanChunk stored.
            if (chunk.lastOfLun) {
                currentLUN = currentLUN + 1;
                currentHLBA = 0;
                cursor = ActiveCATEntries{currentLUN, 0, 0};
                runEnd = now();
                DisplayWorkDone("EndOfLUN", runStart, runDelayed, run.repaired, run.scanned, false);
                break;
            }
            // The counter is raised before the comparison: chunks 1, 2 and 3 go straight on, the
            // fourth resets it and yields.
            if (++chunkCounter > kChunksPerYield) {
                chunkCounter = 0;
                TRACE(CATMScanTraceVRBHFlow)
                    << "ScanCATEntries: ScanCATEntries letting other background threads run" << std::endl;
                BgSched::GetInstance()->scheduleMaybeChunkComplete(&mProcess);
            }
        }
        TRACE(CATMScanTraceVRBMFlow) << "ScanCATEntries: Scanning LUN for initialized CATEntries on LUN " << cursor.lun
                                     << std::endl;
        // The cursor still names the run just finished, from which the search goes on, unless the
        // end of a LUN has moved it to the next one.
        found = FindRun(cursor);
        BgSched::GetInstance()->scheduleMaybeChunkComplete(&mProcess);
        // The sample covers the whole run with its back-off sleeps and the search for the next
        // run. Early returns leave no sample.
        runPerf.Add(static_cast<UINT32>(ticksToUs(getTimebase() - runStarted)));
    }
    CompletePass();
    // The status of the most recent lookup or entry check, not a summary of the pass. With nothing
    // found to scan it is Success.
    return lastCheck;
}

// Moves the cursor to the next run of initialised entries and makes its start the scanner's
// position. When there is none, the position stays as it was. The inner block ends the timing and
// the read transaction before the result is used.
bool CATMScanner::FindRun(ActiveCATEntries& cursor)
{
    bool found = false;
    {
        PerfSample timed(runSearchPerf);
        IOTracker iot(IOTracker::READ);
        found = table().FindCATEntryRuns(cursor, ~UINT64{0}, iot);
    }
    if (found) {
        currentLUN = cursor.lun;
        currentHLBA = cursor.startLba;
    }
    return found;
}

// An empty result means go on; a status means ScanCATEntries returns it at once, without
// CompletePass, so the position is kept. Targeted scans ignore PolicyNone and are not interrupted
// by further requests.
std::optional<StatusCode> CATMScanner::RunEnded(const std::optional<TargetedCATMScan>& target)
{
    // An imposed PolicyNone (an abort's) ends a run at its next chunk: the
    // run may have been halted with the position cleared under it, and the
    // next selection can be minutes away.
    const bool noneImposed = policyImposed && imposedPolicy == PolicyNone;
    if (!target && (policy == PolicyNone || noneImposed)) {
        coutTrace << "CATMScan: ScanCATEntries: Policy changed to None - aborting scanning run" << std::endl;
        runEnd = now();
        DisplayWorkDone("ABORT", runStart, runDelayed, run.repaired, run.scanned, true);
        return StatusCode::Success;
    }
    if (target) {
        // Set again before each chunk, because a SelectPolicy call during a delay or a periodic
        // check may have replaced the target's policy.
        policy = target->repair ? PolicyFullScanAndRepair : PolicyFullScan;
        // endLBA is inclusive: a chunk that starts exactly on it is still scanned. Chunks are not
        // cut at endLBA, so the last one may reach past it.
        if (currentLUN != target->lun || currentHLBA > target->endLBA) {
            catmLocated(CATMScanTraceVRBLTarget, __FILE__, __LINE__)
                << "ScanCATEntries"
                << ": returning after completing targeted catmscan of LUN " << target->lun << " LBAs "
                << HexPrint{target->startLBA, 4} << "-" << std::endl;
            DisplayWorkDone("TARGETED", runStart, runDelayed, run.repaired, run.scanned, false);
            runEnd = now();
            return StatusCode::Success;
        }
        return std::nullopt;
    }
    if (TargetedPresent()) {
        // StartPass picks this up in the first round that has no target. The request itself is not
        // served here but by a later RunOnce, after this run has returned.
        pendingScan =
            PendingScan{static_cast<CATMScannerPolicy>(policy.load()), currentLUN, currentHLBA, allocatedClustersFound};
        catmLocated(CATMScanTraceVRBLTarget, __FILE__, __LINE__)
            << "Interrupted catmscan scan of policy " << policy << " at LUN " << currentLUN << " HLBA "
            << HexPrint{currentHLBA.load(), 4} << " to do a targeted catmscan" << std::endl;
        runEnd = now();
        return StatusCode::Success;
    }
    return std::nullopt;
}

// Sizes the next chunk, has it examined and advances the position. The size is chunkSize clusters,
// cut first to what remains of the run and then to the end of the LUN.
StatusCode CATMScanner::ScanChunk(Chunk& chunk, StatusCode& lastCheck)
{
    const UINT64 c = clusterSectors();
    const UINT32 lun = currentLUN;
    const UINT64 hlba = currentHLBA;
    UINT64 n = chunkSize;
    UINT64 sectors = n * c;
    if (chunk.runLength - chunk.processed < sectors) {
        // Rounded up so that a partial cluster is still examined. With 8-sector clusters and 4
        // sectors left, (4 + 7) / 8 gives one cluster, 8 sectors. The caller's loop guarantees
        // that processed is below runLength, so the subtraction cannot wrap.
        n = (chunk.runLength - chunk.processed + c - 1) / c;
        sectors = n * c;
    }
    // A LUN number past the table's array counts as a LUN of size 0. The cut below then leaves no
    // clusters and ends the LUN, and the array is not read out of bounds.
    const UINT64 maxLba = lun < CATLookupTable::MAX_LUNS ? table().MaxAddressableLba[lun] : 0;
    if (hlba + sectors > maxLba) {
        // Host ranges reach the first cluster boundary at or above the
        // LUN's last addressable LBA: a chunk cut at that LBA itself would
        // leave out the last cluster host writes map.
        const UINT64 lunEnd = (maxLba + c - 1) / c * c;
        // Example with 8-sector clusters and a last LBA limit of 100: lunEnd is 104, so a
        // 32-sector chunk at 96 is cut to 8 sectors, one cluster. At 104 or beyond the cut is 0,
        // where a plain subtraction could wrap.
        const UINT64 cut = lunEnd > hlba ? std::min(lunEnd - hlba, sectors) : 0;
        catmLocated(CATMScanTraceErrorFlow, __FILE__, __LINE__)
            << "ScanCLTEntries: limit LUN " << lun << " final range to " << HexPrint{hlba + cut, 4} << " not "
            << HexPrint{hlba + sectors, 4} << std::endl;
        sectors = cut;
        n = sectors / c;
        chunk.lastOfLun = true;
    }
    // Nothing may be left after the cut; then no range is locked and the caller just moves to the
    // next LUN.
    if (n != 0) {
        if (const StatusCode status = ExamineChunk(lun, hlba, static_cast<UINT32>(n), lastCheck); status.failed()) {
            currentLUN = lun + 1;
            currentHLBA = 0;
            runEnd = now();
            return status;
        }
    }
    // Advanced by whole clusters, after the chunk is finished, so an interruption between chunks
    // neither skips nor repeats one.
    currentHLBA = hlba + n * c;
    chunk.processed += n * c;
    return StatusCode::Success;
}

// Holds the host range from before the lookup until after the entries are handed back, so that a
// host write cannot change them in between and then be overwritten by the write-back. Each exit
// releases the range first and commits second.
StatusCode CATMScanner::ExamineChunk(UINT32 lun, UINT64 hlba, UINT32 n, StatusCode& lastCheck)
{
    const UINT64 c = clusterSectors();
    // The entries keep a raw pointer to this buffer, so it is declared first and destroyed after
    // them.
    std::unique_ptr<WriteCATEntries> buffer(new WriteCATEntries);
    CATEntries entries;
    entries.pWriteCATEntries = buffer.get();
    entries.catEntryBase = 0;
    IOTracker iot(IOTracker::WRITE);
    // Declared after the transaction, so that the destructors too would release the range before
    // the transaction ends.
    HostRangeHold hold(lun, hlba, UINT64{n} * c);
    if (const StatusCode locked = hold.Lock(iot); locked.failed()) {
        catmLocated(CATMScanTraceErrorFlow, __FILE__, __LINE__)
            << "ScanCATEntries: LockRange failed: LUN=" << lun << " lba=" << hlba << " len=" << n * c << " sectors"
            << std::endl;
        DisplayWorkDone("LckRgErr", runStart, runDelayed, run.repaired, run.scanned, true);
        hold.Release();
        (void)iot.commit();
        // The assertion comes after the release and the commit, so nothing is held if it stops the
        // thread.
        QV_ASSERT(!InLabMode());
        return locked;
    }
    // Measured from after the lock is granted: the sample shows how long host writes may be kept
    // waiting, not how long the scanner waited.
    const UINT64 lockStart = getTimebase();
    TRACE(CATMScanTraceVRBHFlow) << "ScanCATEntries: Getting more CATEntries from " << hlba << " to " << hlba + n * c
                                 << std::endl;
    // Looked up for writing even in a scan without repair, since the entries go through
    // CATEntryComplete either way and its last argument decides on the write.
    const StatusCode looked = table().GetCATEntry(entries, lun, hlba, n, CATLookupTable::CLT_WRITE, iot);
    lastCheck = looked;
    if (looked.failed()) {
        catmLocated(CATMScanTraceErrorFlow, __FILE__, __LINE__)
            << "ScanCATEntries: GetCATEntry failed: LUN=" << lun << " lba=" << hlba << " entries=" << n << std::endl;
        lockHoldPerf.Add(static_cast<UINT32>(ticksToUs(getTimebase() - lockStart)));
        hold.Release();
        (void)iot.commit();
        DisplayWorkDone("GtCatErr", runStart, runDelayed, run.repaired, run.scanned, true);
        return looked;
    }
    bool writeBack = false;
    for (UINT32 i = 0; i < n; ++i) {
        BgSched::GetInstance()->accountOnProcTime(&mProcess);
        // The call must stay on the left of the `||`. The other way round, the first entry that
        // asks for a write-back would keep all later entries of the chunk from being checked.
        writeBack = CheckByPolicy(entries.Entry(i), lun, hlba + i * c, lastCheck) || writeBack;
    }
    run.scanned += n;
    sinceBoot.scanned += n;
    TRACE(CATMScanTraceVRBMFlow) << "ScanCATEntries:"
                                 << " ClusterScanned=" << run.scanned << " ClustersRepaired=" << run.repaired
                                 << " HLBA=" << hlba << " LUN=" << lun << std::endl;
    (void)CATManager::GetInstance()->CATEntryComplete(entries, iot, writeBack); // a failed write is asserted there
    lockHoldPerf.Add(static_cast<UINT32>(ticksToUs(getTimebase() - lockStart)));
    hold.Release();
    (void)iot.commit();
    return StatusCode::Success;
}

// The policy is read anew for each entry. Both full scans run the same check; what differs is
// decided in entryError, which repairs under PolicyFullScanAndRepair alone.
bool CATMScanner::CheckByPolicy(CATEntry& entry, UINT32 lun, UINT64 hlba, StatusCode& lastCheck)
{
    switch (policy) {
    case PolicyNone:
        return false;
    case PolicyFullScan:
        TRACE(CATMScanTraceVRBHFlow) << "ScanCATEntries: Using PolicyFullScan mode" << std::endl;
        return CheckEntry(entry, lun, hlba, lastCheck);
    case PolicyFullScanAndRepair:
        TRACE(CATMScanTraceVRBHFlow) << "ScanCATEntries: Using PolicyFullScanAndRepair mode" << std::endl;
        return CheckEntry(entry, lun, hlba, lastCheck);
    default:
        break;
    }
    if (CATMScanTraceErrorFlow.IsOn()) {
        CATMScanTraceErrorFlow << "FAILURE: Unknown catmscan Policy: ";
        policyName(CATMScanTraceErrorFlow, policy) << std::endl;
    }
    return false;
}

// Checks from the cheapest and most basic outwards: mapped at all, zone valid, zone not 0, cluster
// state readable, cluster allocated, hash key known. The first one that fails decides the result.
// True asks for the chunk to be written back.
bool CATMScanner::CheckEntry(CATEntry& entry, UINT32 lun, UINT64 hlba, StatusCode& lastCheck)
{
    if (entry.IsUnmapped()) {
        return false;
    }
    const UINT32 zone = entry.GetZoneNumber();
    const UINT32 cluster = entry.GetClusterNumber();
    // Neighbouring entries often name the same zone, so a zone equal to the last one passed is not
    // looked up again.
    if (zone != zoneCheckCache) {
        zoneCheckCache = zone;
        IOTracker iot(IOTracker::READ);
        const unsigned long zoneNumber = zone;
        lastCheck = ZoneManager::GetInstance()->CheckZoneValid(zoneNumber, iot);
        if (lastCheck.value == StatusCode::InvalidZoneNumber) {
            return entryError(*this, entry, lun, hlba, kBadZone, GlobalErrorTracker::INVALID_CLT_ENTRY_ZONE_NUMBER);
        }
        if (lastCheck.failed()) {
            reportEntry(kZoneCheckFailed, lun, hlba, entry);
            return false;
        }
    }
    // Needs a test of its own: 0 is also the memo's empty value, so an entry naming zone 0 can
    // match it and get past the zone check.
    if (zone == 0) {
        return entryError(*this, entry, lun, hlba, kBadClusterNotAlloc,
                          GlobalErrorTracker::INVALID_CLT_ENTRY_CLUSTER_NUMBER);
    }
    bool allocated = false;
    {
        IOTracker iot(IOTracker::READ);
        lastCheck = ClusterManager::GetInstance()->GetClusterState(zone, cluster, allocated, iot);
    }
    if (lastCheck.value == StatusCode::BadMetadata) {
        return entryError(*this, entry, lun, hlba, kBadCluster, GlobalErrorTracker::INVALID_CLT_ENTRY_CLUSTER_NUMBER);
    }
    // The cluster's state is unknown here, so the entry is left alone instead of being taken for a
    // bad one.
    if (lastCheck.failed()) {
        reportEntry(kStateCheckFailed, lun, hlba, entry);
        return false;
    }
    if (!allocated) {
        return entryError(*this, entry, lun, hlba, kNotAllocated, GlobalErrorTracker::CLUSTER_ALREADY_DEALLOCATED);
    }
    const UINT8 hash = entry.GetHashKey();
    if (hash == CATEntry::Allocated || hash == CATEntry::MovedByDcm) {
        // Counts the entries that passed all checks; CompletePass reports the total beside the
        // cluster manager's own count.
        allocatedClustersFound = allocatedClustersFound + 1;
        return false;
    }
    return entryError(*this, entry, lun, hlba, kBadHash, GlobalErrorTracker::CLT_ENTRY_BAD_HASH);
}

// Runs when the search finds no further entries. It keeps the pass's count, puts policy and
// position back to their start values and stores them, so the next pass begins at LUN 0.
void CATMScanner::CompletePass()
{
    if (periodicCATMScan) {
        TRACE(CATMScanTraceVRBLFlow) << "CATMScan: Host data catmscan scan pass completed - clearing host data "
                                        "catmscan flag"
                                     << std::endl;
        periodicCATMScan = false;
        saveInTransaction(*this);
    }
    TRACE(CATMScanTraceVRBLFlow) << "ScanCATEntries: CLT scanning complete - resetting start point to beginning"
                                 << std::endl;
    currentLUN = 0;
    // Must be copied before the counter is cleared below.
    previousPassCount = allocatedClustersFound;
    policy = PolicyNone;
    allocatedClustersFound = 0;
    currentHLBA = 0;
    // Stored after all the fields are reset; an earlier save would keep the finished pass's
    // position.
    saveInTransaction(*this);
    runEnd = now();
    DisplayWorkDone("COMPLETE", runStart, runDelayed, run.repaired, run.scanned, true);
    ClusterManager& cm = *ClusterManager::GetInstance();
    const UINT64 inPools = cm.GetAllocatedClusterCount(ClusterManager::CM_BULK_POOL) +
                           cm.GetAllocatedClusterCount(ClusterManager::CM_TRANS_POOL);
    TRACE(CATMScanTraceInfoTarget) << "CATMScan: Allocated entries in CLT: " << HexPrint{previousPassCount, 4}
                                   << " errored CLT entries: " << HexPrint{run.repaired, 4} << std::endl;
    TRACE(CATMScanTraceInfoTarget) << "Allocated clusters in CM: " << HexPrint{inPools, 4} << std::endl;
    TRACE(CATMScanTraceVRBLFlow) << "Exiting ScanCATEntries - Complete Scan" << std::endl;
}

// Makes all three checks even when the first already says busy, so that each cause is traced and
// the IOPS limit can rise during a rebuild too.
bool CATMScanner::SystemBusy()
{
    bool busy = false;
    CatNeighbours& neighbours = catNeighbours();
    if (neighbours.RebuildInProgress()) {
        TRACE(CATMScanTraceVRBHDelay) << "CATMScan:DelayScanningCheck: Degraded relayout in progress" << std::endl;
        busy = true;
    }
    const ClusterManager& cm = *ClusterManager::GetInstance();
    if (cm.IsPoolBusy(ClusterManager::CM_BULK_POOL) || cm.IsPoolBusy(ClusterManager::CM_TRANS_POOL)) {
        TRACE(CATMScanTraceVRBHDelay) << "CATMScan:DelayScanningCheck: Cluster parser is busy" << std::endl;
        busy = true;
    }
    const unsigned long iops = neighbours.HostIops();
    // Strictly above: at the initial limit, 10 operations a second do not hold the scan back, 11
    // do.
    if (iops > iopsThreshold) {
        TRACE(CATMScanTraceVRBHDelay) << "CATMScan:DelayScanningCheck: IOPS [" << iops << "] over threshold ["
                                      << iopsThreshold << "]" << std::endl;
        // The time counts from the start of the run or the last raise, not from when the load
        // began. A quiet spell in between does not restart it.
        if (now() - thresholdTime > kThresholdHoldSeconds) {
            iopsThreshold = std::min(iopsThreshold + kIopsThresholdStep, kIopsThresholdMax);
            thresholdTime = now();
            TRACE(CATMScanTraceVRBHDelay) << "CATMScan:DelayScanningCheck: IOPS [" << iops
                                          << "] increased threshold to [" << iopsThreshold << "]" << std::endl;
        }
        busy = true;
    }
    return busy;
}

// Sleeps in short random stretches until the system is quiet, adding the whole seconds slept to
// delayedSeconds. A forced scan does not wait at all.
void CATMScanner::DelayScanningCheck(UINT32& delayedSeconds, bool& unused)
{
    unused = false;
    bool slept = false;
    while (!forced && SystemBusy()) {
        TRACE(CATMScanTraceVRBHDelay) << "CATMScan:DelayScanningCheck: System activity detected, delaying scanning "
                                         "run, delay="
                                      << kMaxDelaySeconds << " total=" << delayedSeconds << std::endl;
        state = CATMScannerBackedOff;
        BgSched& sched = *BgSched::GetInstance();
        // Each sleep is bracketed by stop and start, so other background work can have the
        // scanner's turn meanwhile.
        sched.stop(&mProcess, true, true, nullptr);
        const int rate = cached_sysclk_rate_get();
        // In clock ticks, from one second to just under six. At 60 ticks a second the range is 60
        // to 359; the division below then adds 1 to 5 seconds, dropping the fraction.
        currentDelay = static_cast<UINT32>(rand() % (static_cast<int>(kMaxDelaySeconds) * rate) + rate);
        (void)vx::taskDelay(static_cast<int>(currentDelay.load()));
        delayedSeconds += currentDelay / static_cast<UINT32>(rate);
        currentDelay = 0;
        sched.start(&mProcess, false, nullptr);
        state = CATMScannerScanning;
        slept = true;
        TRACE(CATMScanTraceVRBHDelay) << "CATMScan:DelayScanningCheck: Re-evaluating current catmscan Policy"
                                      << std::endl;
        TRACE(CATMScanTracePolicySel) << "SelectPolicy() from "
                                      << "DelayScanningCheck" << std::endl;
        // A wait can last long, so the policy is chosen again after each sleep; RunEnded acts on
        // it once the wait is over.
        SelectPolicy();
    }
    if (slept) {
        // Counts one delay for the call, however many sleeps it took.
        ++run.workDelayed;
        ++sinceBoot.workDelayed;
        TRACE(CATMScanTraceVRBHDelay) << "CATMScan:DelayScanningCheck: mWorkDelayedCount=" << run.workDelayed
                                      << " mWorkDelayedCountTotal=" << sinceBoot.workDelayed << std::endl;
    }
}
