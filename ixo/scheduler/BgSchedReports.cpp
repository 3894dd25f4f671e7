// What the background scheduler shows of itself: the chunk log's table,
// the state dump, the performance report, its diagnostics and the
// "bgsched" console command.
#include <cstring>
#include <iomanip>
#include <sstream>

#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/scheduler/BgSched.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr unsigned kBgSchedDiagsSafety = 65;
constexpr UINT32 kDurationComponents = 2;
// Matches the fixed headings in Dump: 17 plus two blanks puts the second column at offset 19,
// under Start Tick. The two must change together.
constexpr int kChunkColumnWidth = 17;

TimeDumper durationSince(UINT64 from, UINT64 to)
{
    // A start later than the end gives 0; the unsigned difference would otherwise wrap to a huge
    // duration.
    return TimeDumper(to > from ? ticksToUs(to - from) : 0, kDurationComponents);
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// The sub-command word begins with the keyword.
bool matches(const char* word, const char* keyword) { return std::strncmp(word, keyword, std::strlen(keyword)) == 0; }

} // namespace

DiagnosticHandler BgSchedDiagnosticHandler(BgSchedDiagnosticFunc, "bgsched", kBgSchedDiagsSafety);

void BgSchedDiagnosticFunc(std::ostream& os) { os << "These are the diags for BgSched:" << std::endl; }

// The handler's function prints just a heading; the state comes from here, and Dump takes the
// scheduler lock itself.
void BgSched::BgSchedDiagnosticContext::DisplayContext(std::ostream& os) { scheduler->Dump(os, true); }

// ---- The chunk log ---------------------------------------------------------

std::ostream& BgSched::ChunkScheduleLog::Entry::Dump(std::ostream& os, UINT64 endTick, bool) const
{
    // Read after the caller has fixed endTick, so the row of the running chunk can show slightly
    // more time since its start than run time.
    const UINT64 now = getTimebase();
    os << std::left << std::setw(kChunkColumnWidth) << (hasProcess ? processName : std::string("(None)")) << "  "
       << std::setw(kChunkColumnWidth) << startTick << std::right << "  ";
    durationSince(startTick, now).dumpWidth(os, kChunkColumnWidth);
    os << "  ";
    durationSince(startTick, endTick).dumpWidth(os, kChunkColumnWidth);
    return os;
}

std::ostream& BgSched::ChunkScheduleLog::Dump(std::ostream& os, bool full) const
{
    FormatSaver saved(os);
    os << std::setfill(' ');
    os << "Process            Start Tick         Time Since Start   Run Time" << std::endl;
    os << "=======            ==========         ================   ========" << std::endl;
    for (UINT32 i = 0; i < kSlots; ++i) {
        // next is the slot to be overwritten next, hence the oldest once the log is full. Before
        // that, with next at 3, slots 3 to 31 are skipped as unused and 0, 1 and 2 follow in
        // order.
        const UINT32 index = (next + i) % kSlots;
        if (!slots[index].used) {
            continue;
        }
        // A chunk ran until the next decision; the newest one runs still.
        const UINT32 following = (index + 1) % kSlots;
        // The newest entry sits just before next. Once the log has wrapped, the slot after it is
        // in use but holds the oldest entry, whose start tick must not be taken for the newest
        // one's end: with next at 5, slot 4 is the running chunk.
        const bool ended = slots[following].used && following != next;
        const UINT64 endTick = ended ? slots[following].entry.startTick : getTimebase();
        slots[index].entry.Dump(os, endTick, full) << std::endl;
    }
    return os;
}

// ---- The state dump --------------------------------------------------------

std::ostream& BgSched::BackgroundProcess::Dump(std::ostream& os, bool) const
{
    FormatSaver saved(os);
    os << std::right << std::setw(15) << name << std::setw(5) << static_cast<UINT32>(id) << std::setw(24)
       << numStartedThreads << std::setw(13) << haltCount << std::setw(15) << group.name;
    // Needs the scheduler lock, as the waiters live on other threads' stacks. Threads blocked in
    // haltLocked are linked here too, so a halter's name can appear beside those waiting to work.
    for (const ChunkWaiter& waiter : waiters) {
        const char* waiterName = vx::taskName(waiter.tid);
        os << (waiterName == nullptr ? "" : waiterName) << " ";
    }
    return os;
}

