// The CAT scanner's developer side: its trace switches, the console
// command "catmscan", the state dump, the timing report, the end-of-run
// summary and the diagnostics.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ixo/cat/CATMScanner.h"
#include "ixo/cat/CatmScannerTraces.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/debug/SystemStateQueries.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

Trace CATMScanTraceVRBHFlow("catmscanner", "vrbh", "flow", false);
Trace CATMScanTraceVRBMFlow("catmscanner", "vrbm", "flow", false);
Trace CATMScanTraceVRBLFlow("catmscanner", "vrbl", "flow", false);
Trace CATMScanTraceVRBHTarget("catmscanner", "vrbh", "target", false);
Trace CATMScanTraceVRBMTarget("catmscanner", "vrbm", "target", false);
Trace CATMScanTraceVRBLTarget("catmscanner", "vrbl", "target", false);
Trace CATMScanTraceInfoTarget("catmscanner", "info", "target", true);
Trace CATMScanTracePolicySel("catmscanner", "policy", "flow", false);
Trace CATMScanTraceWarnFlow("catmscanner", "warn", "flow", false);
Trace CATMScanTraceErrorFlow("catmscanner", "error", "flow", true);
Trace CATMScanTracePerfFlow("catmscanner", "perf", "flow", false);
Trace CATMScanTraceCorruptFlow("catmscanner", "corrupt", "flow", true);
Trace CATMScanTraceVRBHDelay("catmscanner", "vrbh", "delay", false);

std::ostream& catmTaskLine(Trace& trace)
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return trace << "[" << (name != nullptr ? name : "") << "] ";
}

void catmPostEvent(const std::string& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text.c_str());
    }
}

void catmPostDiskLog(const std::string& text)
{
    if (EventLogManager* log = systemEventLogs().diskLog) {
        log->PostEvent(text.c_str());
    }
}

