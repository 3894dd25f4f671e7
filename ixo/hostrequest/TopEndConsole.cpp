// The host request handlers on the developer console and in the
// diagnostics: the rate histories and measures, "monitor" of the write
// modes, the handlers' trace switches and diagnostic handlers.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iomanip>
#include <ostream>

#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/hostrequest/TopEndHistory.h"
#include "ixo/hostrequest/TopEndTraces.h"
#include "ixo/writejournal/J1Tag.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

// Defined outside the unnamed namespace, which gives the three traces external linkage.
Trace TopEndTraceVRBMFlow("topend", "vrbm", "flow", false);
Trace TopEndTraceInfoFlow("topend", "info", "flow", true);
Trace ReadaheadTraceVRBLTopEnd("readahead", "vrbl", "topend", false);

namespace {

TopEndHistory& history() { return *TopEndHistory::GetInstance(); }
TopEnd& topEnd() { return *TopEnd::GetInstance(); }

// Ticks per second, widened to 64 bits so that the products with counts and seconds below are not
// computed in int.
UINT64 clockRate() { return static_cast<UINT64>(vx::sysClkRateGet()); }

// A console number in any base ("0x10", "010", "16"); 0 for none.
UINT64 number(const char* word) { return std::strtoull(word, nullptr, 0); }

// Sleeps `ticks`, however many the console asked for.
void sleepTicks(UINT64 ticks) { (void)vx::taskDelay(static_cast<int>(std::min<UINT64>(ticks, INT_MAX))); }

// The ticks since `start`, at least one: a clock that did not move leaves
// the counts themselves as the rate.
UINT64 ticksSince(ULONG start) { return std::max<UINT64>(1, vx::tickGet() - start); }

int throughputHistoryHandler(int, char**, std::ostream& out)
{
    history().DumpThroughputHistory(out);
    return 0;
}

int iopsHistoryHandler(int, char**, std::ostream& out)
{
    history().DumpIopsHistory(out);
    return 0;
}

int transIopsHistoryHandler(int, char**, std::ostream& out)
{
    history().DumpTransIopsHistory(out);
    return 0;
}

UINT64 allOperations(const HostIoTotals& t) { return t.reads + t.writes + t.unmaps + t.zeroings + t.copies; }

int iopsHandler(int, char**, std::ostream& out)
{
    // The counters only grow while a group runs, so a rate comes from the difference of two sums
    // rather than from resetting them, which would disturb other readers.
    const HostIoTotals before = sumHandlerGroups();
    const ULONG start = vx::tickGet();
    sleepTicks(clockRate());
    const HostIoTotals after = sumHandlerGroups();
    // Measures the real interval, since the task may wake later than the one second it asked for.
    const UINT64 ticks = ticksSince(start);
    // Scaled to a second by multiplying before dividing: 90 operations in 120 ticks at 100 ticks
    // per second give 90 * 100 / 120 = 75, where dividing first would give 0.
    const UINT64 operations = allOperations(after) - allOperations(before);
    const UINT64 trans = (after.transReads + after.transWrites) - (before.transReads + before.transWrites);
    out << "IOPS measured over last second = " << operations * clockRate() / ticks << " IOs per second\n"
        << "Trans IOPS measured over last second = " << trans * clockRate() / ticks << " IOs per second" << std::endl;
    return 0;
}

void printRateLine(std::ostream& out, const char* label, UINT64 bytes, UINT64 seconds)
{
    out << label;
    printByteRate(out, bytes / seconds);
    out << '\n';
}

int throughputHandler(int argc, char** argv, std::ostream& out)
{
    // A missing, zero or non-numeric argument becomes 1, which also keeps the divisor in
    // printRateLine above zero.
    const UINT64 seconds = std::max<UINT64>(1, argc > 1 ? number(argv[1]) : 0);
    // Waits for the next clock tick, so that the measured delay starts close to a tick boundary.
    sleepTicks(1);
    const HostIoTotals before = sumHandlerGroups();
    sleepTicks(seconds * clockRate());
    const HostIoTotals after = sumHandlerGroups();
    // Unmapped and zeroed bytes are reported together as trims.
    const UINT64 trims = (after.bytesUnmapped + after.bytesZeroed) - (before.bytesUnmapped + before.bytesZeroed);
    out << "Throughput measured over previous " << seconds << " seconds:\n";
    printRateLine(out, "Read  = ", after.bytesRead - before.bytesRead, seconds);
    printRateLine(out, "Write = ", after.bytesWritten - before.bytesWritten, seconds);
    printRateLine(out, "Trim = ", trims, seconds);
    out.flush();
    return 0;
}

// One line of "monitor": the write modes and the interval's writes.
struct MonitorSample {
    UINT64 writes;
    UINT32 postJ1Writes;
};

// The two counts are read one after the other without a lock, so they may differ by writes in
// progress.
MonitorSample monitorSample() { return {sumHandlerGroups().writes, topEnd().postJ1WriteCount.load()}; }

// The two write figures are differences over the interval; the modes, delay and tag count are the
// values at the moment of printing. postJ1Writes is a 32-bit count whose unsigned difference
// survives one wrap: from 4294967290 to 4 gives 10.
void printMonitorLine(std::ostream& out, UINT64 elapsed, const MonitorSample& before, const MonitorSample& after)
{
    const HRManager& hrm = *HRManager::GetInstance();
    // ioDelay shows the larger of the two throttle delays. setw applies to the next field only and
    // is therefore repeated.
    out << std::setw(4) << elapsed << "sec:"
        << " sync=" << topEnd().SynchronousModeSet() << " OneAtTime=" << topEnd().OneAtATimeModeSet()
        << " ioDelay=" << std::max(hrm.nonCMThrottleTicks.load(), hrm.cmThrottleTicks.load())
        << " numIoWrite=" << std::setw(4) << after.writes - before.writes << " tagsInJ1=" << std::setw(4)
        << J1Tag::GetInstance()->numTagsAllocated() << " PostJ1Write=" << std::setw(4)
        << after.postJ1Writes - before.postJ1Writes << " InTransition=" << topEnd().InSyncTransition.load()
        << std::endl;
}

int monitorCommandhandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        out << "Usage:ixo  monitor [numSec] [secBetweenPrints] [secTillSync]" << std::endl;
        return 0;
    }
    const UINT64 numSec = number(argv[1]);
    const UINT64 between = argc > 2 ? number(argv[2]) : 1;
    // Zero, the default, means that synchronous mode is not requested.
    const UINT64 tillSync = argc > 3 ? number(argv[3]) : 0;
    // A non-numeric word also parses as 0, and the loop bound divides by this value.
    if (between == 0) {
        out << "monitor: secBetweenPrints must be at least 1" << std::endl;
        return 0;
    }
    FormatSaver saver(out);
    out << std::dec;
    MonitorSample before = monitorSample();
    // The division rounds down: 10 seconds printed every 3 give three lines, and a numSec below
    // the interval gives none.
    for (UINT64 line = 0; line < numSec / between; ++line) {
        sleepTicks(between * clockRate());
        const MonitorSample after = monitorSample();
        // Labels a line with the start of its interval: with 5 seconds between prints the lines
        // read 0, 5, 10, the first appearing after the first sleep. tillSync is compared with this
        // label, so 10 matches on the third line and a value between labels matches none.
        const UINT64 elapsed = line * between;
        printMonitorLine(out, elapsed, before, after);
        if (tillSync > 0 && tillSync == elapsed) {
            // Only requests the transition; CheckSyncTransitionMode performs it when a write
            // arrives, so later lines can show InTransition=1 until then. In demo mode the request
            // does nothing.
            topEnd().setSynchronous();
        }
        // Neighbouring intervals share a sample, so a write counted between two lines is neither
        // lost nor counted twice.
        before = after;
    }
    return 0;
}

