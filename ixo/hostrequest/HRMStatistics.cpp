// The host request path's accumulators, the host request manager's
// statistics group and the timing report over them.
#include "ixo/hostrequest/HRMStatistics.h"

#include <array>
#include <ostream>

#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEndTraces.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteJournal.h"

PerLunPerfAccumulator writeClientReqPerfAccumulator1;
PerfAccumulator writeClientReqPerfAccumulator2;
// The unmap, extended copy and compare-and-write accumulators have no row in reportRows, so
// clearTimings has to name each of them.
PerLunPerfAccumulator unmapClientReqPerfAccumulator1;
PerfAccumulator unmapClientReqPerfAccumulator2;
PerfAccumulator xcopyClientReqPerfAccumulator1;
PerfAccumulator xcopyClientReqPerfAccumulator2;
PerLunPerfAccumulator atsClientReqPerfAccumulator1;
PerLunPerfAccumulator readClientReqPerfAccumulator;
PerfAccumulator resRelPerfAccumulator;
PerfAccumulator readPerfHRHPickupAccumulator;
PerfAccumulator readPerfReaderThreadPickupAccumulator;
PerfAccumulator mgmtClientReqPerfAccumulator;
PerfAccumulator contigWindowAccumulator;
PerfAccumulator stageReqAccumulator;
PerfAccumulator intercoreFlushDisksAccumulator;
PerfAccumulator readLockRangePerfAccumulator;
PerfAccumulator processHostReadOnProcAccumulator;
PerfAccumulator processHostReadAccumulator;
PerfAccumulator HRHWaitAccumulator;

// Building the group is what lists the samples, as their constructors call List. Members are built
// in the order the class declares them, whatever the order here.
HRMStatistics::HRMStatistics(PerfLog& log)
    : hrmJ1Flush("hrmJ1Flush", "Host/intercore J1 flushes", false, log),
      hrmRead("hrmRead", "Host read I/Os", false, log),
      hrmResRel("hrmResRel", "Resource release (includes host read DMA)", false, log),
      hrmWrite("hrmWrite", "Host write I/Os", false, log),
      hrmQMax("hrmQMax", "Max depth of HRM queue after I/O submission", false, log),
      hrmQSample("hrmQSample", "Instantaneous depth of HRM queue", false, log),
      inFlightIOSample("inFlightIOSample", "Instantaneous number of in-flight HRM I/Os", false, log),
      inFlightResRelSample("inFlightResRelSample", "Instantaneous number of in-flight HRM resource releases", false,
                           log),
      CPUPctUsed("CPUPctUsed", "Percentage of CPU used", false, log)
{
}