namespace {

constexpr UINT64 kMicrosecondsPerSecond = 1000000;

// A duration in the dumps' form.
TimeDumper seconds(UINT64 count) { return TimeDumper(count * kMicrosecondsPerSecond, 2); }

// Age of a tick stamp. The subtraction is done in 32 bits, so it stays right when the counter
// wraps once: a stamp of 0xFFFFFFF0 read at 0x10 gives 0x20, or 32 ticks.
TimeDumper sinceTick(UINT32 tick)
{
    const UINT64 ticks = static_cast<UINT32>(vx::tickGet()) - tick;
    // Multiplied before dividing to keep fractions of a second, and in 64 bits so that even the
    // largest tick count fits: at 100 ticks a second, 32 ticks become 320000 microseconds.
    return TimeDumper(ticks * kMicrosecondsPerSecond / static_cast<UINT64>(cached_sysclk_rate_get()), 2);
}

struct Size {
    UINT64 bytes;
};
std::ostream& operator<<(std::ostream& os, const Size& size) { return SizeDumper(size.bytes).dump(os, 2); }

const char* upper(bool flag) { return flag ? "TRUE" : "FALSE"; }

// Report body for catmDiagnostics. It runs the verbose Dump, which also clears the count of
// dropped targeted requests, so taking a report changes what the next "state" command shows.
void CATMScannerDiags(std::ostream& os)
{
    os << "These are the diags for the CATMScanner" << std::endl << std::endl;
    // Its locks are the process's: until its thread runs there is nothing
    // to show, and the report may be on a thread the process never made.
    if (!CATMScanner::ThreadStarted()) {
        os << "CATMScanner not started" << std::endl;
        return;
    }
    CATMScanner::GetInstance()->Dump(os, true);
    os << std::endl;
}

bool is(const char* word, const char* keyword) { return std::strcmp(word, keyword) == 0; }

// Gets the full argument vector, so argv[2] is the action and argv[3] to argv[5] are LUN, start
// and end. A malformed command returns -1; a well-formed one with values out of range prints why
// and returns 0.
int targetedCATMScanCommandHandler(int argc, char** argv, std::ostream& os)
{
    IXO_ASSERT("argc >= 2", argc >= 2);
    if (argc == 2) {
        return -1;
    }
    CATMScanner& scanner = *CATMScanner::GetInstance();
    const char* sub = argv[2];
    if (is(sub, "enable") || is(sub, "disable")) {
        if (argc != 3) {
            return -1;
        }
        scanner.targetedEnabled = is(sub, "enable");
        os << "Targeted catmscan " << (scanner.targetedEnabled ? "enabled" : "disabled") << std::endl;
        return 0;
    }
    if (!is(sub, "schedule") && !is(sub, "rschedule")) {
        return -1;
    }
    if (argc != 6) {
        return -1;
    }
    // Base 0 takes decimal, 0x hex or leading-zero octal, so 10, 0xA and 012 all name LUN 10. The
    // value stays unsigned long until after the range check, as narrowing it first could turn a
    // huge number into a valid LUN.
    const unsigned long lun = std::strtoul(argv[3], nullptr, 0);
    TargetedCATMScan request;
    request.startLBA = std::strtoull(argv[4], nullptr, 0);
    request.endLBA = std::strtoull(argv[5], nullptr, 0);
    request.repair = is(sub, "rschedule");
    if (lun > 15) {
        os << "Invalid LUN" << std::endl;
        return 0;
    }
    // Equal bounds pass: 5 to 5 is accepted, 6 to 5 refused. The request is queued only after both
    // checks, so a refused command schedules nothing.
    if (request.startLBA > request.endLBA) {
        os << "End LBA must be after start LBA" << std::endl;
        return 0;
    }
    request.lun = static_cast<UINT32>(lun);
    scanner.PutTargetedCATMScan(request, true);
    os << "Targeted catmscan scheduled" << std::endl;
    return 0;
}

// The flags of "scan", "repair" and "forced": a whole pass, with or
// without repair, forced past host activity or not.
void askForPass(bool repair, bool forced)
{
    // Only sets flags for the scanner and returns; no scanning happens in this call. Repair and
    // forced are overwritten each time, so "scan" after "forced" turns both off again.
    CATMScanner& scanner = *CATMScanner::GetInstance();
    scanner.periodicCATMScan = true;
    scanner.repair = repair;
    scanner.forced = forced;
}

// Picks the action from argv[1]. The results of abort and pause are discarded, so a return of 0
// does not tell whether they took effect.
int catmscannerCommandHandler(int argc, char** argv, std::ostream& os)
{
    if (!systemDiskPackLoaded()) {
        os << "No disk pack loaded." << std::endl;
        return -1;
    }
    if (argc < 2) {
        return -1;
    }
    CATMScanner& scanner = *CATMScanner::GetInstance();
    const char* sub = argv[1];
    if (is(sub, "targeted")) {
        return targetedCATMScanCommandHandler(argc, argv, os);
    }
    if (is(sub, "impose")) {
        return CATMScanner::imposeCommandHandler(argc, argv, os);
    }
    if (is(sub, "state")) {
        scanner.Dump(os, argc > 2 && is(argv[2], "verbose"));
        return 0;
    }
    // The words below take no arguments. "targeted", "impose" and "state" do, so they have to be
    // handled before this check.
    if (argc != 2) {
        return -1;
    }
    if (is(sub, "abort")) {
        (void)scanner.AbortAndPauseCATMScanner();
    } else if (is(sub, "reset")) {
        scanner.ResetCATMScanner();
    } else if (is(sub, "pause")) {
        (void)scanner.PauseCATMScanner();
    } else if (is(sub, "resume")) {
        BgSched::GetInstance()->resume(scanner.Process());
    } else if (is(sub, "scan")) {
        askForPass(false, false);
    } else if (is(sub, "repair")) {
        askForPass(true, false);
    } else if (is(sub, "forced")) {
        // Forced includes repair; there is no word for a forced pass that only scans.
        askForPass(true, true);
    } else {
        return -1;
    }
    return 0;
}

ConsoleCommand catmscannerCommand("catmscan", "examine/change CATMScanner state", catmscannerCommandHandler,
                                  "ixo catmscan pause|resume|abort|reset|state|scan|repair|forced|impose|targeted...\n"
                                  "ixo catmscan targeted <enable|disable|schedule|rschedule <LUN> <startLBA> <endLBA>",
                                  true);

} // namespace

DiagnosticHandler& catmDiagnostics()
{
    // Built on first call, so it exists whichever static initializer asks first, and never
    // deleted, so it stays usable while other statics are destroyed at exit.
    static DiagnosticHandler* const handler = new DiagnosticHandler(CATMScannerDiags, "catmscan", 50);
    return *handler;
}

namespace {
// Registered with the others before main runs.
DiagnosticHandler& catmDiagnosticsRegistered = catmDiagnostics();
} // namespace

