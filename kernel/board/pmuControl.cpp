#include "kernel/board/pmuControl.h"

#include <cstdio>

#include "kernel/board/pmuLink.h"
#include "kernel/board/pmuVariables.h"
#include "platform/vx/sysLib.h"

int PMU_RunningOnBattery = 0;

namespace {

struct Texts {
    const char* done;
    const char* unexpected;
    const char* failed;
};

// A command answered by one lower-case letter.
int acknowledged(char letter, char expected, const Texts& texts)
{
    char answer[kPmuReplySize];
    int result = pmuInfoRequest(letter, answer, sizeof(answer));
    if (result < 1) {
        printf(texts.failed, result);
        (void)pmuFlush();
        return -1;
    }
    if (answer[0] != expected) {
        printf(texts.unexpected, answer[0]);
        return -1;
    }
    printf("%s", texts.done);
    return 0;
}

// A command whose answer is not examined, logged on the console.
int logged(char letter)
{
    int saved = PMU_Log_Enable;
    PMU_Log_Enable = 1;
    int result = pmuInfoRequest(letter, nullptr, 0);
    PMU_Log_Enable = saved;
    return result > 0 ? 0 : -1;
}

} // namespace

int pmuCountsClear()
{
    return acknowledged('C', 'c',
                        {"PMU responded to Clear system counts command\n",
                         "PMU Response to Clear system counts command was not as expected ('%c')\n",
                         "Failed to write Clear system counts command to the PMU (%d)\n"});
}

int clearPmuCounts() { return pmuCountsClear(); }

int pmuShutdownNow()
{
    return acknowledged('S', 's',
                        {"PMU responded to Shutdown system command\n",
                         "PMU Response to Shutdown-Command was not as expected ('%c')\n",
                         "Failed to write Shutdown-Command to the PMU (%d)\n"});
}

int pmuCpuAwake()
{
    if ((vx::sysBootParams().flags & kBootFlagPmuQuiet) != 0) {
        return 0;
    }
    return logged('K');
}

int sendPmuCpuAwake() { return pmuCpuAwake(); }

int pmuShutdownAbort() { return logged('A'); }

int pmuSnooze() { return pmuInfoRequest('T', nullptr, 0) > 0 ? 0 : -1; }

int pmuSnoozeDelay(int n) { return n >= 1 ? pmuSet("L", n, 0, 0) : pmuGet("L", 0, 0); }

int pmuShutdownTimerRemaining()
{
    int left = pmuGet("s", 0, 0);
    return left == kPmuShutdownTimerNone ? -1 : left;
}

int pmuThermalAbort(int v)
{
    (void)pmuShutdownAbort(); // nothing pending is as good
    return v >= 0 ? pmuSet("o", v, 1, 1) : 0;
}

BOOL pmuRunningOnBattery() { return PMU_RunningOnBattery != 0 ? TRUE : FALSE; }