// Adapts the history dump to the stream-only signature that DiagnosticHandler is given here.
void throughputHistoryDiags(std::ostream& os) { history().DumpThroughputHistory(os); }
void iopsHistoryDiags(std::ostream& os) { history().DumpIopsHistory(os); }

// These objects are constructed during static initialization and take only function pointers and
// text; the singletons are fetched when a handler runs, so construction order between source files
// does not matter to them.
ConsoleCommand throughputHistoryCommand("throughputHistory", "Dumps the system throughput history",
                                        throughputHistoryHandler, "", false);
ConsoleCommand throughputCommand(
    "throughput",
    "throughput [seconds] : Dumps the system throughput over the specified time period, default = 1 second ",
    throughputHandler, "", false);
ConsoleCommand iopsHistoryCommand("iopsHistory", "Dumps the system iops history", iopsHistoryHandler, "", false);
ConsoleCommand transIopsHistoryCommand("transIopsHistory", "Dumps the transactional iops history",
                                       transIopsHistoryHandler, "", false);
ConsoleCommand iopsCommand("iops", "Dumps the system IO count over the next second", iopsHandler, "", false);
ConsoleCommand monitorCommand("monitor", "monitor J1 & numOpts for N sec", monitorCommandhandler, "", false);

DiagnosticHandler topEndDiagnostics(TopEndDiags, "TopEnd", 50);
DiagnosticHandler throughputHistoryDiagnostics(throughputHistoryDiags, "ThroughputHistory", 185);
DiagnosticHandler iopsHistoryDiagnostics(iopsHistoryDiags, "IopsHistory", 185);

} // namespace