// Sets, clears or shows a policy override. Without a word in argv[2] the choices are listed and 0
// returned; an unknown word or extra arguments return -1 and leave the override as it was.
int CATMScanner::imposeCommandHandler(int argc, char** argv, std::ostream& os)
{
    if (argc < 2) {
        IXO_ASSERT("argc >= 2", false);
        return -1;
    }
    if (argc == 2) {
        os << "Possible arguments to 'impose':" << std::endl
           << "  'off' (stop imposing any policy)" << std::endl
           << "  'show' (display imposed policy)" << std::endl
           << "  'none' (do not CATM scan)" << std::endl
           << "  'scan' (CATM scan)" << std::endl
           << "  'repair' (CATM scan and repair)" << std::endl;
        return 0;
    }
    if (argc > 3) {
        return -1;
    }
    CATMScanner& scanner = *GetInstance();
    const char* word = argv[2];
    if (is(word, "off")) {
        // Not the same as imposing "none": this drops the override, while "none" keeps it in force
        // with PolicyNone.
        scanner.policyImposed = false;
        scanner.imposedPolicy = PolicyNone;
        os << "Imposed policy turned off" << std::endl;
        return 0;
    }
    if (is(word, "show")) {
        if (scanner.policyImposed) {
            os << "Imposed policy: " << scanner.imposedPolicy << std::endl;
        } else {
            os << "No imposed policy" << std::endl;
        }
        return 0;
    }
    // Each word stands at the index equal to its policy value, so "scan" at index 1 imposes policy
    // 1. The loop runs to PolicyFullScanAndRepair, so a policy added within that range needs a
    // word here, or the lookup reads past the table.
    static const char* const kPolicies[] = {"none", "scan", "repair"};
    for (UINT32 policy = PolicyNone; policy <= PolicyFullScanAndRepair; ++policy) {
        if (is(word, kPolicies[policy])) {
            // Value before flag, the reverse of "off": coming from no override, the flag is not
            // raised until the new value is in place.
            scanner.imposedPolicy = policy;
            scanner.policyImposed = true;
            os << "Imposed policy of " << policy << std::endl;
            return 0;
        }
    }
    return -1;
}

void CATMScanner::DumpLastSelection(std::ostream& os) const
{
    os << " periodicCATMScan=" << lastSelection.periodicCATMScan
       << "; targetedPresent=" << lastSelection.targetedPresent << " repair=" << lastSelection.repair << " (Last set "
       << sinceTick(lastSelection.tick) << " ago)";
}

// Serves both the console and the diagnostics. Apart from the targeted slots, fields are read
// without taking the queue lock, so figures may come from slightly different moments while the
// scanner works.
void CATMScanner::Dump(std::ostream& os, bool verbose)
{
    // Read once, so the state named here and the choice to print the policy section below agree
    // even if the scanner moves on meanwhile.
    const UINT32 now = state;
    os << "CATMScanner is: ";
    switch (now) {
    case CATMScannerIdle:
        os << " Idle";
        break;
    case CATMScannerPaused:
        os << " Paused";
        break;
    case CATMScannerScanning:
        os << " Scanning for Clusters to repair";
        break;
    case CATMScannerBackedOff:
        os << " BackedOff by system/host activity with current delay " << currentDelay << " ticks (~"
           << currentDelay / static_cast<UINT32>(cached_sysclk_rate_get()) << "s)";
        break;
    default:
        os << " Unknown state: " << now;
    }
    os << std::endl << "Targeted CATM Scan scheduling is: " << (targetedEnabled ? "enabled" : "disabled") << std::endl;
    os << "Targeted CATM Scan(s) scheduled:" << std::endl;
    bool any = false;
    for (const TargetedSlot& held : mSlots) {
        TargetedSlot slot;
        {
            // Held just for the copy of one slot, so slow stream output does not block users of
            // the queue. Each slot is consistent in itself, but the list may mix moments, since
            // the lock is released between slots.
            ReentrantLockObject::LockInstance hold(&mQueueLock);
            slot = held;
        }
        if (!slot.present) {
            continue;
        }
        any = true;
        os << "LUN " << slot.scan.lun << " HLBAs " << HexPrint{slot.scan.startLBA, 4} << "-"
           << HexPrint{slot.scan.endLBA, 4} << " (" << slot.requestCount << " requests, "
           << (slot.forced ? "FORCED" : "NON-forced") << ")" << std::endl;
    }
    if (!any) {
        os << "(None)" << std::endl;
    }
    os << "Targeted catmscan requests dropped because of full queue since last dump: " << targetedDropped << std::endl;
    // The console "state" command and the diagnostics both come through here, so whichever runs
    // first takes the count and the other starts from 0.
    targetedDropped = 0;
    os << "====" << std::endl;
    // Depends on the order of the state enum: the working states must come after CATMScannerPaused
    // for this section to appear.
    if (now > CATMScannerPaused) {
        os << "  Operating with a catmscan policy of ";
        PolicyDecoder(static_cast<CATMScannerPolicy>(policy.load()), os);
        os << " (IOPS threshold = " << iopsThreshold << ", last set "
           << seconds(static_cast<UINT32>(getTimeSecond()) - thresholdTime) << " ago)" << std::endl;
        // std::hex sticks to the stream, so std::dec must follow or later counts would print in
        // hexadecimal.
        os << "  Scanning LUN " << currentLUN << " from currentHLBA " << currentHLBA << " (0x" << std::hex
           << currentHLBA << std::dec << ")" << std::endl;
    }
    os << std::endl << "Last SelectPolicy(): ";
    DumpLastSelection(os);
    os << std::endl << std::endl;
    if (pendingScan) {
        os << "Pending catmscan scan (interrupted by targeted catmscan) of policy " << pendingScan->policy << " at LUN "
           << pendingScan->lun << " HLBA " << HexPrint{pendingScan->hlba, 4} << std::endl;
    }
    if (policyImposed) {
        os << "Policy imposed for developer testing: " << imposedPolicy << std::endl;
    }
    if (!verbose) {
        return;
    }
    const UINT32 second = static_cast<UINT32>(getTimeSecond());
    os << "Stats for most recent run:" << std::endl
       << " Time since last scan started  = " << seconds(second - runStart) << std::endl
       << " Time since scan completed     = " << seconds(second - runEnd) << std::endl
       << " Time last scan spent delayed  = " << seconds(runDelayed) << std::endl
       << " Times work delayed            = " << run.workDelayed << std::endl
       << " Allocated clusters found      = " << allocatedClustersFound << std::endl
       << " Clusters scanned              = " << run.scanned << std::endl
       << " Clusters Repaired             = " << run.repaired << std::endl
       << " Clusters with errors          = " << run.errors << std::endl
       << std::endl
       << "Stats since boot:" << std::endl
       << " Times started to work         = " << timesStarted << std::endl
       << " Times work delayed            = " << sinceBoot.workDelayed << std::endl
       << " Clusters scanned              = " << sinceBoot.scanned << std::endl
       << " Clusters Repaired             = " << sinceBoot.repaired << std::endl
       << " Clusters with Errors          = " << sinceBoot.errors << std::endl
       << " Allocated clusters found prev = " << previousPassCount << std::endl
       << std::endl
       << "Periodic CATMScan flag : " << upper(periodicCATMScan) << std::endl
       << "Paused via scheduler   : " << upper(mProcess.GetHaltCount() > 0) << std::endl
       << "Forced catmscan flag   : " << upper(forced) << std::endl
       << "Repair flag            : " << upper(repair) << std::endl
       << std::endl;
}

