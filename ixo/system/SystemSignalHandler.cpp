#include "ixo/system/SystemSignalHandler.h"

#include <cstdio>
#include <iterator>

#include "ixo/foundation/Assert.h"
#include "platform/vx/sigLib.h"

namespace {

// Indexed by signal number, 0 to 40; 48 and 63 are named apart.
constexpr const char* kSignalNames[] = {
    "UNKNOWN",   "SIGHUP",  "SIGINT",  "SIGQUIT", "SIGILL",  "SIGTRAP", "SIGABRT", "SIGEMT",  "SIGFPE",
    "SIGKILL",   "SIGBUS",  "SIGSEGV", "SIGFMT",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGCNCL", "SIGSTOP",
    "SIGTSTP",   "SIGCONT", "SIGCHLD", "SIGTTIN", "SIGTTOU", "SIGRES1", "SIGRES2", "SIGRES3", "SIGRES4",
    "SIGRES5",   "SIGRES6", "SIGRES7", "SIGUSR1", "SIGUSR2", "SIGPOLL", "SIGPROF", "SIGSYS",  "SIGURG",
    "SIGVTALRM", "SIGXCPU", "SIGXFSZ", "SIGEVTS", "SIGEVTD",
};

// The signals of a fault of the process's own code. The platform and the
// kernel, which share the Linux process, use the others themselves.
constexpr int kFaultSignals[] = {vx::VX_SIGSEGV, vx::VX_SIGBUS,  vx::VX_SIGILL,
                                 vx::VX_SIGFPE,  vx::VX_SIGABRT, vx::VX_SIGTRAP};

} // namespace

const char* SystemSignalName(int signal)
{
    if (signal > 0 && signal < static_cast<int>(std::size(kSignalNames))) {
        return kSignalNames[signal];
    }
    if (signal == vx::VX_SIGRTMIN) {
        return "SIGRTMIN";
    }
    if (signal == vx::VX_SIGRTMAX) {
        return "SIGRTMAX";
    }
    return "UNKNOWN";
}

void SystemSignalHandler(int signal)
{
    printf("Signal = %s\n", SystemSignalName(signal));
    signalDiags(signal);
}

void InstallSystemSignalHandler()
{
    for (int signal : kFaultSignals) {
        vx::signal(signal, SystemSignalHandler);
    }
}
