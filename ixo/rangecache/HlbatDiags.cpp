// The host LBA cache's outward face for developers: the transports' logins,
// the state dump, the timings of the "perf" entry "hlbat", the pinned
// ranges of a set, the diagnostic handler "HLBATracker" and the trace
// switches the read and write paths do not define themselves.
#include "ixo/rangecache/HlbatDiags.h"

#include <array>
#include <ostream>
#include <string>

#include "ixo/foundation/Assert.h"
#include "ixo/rangecache/HostLbaNeighbours.h"
#include "ixo/rangecache/HostLbaTracker.h"

// Serves people looking at a running cache, through two separate paths. The timing report is
// driven by one table of rows pointing at the tracker's live accumulators, so clearing and
// printing walk the same list and cannot drift apart. The state dump is reached from the
// registered handler or by a direct call, and ends in the base class's own dump. Apart from these,
// the login count per LUN is kept with atomics, and its step from one to zero drops that LUN's
// read-ahead window.
Trace HLBATraceVRBHEntry("hlbatracker", "vrbh", "entry", false);
Trace HLBATraceVRBHExit("hlbatracker", "vrbh", "exit", false);
Trace HLBATraceVRBMWrite("hlbatracker", "vrbm", "write", false);
Trace HLBATraceVRBLWrite("hlbatracker", "vrbl", "write", false);

namespace {

constexpr unsigned long kAllSets = 0xFFFFFFFF;
constexpr UINT32 kDumpedPinnedCros = 5;
constexpr unsigned kDurationPrecision = 2;
constexpr unsigned int kDiagnosticsSafety = 55;

// One row of the performance report: a single timing, or one count per LUN.
struct PerfRow {
    // Owned text, not a pointer, since the last two titles are put together at run time from the
    // interlock's name.
    std::string title;
    // Tells the two kinds of row apart: when it is set, the perLun entries stay null and must not
    // be followed; when it is null, each perLun entry has to be filled, as perLunRow does.
    PerfAccumulator* single = nullptr;
    std::array<LinearAccumulator*, HostLbaTracker::kLuns> perLun{};
};

template <class Acc>
PerfRow perLunRow(const char* title, PerLunAccumulator<Acc>& accumulators)
{
    PerfRow row{title};
    for (UINT32 lun = 0; lun < HostLbaTracker::kLuns; ++lun) {
        row.perLun[lun] = &accumulators[lun];
    }
    return row;
}

// The report's rows in their printed order.
std::array<PerfRow, 28> perfRows(HostLbaTracker& t)
{
    RangeInterlock& interlock = t.writeWorkerInterlock;
    const std::string lockName = "RangeInterlock '" + interlock.Name() + "'";
    // The size in the return type has to match the number of rows. With fewer rows than 28 this
    // would still compile, and the rows left over would hold null in both places, which resetRow
    // and printPerLun would follow.
    return {{
        {"HLBAT Read miss timings:", &t.readMissTimings},
        {"HLBAT BFC Read timings:", &t.bfcReadTimings},
        {"HLBAT CAT Read timings:", &t.catReadTimings},
        {"HLBAT ZM::ReadData timings:", &t.zoneReadTimings},
        perLunRow("HLBAT ZM::ReadData calls per trans HLBAT::ReadRangeNotPresent call:", t.transZoneReadsPerMiss),
        perLunRow("HLBAT ZM::ReadData calls per bulk HLBAT::ReadRangeNotPresent call:", t.bulkZoneReadsPerMiss),
        {"HLBAT Writeback timings:", &t.writeBackTimings},
        {"HLBAT WriteBackRangeMultiple OnProc timings:", &t.writeBackMultipleOnProcTimings},
        {"HLBAT BFC Overwrite timings:", &t.bfcOverwriteTimings},
        {"HLBAT BFC Populate timings:", &t.bfcPopulateTimings},
        {"HLBAT CAT Allocate timings:", &t.catAllocateTimings},
        {"HLBAT CAT Allocate OnProc timings:", &t.catAllocateOnProcTimings},
        {"HLBAT Data Window Add/BFC Overwrite OnProc timings:", &t.dataWindowAddOnProcTimings},
        {"HLBAT Total Per-WriteBackRangeMultiple ZM::WriteData OnProc timings:", &t.writeBackZoneWritesOnProcTimings},
        {"HLBAT Individual ZM::WriteData timings:", &t.zmWriteTimings},
        {"HLBAT Individual ZM::WriteData OnProc timings:", &t.zmWriteOnProcTimings},
        perLunRow("HLBAT ZM::WriteData calls per HLBAT::WriteBackRangeMultiple call:", t.zmWritesPerWriteBack),
        {"HLBAT per-read ProcessReadTransactions OnProc timings:", &t.processReadOnProcTimings},
        {"HLBAT per-PWE PopFromReadQueue OnProc timings:", &t.popFromReadQueueOnProcTimings},
        {"HLBAT per-PWE releaseRequest/putResponse OnProc timings:", &t.releaseRequestOnProcTimings},
        {"HLBAT per-PWE ProcessWriteTransactions OnProc timings:", &t.processWriteOnProcTimings},
        {"HLBAT AddToWorkerList OnProc timings:", &t.addToWorkerListOnProcTimings},
        {"HLBAT InsertIntoWorkerList OnProc timings:", &t.insertIntoWorkerListOnProcTimings},
        {"HLBAT RemoveFromWorkerList OnProc timings:", &t.removeFromWorkerListOnProcTimings},
        {"HLBAT cachePrefill OnProc timings:", &t.cachePrefillOnProcTimings},
        {"Write throttle delay timings:", &t.writeThrottleDelayTimings},
        {lockName + " lock wall clock timings:", &interlock.mLockWallClock},
        {lockName + " total processor-use timings:", &interlock.mProcessorUse},
    }};
}

void resetRow(const PerfRow& row)
{
    if (row.single != nullptr) {
        row.single->Reset();
        return;
    }
    for (LinearAccumulator* lun : row.perLun) {
        lun->Reset();
    }
}

void printPerLun(std::ostream& os, const PerfRow& row, bool chart)
{
    // With samples on LUNs 0 and 3 alone, two blocks are printed; with none at all, one line says
    // so, so that a title never stands without anything under it.
    bool any = false;
    for (UINT32 lun = 0; lun < HostLbaTracker::kLuns; ++lun) {
        const LinearAccumulator& accumulator = *row.perLun[lun];
        if (accumulator.mSamples == 0) {
            continue;
        }
        any = true;
        os << "LUN " << lun << std::endl << "========" << std::endl;
        accumulator.Dump(os, chart);
    }
    if (!any) {
        os << "(no samples)" << std::endl;
    }
}

void printRow(std::ostream& os, const PerfRow& row, bool chart)
{
    os << row.title << std::endl;
    if (row.single != nullptr) {
        row.single->Dump(os, chart, kDurationPrecision);
    } else {
        printPerLun(os, row, chart);
    }
}

void HLBATrackerDiags(std::ostream& os)
{
    os << "These are the diags for the HLBAT Cache" << std::endl;
    if (HostLbaTracker* tracker = hostLbaNeighbours().Tracker(); tracker != nullptr) {
        tracker->Dump(os, false, kAllSets);
    }
}

} // namespace