// Reset takes precedence: it clears all four accumulators, prints nothing and ignores summary.
void CATMScanner::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    PerfAccumulator* const accumulators[] = {&runSearchPerf, &runPerf, &selectionPerf, &lockHoldPerf};
    if (reset) {
        for (PerfAccumulator* accumulator : accumulators) {
            accumulator->Reset();
        }
        return;
    }
    // Paired with accumulators by index, and the loop runs to the length of that array, so both
    // lists need the same order and count.
    static const char* const kHeadings[] = {
        "Cluster scan timings: (time to find start of a run within CLT)",
        "Cluster run scan timings: (time to process a complete scan including find and process) ",
        "CATMScanner::SelectPolicy() timings:",
        "CATMScanner HLBAT lock hold timings",
    };
    for (size_t i = 0; i < std::size(accumulators); ++i) {
        os << kHeadings[i] << std::endl;
        accumulators[i]->Dump(os, !summary, 2);
    }
}

// Rates are per active second, the elapsed time less the time spent delayed, so backing off does
// not make the scan look slower. With 120 s elapsed and 20 s delayed, 5000 clusters give 50
// cluster sizes a second. The text ends with both times, active then elapsed.
std::string CATMScanner::WorkDoneText(const char* label, UINT32 elapsed, UINT32 delayedSeconds, UINT64 repaired,
                                      UINT64 scanned)
{
    UINT32 active = elapsed - delayedSeconds;
    // Counts a run with no active second as one second, since the rates divide by it.
    active = active == 0 ? 1 : active;
    // The rates multiply by this before dividing: 50 clusters in 100 s come out as half a cluster
    // size a second, where dividing first would give 0.
    const UINT64 c = SystemDrivePackInfo.mClusterSize;
    std::ostringstream text;
    text << "CATMScan:" << label << " Scanned " << scanned << "(" << Size{scanned * c} << ","
         << Size{scanned * c / active} << "/s)"
         << " repaired " << repaired << "(" << Size{repaired * c} << "," << Size{repaired * c / active} << "/s)"
         << " clusters in " << seconds(active) << "(" << seconds(elapsed) << ")";
    return text.str();
}

void CATMScanner::DisplayWorkDone(const char* label, UINT32 start, UINT32 delayedSeconds, UINT64 repaired,
                                  UINT64 scanned, bool toDiskLog) const
{
    const std::string text =
        WorkDoneText(label, static_cast<UINT32>(getTimeSecond()) - start, delayedSeconds, repaired, scanned);
    // The disk log gets its text whatever the trace switches say; the info switch governs only the
    // other branch. One call writes to one place, not both.
    if (toDiskLog) {
        catmPostDiskLog(text);
    } else if (CATMScanTraceInfoTarget.IsOn()) {
        catmTaskLine(CATMScanTraceInfoTarget) << text << std::endl;
    }
}
