// Signals with the operating system's numbers, handled per program: the
// kernel and each process install their own handlers. A signal sent to a
// task runs the handler of that task's program, on that task. A processor
// fault (bad address, bus error, arithmetic or illegal instruction) goes to
// the handler of the program whose task faulted, on that task (on a stack
// of its own, so that a stack overflow is reported too); with no handler
// it goes to the kernel's fatal-error policy. The host's signal numbers are
// never used.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr int VX_SIGHUP = 1;
constexpr int VX_SIGINT = 2;
constexpr int VX_SIGQUIT = 3;
constexpr int VX_SIGILL = 4;
constexpr int VX_SIGTRAP = 5;
constexpr int VX_SIGABRT = 6;
constexpr int VX_SIGEMT = 7;
constexpr int VX_SIGFPE = 8;
constexpr int VX_SIGKILL = 9;
constexpr int VX_SIGBUS = 10;
constexpr int VX_SIGSEGV = 11;
constexpr int VX_SIGFMT = 12;
constexpr int VX_SIGPIPE = 13;
constexpr int VX_SIGALRM = 14;
constexpr int VX_SIGTERM = 15;
constexpr int VX_SIGCNCL = 16;
constexpr int VX_SIGSTOP = 17;
constexpr int VX_SIGTSTP = 18;
constexpr int VX_SIGCONT = 19;
constexpr int VX_SIGCHLD = 20;
constexpr int VX_SIGTTIN = 21;
constexpr int VX_SIGTTOU = 22;
constexpr int VX_SIGUSR1 = 30;
constexpr int VX_SIGUSR2 = 31;
constexpr int VX_SIGPOLL = 32;
constexpr int VX_SIGPROF = 33;
constexpr int VX_SIGSYS = 34;
constexpr int VX_SIGURG = 35;
constexpr int VX_SIGVTALRM = 36;
constexpr int VX_SIGXCPU = 37;
constexpr int VX_SIGXFSZ = 38;
constexpr int VX_SIGEVTS = 39;
constexpr int VX_SIGEVTD = 40;
constexpr int VX_SIGRTMIN = 48;
constexpr int VX_SIGRTMAX = 63;
// Valid signal numbers are 1 to VX_NSIG - 1.
constexpr int VX_NSIG = 64;

// How a signal came about (SigInfo::code).
constexpr int VX_SI_FAULT = 0; // a processor fault of the receiving task
constexpr int VX_SI_USER = 1;  // kill or raise
constexpr int VX_SI_QUEUE = 2; // sigqueue
constexpr int VX_SI_TIMER = 3; // a timer expired

union sigval {
    int sival_int;
    void* sival_ptr;
};

struct SigInfo {
    int signo;
    int code;
    void* addr;   // the faulting address of a fault
    sigval value; // the value sent with sigqueue or by a timer
};

using SigHandler = void (*)(int sig);
using SigInfoHandler = void (*)(int sig, SigInfo* info, void* context);

inline const SigHandler VX_SIG_DFL = nullptr;
inline const SigHandler VX_SIG_IGN = reinterpret_cast<SigHandler>(1);
inline const SigHandler VX_SIG_ERR = reinterpret_cast<SigHandler>(-1);

// Flags of SigAction.
constexpr int VX_SA_SIGINFO = 0x1;   // infoHandler is the handler
constexpr int VX_SA_RESETHAND = 0x2; // back to the default once delivered

struct SigAction {
    SigHandler handler;         // VX_SIG_DFL, VX_SIG_IGN or a function
    SigInfoHandler infoHandler; // with VX_SA_SIGINFO
    int flags;
};

// The caller's program's action for `sig`. A handler that returns from a
// fault resumes the faulting instruction. VX_SIGKILL and VX_SIGSTOP cannot
// be caught or ignored.
STATUS sigaction(int sig, const SigAction* act, SigAction* oldAct);
SigHandler signal(int sig, SigHandler handler);
// Sends `sig` to a task (0 checks that the task exists). The handler runs
// on that task, in that task's program.
STATUS kill(TASK_ID tid, int sig);
STATUS sigqueue(TASK_ID tid, int sig, sigval value);
// Handles `sig` on the caller before returning.
STATUS raise(int sig);

namespace detail {

// A signal that no handler takes and whose default is to end the receiver:
// every fault, and the terminating signals.
struct FatalSignalInfo {
    int rtpId;      // the program of the task, 0 for the kernel
    TASK_ID taskId; // 0 when the thread is no task
    const char* taskName;
    int signo;
    int code;
    void* addr;    // faulting address
    void* context; // the host's machine context, for a register dump
};
// The kernel's fatal-error policy. It runs on the receiving task, inside a
// signal handler; for a fault it must stop or end the task, or repair the
// cause, before it returns. The default prints the fault and aborts the
// Linux process. Null restores the default.
using FatalSignalHook = void (*)(const FatalSignalInfo* info);
void fatalSignalHookSet(FatalSignalHook hook);

// Queues `sig` for `tid` as sigqueue does, with the given code.
STATUS signalSend(TASK_ID tid, int sig, int code, sigval value);

// The ended program's handlers are dropped: every signal is back to its
// default.
void signalProgramEnded(int rtpId);

} // namespace detail

} // namespace vx