// Registration needs no tracker to exist: the callback asks for it each time it runs, and prints
// just its heading line when there is none.
DiagnosticHandler HLBATrackerDiagnosticsHandler(HLBATrackerDiags, "HLBATracker", kDiagnosticsSafety);

void HostLbaTracker::login(UINT32 lun)
{
    IXO_ASSERT_CMP("lun", lun, <, "kLuns", kLuns);
    qvAtomicInc32(&lunStreams[lun].logins);
}

void HostLbaTracker::logout(UINT32 lun)
{
    IXO_ASSERT_CMP("lun", lun, <, "kLuns", kLuns);
    QV_ATOMIC32& logins = lunStreams[lun].logins;
    // A logout the transport never matched with a login must not wrap the
    // count: the LUN would look logged in for good and keep its windows.
    unsigned long previous = qvAtomicGet32(&logins);
    // On leaving the loop, previous is the value this call took down by one, or zero if nothing
    // was taken. If two logouts race at a count of 2, one swaps 2 for 1; the other's swap fails,
    // it reads 1 and swaps that for 0.
    while (previous != 0 && qvAtomicCas32(&logins, previous, previous - 1) == 0) {
        previous = qvAtomicGet32(&logins);
    }
    // One of the racing callers sees 1 here, so the window is dropped once, by the logout that
    // ended the last login. An unmatched logout sees 0 and leaves the window alone.
    if (previous == 1) {
        InvalidateReadAheadWindow(lun);
    }
}

std::ostream& HostLbaTracker::Dump(std::ostream& os, bool verbose, unsigned long set)
{
    os << "HOST LBA RANGE TRACKER'S STATE" << std::endl << std::endl;
    DumpReadAheadWindowStats(os, true, kAllLuns);
    os << "HLBAT RangeInterlock state (for all sets):" << std::endl;
    writeWorkerInterlock.Dump(os);
    os << "Dumping up to " << kDumpedPinnedCros << " pinned (non-LRU) CROs in set 0" << std::endl;
    (void)showPinnedCROsSet(0, kDumpedPinnedCros, os);
    // The caller's set and verbosity count from here on; the sections above ignore them, and the
    // pinned listing is fixed to set 0.
    return CacheRangeTracker::Dump(os, verbose, set);
}

// TODO(debug): the "perf" command's entry "hlbat" (with "-s" and "-r"),
// calling this for the system manager's tracker.
void HostLbaTracker::PerfInfo(std::ostream& os, bool summary, bool reset)
{
    const std::array<PerfRow, 28> rows = perfRows(*this);
    if (reset) {
        for (const PerfRow& row : rows) {
            resetRow(row);
        }
    }
    for (const PerfRow& row : rows) {
        // The flag is inverted because the accumulators are asked whether to draw the chart, which
        // a summary leaves out.
        printRow(os, row, !summary);
    }
}

int HostLbaTracker::showPinnedCROsSet(UINT32 set, UINT32 max, std::ostream& os)
{
    const SetHold hold(*this, set);
    UINT32 dumped = 0;
    for (CacheRangeObject& cro : hold.Set().mCroList) {
        if (dumped >= max) {
            break;
        }
        // A range whose lock is held is passed over whatever its LRU node says, and does not use
        // up any of max.
        if (!cro.mLock.IsHeld() && !cro.mLRUNode.active) {
            os << cro << std::endl;
            ++dumped;
        }
    }
    // A count equal to max does not tell whether more ranges qualified: with max 5, five and eight
    // matching ranges both print 5.
    os << "Dumped " << dumped << " CROs (max requested " << max << ")" << std::endl;
    return 0;
}
