/*
 * Console commands that list tasks, change or suspend one, and dump memory. The commands build on
 * each other: the delayed listing ends in the plain one, and the change by name resolves the name
 * and then goes through the change by id. Everything is printed with the same platform routine,
 * and failures are reported as text for the person at the console.
 */
#include "kernel/board/bspTaskShow.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/base/shellRoutine.h"
#include "kernel/board/bspShell.h"
#include "platform/board/socHal.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr int kHexDumpWordsPerLine = 4;

// "----" with R (ready), S (suspended), P (pended) and D (delayed) in their
// places. The platform reports readiness and suspension of a task.
std::string stateText(const vx::TASK_DESC& task)
{
    std::string state = "----";
    // Compared for equality because ready is the value 0 in VxWorks, not a bit that can be masked.
    // A task that is only suspended therefore shows as "-S--".
    if (task.td_status == vx::WIND_READY) {
        state[0] = 'R';
    }
    if ((task.td_status & vx::WIND_SUSPEND) != 0) {
        state[1] = 'S';
    }
    return state;
}

// Reachable from the kernel console, as every global routine is on the board.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"bspTaskList", shellRoutine(bspTaskList), "i", "List tasks",
         "List the tasks whose priority number is at most the one given.", "%s <highest priority number>"},
        {"bspDelayTaskInfo", shellRoutine(bspDelayTaskInfo), "ii", "Pause, then list tasks",
         "Pause the shell for some ticks, then list the tasks.", "%s <ticks> <highest priority number>"},
        {"bspAdjustPriByTID", shellRoutine(bspAdjustPriByTID), "ii", "Change a task's priority",
         "Change the priority of the task with this id.", "%s <task id> <priority>"},
        {"bspTaskAdjust", shellRoutine(bspTaskAdjust), "si", "Change or suspend a task by name",
         "Change a named task's priority, or suspend it with -1.", "%s <name> <priority or -1>"},
        {"bspHexDump", shellRoutine(bspHexDump), "ii", "Dump memory words", "Dump memory as words, four to a line.",
         "%s <address> <bytes>"},
        {"prBar", shellRoutine(prBar), nullptr, "Print a separator", "Print a line of '=' characters.", "%s"},
    };
    shellCommandsAdd(kBspShellTopic, kBspShellTopicDescription, commands);
    return true;
}();

} // namespace

void bspTaskList(int highestPriority)
{
    // Held on the heap, which keeps a thousand ids off the calling task's stack. Tasks beyond that
    // number are not listed.
    std::vector<TASK_ID> ids(kBspTaskListMax);
    int count = vx::taskIdListGet(ids.data(), kBspTaskListMax);
    for (int i = 0; i < count; ++i) {
        vx::TASK_DESC task{};
        // A task may end between the listing and this query; it is then skipped. Smaller numbers
        // are more urgent in VxWorks, so a limit of 50 shows priorities 0 to 50.
        if (vx::taskInfoGet(ids[i], &task) != OK || task.td_priority > highestPriority) {
            continue;
        }
        vx::mvOsVxwPrintf("TID 0x%08x (%25s): @%3d %s [delay == %5d]\n", unsigned(task.td_id),
                          task.td_name != nullptr ? task.td_name : "", task.td_priority, stateText(task).c_str(), 0);
    }
}

void bspDelayTaskInfo(int ticks, int highestPriority)
{
    const char* self = vx::taskName(vx::taskIdSelf());
    vx::mvOsVxwPrintf("\t\t%s will pause %d Ticks...\n", self, ticks);
    // Blocks the calling task, so when run from the shell the prompt returns only after the
    // listing.
    vx::taskDelay(ticks);
    vx::mvOsVxwPrintf("\t\t%s proceeds...\n", self);
    bspTaskList(highestPriority);
}

void bspAdjustPriByTID(TASK_ID task, int priority)
{
    // VxWorks takes id 0 to mean the calling task, so without this check the shell would change
    // its own priority.
    if (task == 0) {
        return;
    }
    int old = 0;
    // Read before the change so that the message can show both values.
    vx::taskPriorityGet(task, &old);
    if (vx::taskPrioritySet(task, priority) != OK) {
        vx::mvOsVxwPrintf("\tPRI %3d --> %3d refused, errno 0x%x\n", old, priority, errno);
        return;
    }
    vx::mvOsVxwPrintf("\tPRI %3d --> %3d\n", old, priority);
}

int bspTaskAdjust(const char* name, int value)
{
    // The name is used for the lookup and in the messages, so null is replaced once here.
    name = name != nullptr ? name : "";
    TASK_ID task = vx::taskNameToId(name);
    if (task == TASK_ID_ERROR) {
        vx::mvOsVxwPrintf("Ooops...can't find task with name \"%s\"\n", name);
        return 0;
    }
    if (value >= 0) {
        vx::mvOsVxwPrintf("Changing PRI of Task 0x%08x (%s) to %3d\n", unsigned(task), name, value);
        bspAdjustPriByTID(task, value);
    } else if (value == -1) {
        vx::mvOsVxwPrintf("Suspending Task 0x%08x (%s)\n", unsigned(task), name);
        vx::taskSuspend(task);
    } else {
        vx::mvOsVxwPrintf("Unknown request for Task 0x%08x (%s)\n", unsigned(task), name);
    }
    return 0;
}

// Rounds up: 5 bytes give 2 words. The sum is done in 64 bits because adding 3 to the largest int
// would overflow.
INT64 bspHexDumpWords(int bytes) { return bytes > 0 ? (INT64{bytes} + 3) / 4 : 0; }

void bspHexDump(const void* address, int bytes)
{
    const UINT32* words = static_cast<const UINT32*>(address);
    const INT64 count = bspHexDumpWords(bytes);
    for (INT64 i = 0; i < count; ++i) {
        // The newline is printed before each line but the first, and the last line is closed after
        // the loop. For 20 bytes that makes five words on two lines, and for 0 bytes no output at
        // all. Lines start at the given address, without aligning it as tableDump does.
        if (i % kHexDumpWordsPerLine == 0) {
            vx::mvOsVxwPrintf("%s0x%08x:  ", i == 0 ? "" : "\n", unsigned(reinterpret_cast<uintptr_t>(words + i)));
        }
        vx::mvOsVxwPrintf(" 0x%08x", words[i]);
    }
    if (count > 0) {
        vx::mvOsVxwPrintf("\n");
    }
}

void prBar() { vx::mvOsVxwPrintf("%s\n", std::string(kPrBarWidth, '=').c_str()); }