namespace {

// One accumulator of the report: plain or per LUN.
struct TimingRow {
    const char* title;
    // Exactly one of the two pointers is set in a row. Readers test plain and, when it is null,
    // dereference perLun without a further test, so a row with neither would crash the report and
    // the reset.
    PerfAccumulator* plain;
    PerLunPerfAccumulator* perLun;
};

constexpr unsigned kDumpPrecision = 2;

// The report's rows, in its order.
auto reportRows()
{
    // Some rows point at accumulators inside the journal, so the journal must exist whenever the
    // report or the reset runs.
    WriteJournal& journal = *WriteJournal::GetInstance();
    // A row added here is both printed by PerfInfo and cleared by clearTimings, with no other
    // change.
    const TimingRow rows[] = {
        {"HRM Write (->hostResponse) ClientRequest timings:", nullptr, &writeClientReqPerfAccumulator1},
        {"HRM Write (->disk) ClientRequest timings:", &writeClientReqPerfAccumulator2, nullptr},
        {"HRM Read ClientRequest timings:", nullptr, &readClientReqPerfAccumulator},
        {"HRM Read ClientRequest times to HRH pickup:", &readPerfHRHPickupAccumulator, nullptr},
        {"HRM Read resRel (resource release) timings", &resRelPerfAccumulator, nullptr},
        {"HRM Read ClientRequest times to reader thread pickup:", &readPerfReaderThreadPickupAccumulator, nullptr},
        {"HRM Mgmt ClientRequest timings:", &mgmtClientReqPerfAccumulator, nullptr},
        {"Contiguous read window use timings:", &contigWindowAccumulator, nullptr},
        {"Intercore-requested (J1) FLUSH_DISKS timings:", &intercoreFlushDisksAccumulator, nullptr},
        {"J1 Flush timings:", &journal.j1FlushPerfAccumulator, nullptr},
        {"stageReg timings::", &stageReqAccumulator, nullptr},
        {"Write AddRange timings:", &journal.writeAddRangePerfAccumulator, nullptr},
        {"PostWriteComplete OnProc timings:", &journal.postWriteCompleteOnProcAccumulator, nullptr},
        {"Read LockRange timings:", &readLockRangePerfAccumulator, nullptr},
        {"ProcessHostRead OnProc timings:", &processHostReadOnProcAccumulator, nullptr},
        {"ProcessHostRead timings:", &processHostReadAccumulator, nullptr},
        {"HRH wait for work timings:", &HRHWaitAccumulator, nullptr},
        {"J1 DrainTag timings:", &J1Tag::mJ1DrainTagPerfAccumulator, nullptr},
        {"J1 SetupTransTag OnProc timings:", &J1Tag::mJ1SetupTransTagOnProcPerfAccumulator, nullptr},
    };
    // The local array is copied into a std::array returned by value, its size deduced from the
    // rows; a range-for over the call keeps that temporary alive for the whole loop.
    return std::to_array(rows);
}

void reset(PerLunPerfAccumulator& accumulators)
{
    for (PerfAccumulator& lun : accumulators.mLuns) {
        lun.Reset();
    }
}

// Every LUN with a sample under its own heading.
void dumpPerLun(std::ostream& os, const PerLunPerfAccumulator& accumulators, bool chart)
{
    // Remembers whether a LUN was printed, so that a title with no data is followed by "(no
    // samples)" and not by nothing. With samples on LUNs 0 and 3 only, just those two headings
    // appear.
    bool any = false;
    for (UINT32 lun = 0; lun < PerLunPerfAccumulator::kLuns; ++lun) {
        if (accumulators[lun].mSamples == 0) {
            continue;
        }
        any = true;
        os << "LUN " << lun << "\n========\n";
        accumulators[lun].Dump(os, chart, kDumpPrecision);
    }
    if (!any) {
        os << "(no samples)\n";
    }
}

// Clears the accumulators one by one with no lock across them, so a request that finishes
// meanwhile may be counted in one and missing from another.
void clearTimings()
{
    for (const TimingRow& row : reportRows()) {
        if (row.plain != nullptr) {
            row.plain->Reset();
        } else {
            reset(*row.perLun);
        }
    }
    // What follows has no row in the table and would keep its old samples if the loop above were
    // relied on alone.
    WriteJournal& journal = *WriteJournal::GetInstance();
    journal.tagsInJ1DataAccumulator.Reset();
    journal.xcopyLockRangePerfAccumulator.Reset();
    reset(unmapClientReqPerfAccumulator1);
    reset(atsClientReqPerfAccumulator1);
    unmapClientReqPerfAccumulator2.Reset();
    xcopyClientReqPerfAccumulator1.Reset();
    xcopyClientReqPerfAccumulator2.Reset();
}

} // namespace

// The language guarantees that a local static is built once even if several threads make the first
// call together, so the statistics are not listed twice.
HRMStatistics& HRManager::statistics()
{
    // Never destroyed: requests may still finish while the process exits.
    static HRMStatistics* const group = new HRMStatistics(*PerfLog::GetInstance());
    return *group;
}

// A clear takes precedence: nothing is written to the stream and verbose is ignored.
void HRManager::PerfInfo(std::ostream& os, bool verbose, bool clear)
{
    if (clear) {
        clearTimings();
        return;
    }
    // The charts come with the short report, the summaries alone with the verbose one.
    const bool chart = !verbose;
    for (const TimingRow& row : reportRows()) {
        os << row.title << '\n';
        if (row.plain != nullptr) {
            row.plain->Dump(os, chart, kDumpPrecision);
        } else {
            dumpPerLun(os, *row.perLun, chart);
        }
    }
    // This accumulator stays outside the table because its Dump is called without the precision
    // that the rows share; clearTimings resets it separately too.
    os << "Tags in J1 after TagInsert (how full is J1):\n";
    WriteJournal::GetInstance()->tagsInJ1DataAccumulator.Dump(os, chart);
    os.flush();
}