std::ostream& BgSched::Dump(std::ostream& os, bool)
{
    os << "Background scheduler '" << name << "':" << std::endl;
    os << "Queue state:" << std::endl;
    // Done before the lock is taken, so the queue's state and the scheduler's state below may come
    // from slightly different moments.
    queue.Dump(os, true);
    os << "(End of queue state.)" << std::endl;

    int priority = 0;
    lockAtPriority(priority);
    os << std::endl << "Current background process: ";
    if (curProc == nullptr) {
        os << "(none)";
    } else {
        os << "'" << curProc->name << "'";
    }
    os << std::endl << "Last switchboard return list: ";
    lastSwitchboardReturnList.Print(os);
    os << std::endl << "Last filtered switchboard return list: ";
    lastFilteredSwitchboardReturnList.Print(os);
    os << std::endl << std::endl << "State of all background processes:" << std::endl;
    os << "Process name   ID   # of runnable threads   halt count   Group          Waiting threads" << std::endl;
    os << "============   ==   =====================   ==========   =====          ===============" << std::endl;
    // The map is sorted by name, so the rows don't show the order in which the rotor would choose.
    for (const auto& entry : bgps_by_name) {
        entry.second->Dump(os, true) << std::endl;
    }
    os << std::endl << "Long-chunk warning issued: " << yesNo(longChunkWarningIssued) << std::endl;
    os << "Switchboard running: " << yesNo(switchboardRunning) << std::endl;
    // chunkStart is 0 until the first decision, and the age shown is then the whole time base
    // reading.
    os << "Fast ticks when last chunk was scheduled: " << chunkStart << " (" << durationSince(chunkStart, getTimebase())
       << " ago)" << std::endl;
    os << "Full-scheduler halt count: " << haltCount << std::endl << std::endl;
    os << "Most recent chunks scheduled (least to most recent):" << std::endl;
    // The log has no lock of its own and relies on the scheduler lock held here.
    chunkLog.Dump(os, true);
    os << "(End of chunk schedule log.)" << std::endl;
    os << "(End of state for background scheduler '" << name << "')" << std::endl;
    unlockAtPriority(priority);
    return os;
}

// ---- The performance report ------------------------------------------------

void BgSched::BackgroundProcess::PerfInfo(std::ostream& os, bool brief, bool reset)
{
    if (reset) {
        chunkTimes.Reset();
        return;
    }
    os << "Background process '" << name << "' perf info:" << std::endl;
    os << "Wall-clock timings per chunk" << std::endl;
    chunkTimes.Dump(os, !brief, kDurationComponents);
}

void BgSched::PerfInfo(std::ostream& os, bool brief, bool reset)
{
    int priority = 0;
    // The registry may change beside the report: walk it under the lock.
    lockAtPriority(priority);
    if (reset) {
        idleChunkTimes.Reset();
    } else {
        os << "Wall-clock timings of chunks with no background processes scheduled:" << std::endl;
        idleChunkTimes.Dump(os, !brief, kDurationComponents);
    }
    for (const auto& entry : bgps_by_name) {
        entry.second->PerfInfo(os, brief, reset);
    }
    unlockAtPriority(priority);
    queue.PerfInfo(os, brief, reset);
}

// ---- The console command ---------------------------------------------------

BgSched::BackgroundProcess* BgSched::bgpByNameThenId(const std::string& processName) const
{
    // A name wins over an id: a process registered as "3" is found by that name even when another
    // has id 3.
    auto byName = bgps_by_name.find(processName);
    if (byName != bgps_by_name.end()) {
        return byName->second;
    }
    std::istringstream in(processName);
    long number = 0;
    // Extraction fails on empty, non-numeric or overflowing text, and the range is tested before
    // the cast, so 13 is the highest number looked up. Text after the digits is ignored: "12abc"
    // means 12.
    if (!(in >> number) || number < 0 || number >= static_cast<long>(BGP_ID_NUM_IDS)) {
        return nullptr;
    }
    auto byId = bgps_by_id.find(static_cast<bgp_id>(number));
    return byId == bgps_by_id.end() ? nullptr : byId->second;
}

int BgSched::commandHandler(int argc, char** argv, std::ostream& os)
{
    if (argc < 2 || argc > 3) {
        return -1;
    }
    const char* word = argv[1];
    // Longer words pass as well, such as "performance" for perf, but a shortened "per" does not.
    if (matches(word, "perf")) {
        if (argc == 2) {
            PerfInfo(os, false, false);
            return 0;
        }
        if (!matches(argv[2], "reset")) {
            return -1;
        }
        PerfInfo(os, true, true);
        return 0;
    }
    const bool state = matches(word, "state");
    const bool halting = matches(word, "halt");
    const bool resuming = matches(word, "resume");
    if (!state && !halting && !resuming) {
        return -1;
    }
    if (argc == 2) {
        if (state) {
            Dump(os, true);
        } else if (halting) {
            halt(nullptr);
        } else {
            resume(nullptr);
        }
        return 0;
    }
    int priority = 0;
    // Lookup and call share one hold of the lock, since a process leaves the registry under it and
    // could otherwise vanish in between.
    lockAtPriority(priority);
    BackgroundProcess* bgp = bgpByNameThenId(argv[2]);
    if (bgp == nullptr) {
        // The command still returns 0 in this case; -1 is kept for wrong usage.
        os << "Unknown background process '" << argv[2] << "'." << std::endl;
    } else if (state) {
        bgp->Dump(os, true) << std::endl;
    } else if (halting) {
        haltLocked(bgp);
    } else {
        resumeLocked(bgp);
    }
    unlockAtPriority(priority);
    return 0;
}

int bgSchedCommandHandler(int argc, char** argv, std::ostream& os)
{
    return BgSched::GetInstance()->commandHandler(argc, argv, os);
}
