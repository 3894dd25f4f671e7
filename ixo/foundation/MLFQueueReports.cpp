// The views of a multi-level feedback queue: the full dump of its levels,
// task groups and joined threads as three tables, the performance report of
// its groups and threads, and its entry in the diagnostics report.
#include <iomanip>

#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/MLFQueue.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"

namespace {

constexpr unsigned kMlfqDiagsSafety = 70;
constexpr UINT32 kComponents = 2;

// A table column: left-aligned, padded with spaces.
std::ostream& column(std::ostream& os, int width) { return os << std::left << std::setw(width); }

} // namespace

DiagnosticHandler MLFQueueDiagnosticHandler(MLFQueueDiagnosticFunc, "mlfqueue", kMlfqDiagsSafety);

void MLFQueueDiagnosticFunc(std::ostream& os) { os << "These are the diags for all MLFQueues:" << std::endl; }

void MLFQueue::MLFQueueDiagnosticContext::DisplayContext(std::ostream& os) { queue->Dump(os, true); }

std::ostream& MLFQueue::Dump(std::ostream& os, bool) const
{
    Hold hold(queueLock);
    FormatSaver saved(os);
    const int now = static_cast<int>(tick_get_syscall());
    UINT64 sinceUs = 0;
    if (now > lastResetTime) {
        sinceUs =
            static_cast<UINT64>(static_cast<INT64>(now - lastResetTime) * static_cast<INT64>(kMicrosecondsPerSecond)) /
            static_cast<UINT64>(cached_sysclk_rate_get());
    }
    os << std::dec << "MLFQueue '" << name << "':" << std::endl
       << "Last queue reset time: " << lastResetTime << " ticks (" << TimeDumper(sinceUs, kComponents) << " ago)"
       << std::endl
       << "Total onproc time: " << totalOnprocTicks << " fast ticks ("
       << TimeDumper(Microseconds(totalOnprocTicks), kComponents) << ")" << std::endl
       << "Total wall clock time: " << totalWallTicks << " fast ticks ("
       << TimeDumper(Microseconds(totalWallTicks), kComponents) << ")" << std::endl;

    os << std::endl
       << "Priority queues:" << std::endl
       << "Priority   Allotment     Task groups currently in queue" << std::endl
       << "========   =========     ==============================" << std::endl;
    os.fill(' ');
    for (const PriQueue& level : queues) {
        level.Dump(os) << std::endl;
    }

    os << std::endl
       << "State of all task groups:" << std::endl
       << "Task group     Cur priority   Onproc since move  Total onproc  Total wall"
       << (usePauser ? "    Pause count" : "") << std::endl
       << "==========     ============   =================  ============  =========="
       << (usePauser ? "    ===========" : "") << std::endl;
    os.fill(' ');
    for (const auto& [groupName, group] : task_groups_by_name) {
        group->Dump(os) << std::endl;
    }

    os << std::endl
       << "State of all tasks:" << std::endl
       << "Task Name     Group         Runnable Time since last schedule Total onproc  Total wall    Saved "
          "priority  Base priority  Raw priority"
       << std::endl
       << "=========     =====         ======== ======================== ============  ==========    "
          "==============  =============  ============"
       << std::endl;
    os.fill(' ');
    for (const auto& [groupName, group] : task_groups_by_name) {
        group->DumpTasks(os);
    }
    return os;
}

std::ostream& MLFQueue::PriQueue::Dump(std::ostream& os) const
{
    column(os, 11) << priority;
    TimeDumper(Microseconds(allotmentTicks), kComponents).dumpWidth(os, 14);
    for (const TaskGroup& group : queue) {
        os << group.name << " ";
    }
    return os;
}

std::ostream& MLFQueue::TaskGroup::Dump(std::ostream& os) const
{
    column(os, 15) << name;
    column(os, 15) << curPriQueue->priority;
    TimeDumper(Microseconds(onprocSinceMove), kComponents).dumpWidth(os, 19);
    TimeDumper(Microseconds(totalOnprocTicks), kComponents).dumpWidth(os, 14);
    TimeDumper(Microseconds(totalWallTicks), kComponents).dumpWidth(os, 14);
    if (parent.usePauser) {
        column(os, 11) << groupPauser.count();
    } else {
        column(os, 11) << " ";
    }
    return os;
}

void MLFQueue::TaskGroup::DumpTasks(std::ostream& os) const
{
    for (const Task& task : tasks) {
        task.Dump(os) << std::endl;
    }
}

std::ostream& MLFQueue::Task::Dump(std::ostream& os) const
{
    column(os, 14) << name;
    column(os, 14) << group.name;
    column(os, 9) << (started() ? "Y" : "N");
    if (ticksWhenLastAccounted) {
        TimeDumper(Microseconds(Elapsed(*ticksWhenLastAccounted, getTimebase())), kComponents).dumpWidth(os, 25);
    } else {
        column(os, 25) << "N/A";
    }
    TimeDumper(Microseconds(totalOnprocTicks), kComponents).dumpWidth(os, 14);
    TimeDumper(Microseconds(totalWallTicks), kComponents).dumpWidth(os, 14);
    if (savedPriority) {
        column(os, 16) << *savedPriority;
    } else {
        column(os, 16) << "N/A";
    }
    int basePriority = 0;
    if (vxworks_task_priority_get(tid, &basePriority) != 0) {
        basePriority = 0;
    }
    int rawPriority = 0;
    if (vxworks_task_priority_raw_get(tid, &rawPriority) != 0) {
        rawPriority = 0;
    }
    column(os, 15) << basePriority;
    column(os, 12) << rawPriority;
    return os;
}

void MLFQueue::PerfInfo(std::ostream& os, bool summaryOnly, bool clear)
{
    Hold hold(queueLock);
    for (const auto& [groupName, group] : task_groups_by_name) {
        group->PerfInfo(os, summaryOnly, clear);
    }
}

void MLFQueue::TaskGroup::PerfInfo(std::ostream& os, bool summaryOnly, bool clear)
{
    if (clear) {
        movedUpFrom.Reset();
        movedDownFrom.Reset();
    } else {
        os << "Task group '" << name << "' perf info:" << std::endl
           << "Indexes of queues from which we've been moved up:" << std::endl;
        movedUpFrom.Dump(os, !summaryOnly);
        os << "Indexes of queues from which we've been moved down:" << std::endl;
        movedDownFrom.Dump(os, !summaryOnly);
    }
    for (Task& task : tasks) {
        task.PerfInfo(os, summaryOnly, clear);
    }
}

void MLFQueue::Task::PerfInfo(std::ostream& os, bool summaryOnly, bool clear)
{
    if (clear) {
        onprocBetweenSchedules.Reset();
        return;
    }
    os << "Task '" << name << "' perf info:" << std::endl << "Onproc time between schedules:" << std::endl;
    onprocBetweenSchedules.Dump(os, !summaryOnly, kComponents);
}
