#include "platform/vx/consoleLib.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>
#ifdef ZELKO_SANITIZE
#include <sanitizer/common_interface_defs.h>
#endif

#include "platform/vx/ReadyTasks.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/ioSysInit.h"

namespace vx {
namespace {

constexpr int kOut = 0;
constexpr int kErr = 1;

struct Capture {
    std::mutex control;     // capture and release
    std::timed_mutex drain; // one forwarder at a time keeps the text in order
    bool active = false;
    int pipeRead[2] = {-1, -1};
    bool pipeOpen[2] = {false, false};
    int savedErr = -1;
    int stopFd = -1;
    std::thread thread;
    // Polled output: the C library's streams while it lasts, and theirs
    // before. The polled streams are made once and kept.
    bool polled = false;
    FILE* polledStream[2] = {nullptr, nullptr};
    FILE* hostStream[2] = {nullptr, nullptr};
};

// Long enough for the forwarder to pass on one chunk.
constexpr auto kDrainAtEndWait = std::chrono::seconds(2);

// Constant-initialised: the board connects it from its static objects.
std::atomic<ConsolePowerButton>& powerButton()
{
    static constinit std::atomic<ConsolePowerButton> press{nullptr};
    return press;
}

Capture& capture()
{
    static Capture* c = new Capture;
    return *c;
}

// The host's original standard output, kept open for the life of the
// program so that console writes never meet a reused descriptor.
int terminalFd()
{
    static const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    return fd;
}

void writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void terminalTransmit(void*, const char* data, size_t length) { writeAll(terminalFd(), data, length); }

// Set while the thread passes text on: what the console's own path prints
// then must not wait for the forwarding it is part of.
thread_local bool tForwarding = false;

// Console text is never dropped: when the standard descriptor fails, the
// text goes to the terminal.
void forward(int which, const char* data, size_t length)
{
    tForwarding = true;
    struct Done {
        ~Done() { tForwarding = false; }
    } done;
    int fd = ioGlobalStdGet(which == kOut ? STD_OUT : STD_ERR);
    while (length > 0) {
        ssize_t n = vx::write(fd, data, length);
        if (n <= 0) {
            writeAll(terminalFd(), data, length);
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void drainLocked(Capture& c)
{
    char buffer[4096];
    for (int which : {kOut, kErr}) {
        while (c.pipeOpen[which]) {
            ssize_t n = ::read(c.pipeRead[which], buffer, sizeof(buffer));
            if (n > 0) {
                forward(which, buffer, static_cast<size_t>(n));
            } else if (n == 0) {
                c.pipeOpen[which] = false; // nobody can write to it any more
            } else if (errno != EINTR) {
                break; // nothing more for now
            }
        }
    }
}

void forwarder(Capture* c)
{
    // Its forwarding waits on the console device, which makes the thread a
    // task; it stands for none of the board's, and its host waits (the
    // poll, the drain's lock) must never read as work on a core.
    detail::platformThreadNeverReady();
    for (;;) {
        pollfd fds[3] = {};
        {
            std::lock_guard<std::timed_mutex> lock(c->drain);
            for (int which : {kOut, kErr}) {
                fds[which] = pollfd{c->pipeOpen[which] ? c->pipeRead[which] : -1, POLLIN, 0};
            }
        }
        fds[2] = pollfd{c->stopFd, POLLIN, 0};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) {
            return;
        }
        std::lock_guard<std::timed_mutex> lock(c->drain);
        drainLocked(*c);
        if ((fds[2].revents & POLLIN) != 0 || (!c->pipeOpen[kOut] && !c->pipeOpen[kErr])) {
            return;
        }
    }
}

// A polled stream's write: what waits in the capture first, then this.
ssize_t polledWrite(void* cookie, const char* data, size_t length)
{
    const int which = int(reinterpret_cast<intptr_t>(cookie));
    if (tForwarding) {
        writeAll(which == kOut ? STDOUT_FILENO : STDERR_FILENO, data, length); // forwarded after this text
        return ssize_t(length);
    }
    Capture& c = capture();
    // Any task prints, and a task stopped while holding the drain would
    // silence the console: a stop waits until the text is out.
    detail::stopsDefer();
    {
        std::lock_guard<std::timed_mutex> lock(c.drain);
        drainLocked(c);
        forward(which, data, length);
    }
    if (detail::stopsAllowLater()) {
        // The caller still holds the stream's own lock, once, around this
        // write: stopped or ended with it, the task would hold up every
        // later line of the stream, the kernel's among them.
        FILE* stream = c.polledStream[which];
        funlockfile(stream);
        detail::stopDeferredNow();
        flockfile(stream);
    }
    return ssize_t(length);
}

FILE* polledStreamOpen(int which)
{
    cookie_io_functions_t functions{nullptr, polledWrite, nullptr, nullptr};
    FILE* stream = fopencookie(reinterpret_cast<void*>(intptr_t(which)), "w", functions);
    if (stream != nullptr) {
        setvbuf(stream, nullptr, _IONBF, 0); // one write per call: the text leaves at once
    }
    return stream;
}

// The C library's standard streams are variables that may be set.
void standardStreamsSet(FILE* out, FILE* err)
{
    stdout = out;
    stderr = err;
}

void reportSanitizerTo(int fd)
{
#ifdef ZELKO_SANITIZE
    // Sanitizer reports must reach the host even if the process dies at once.
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
#else
    (void)fd;
#endif
}

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool makePipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return true;
}

} // namespace

const SerialFarEnd* consoleTerminal()
{
    static const SerialFarEnd terminal{terminalTransmit, nullptr};
    return &terminal;
}

STATUS consoleInit()
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.control);
    if (c.active) {
        return OK;
    }
    ioSysInit();
    terminalFd();
    fflush(stdout);
    fflush(stderr);
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    c.stopFd = eventfd(0, EFD_CLOEXEC);
    c.savedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (c.stopFd < 0 || c.savedErr < 0 || !makePipe(out) || !makePipe(err) || ::dup2(out[1], STDOUT_FILENO) < 0 ||
        ::dup2(err[1], STDERR_FILENO) < 0) {
        int savedErrno = errno;
        ::dup2(terminalFd(), STDOUT_FILENO);
        if (c.savedErr >= 0) {
            ::dup2(c.savedErr, STDERR_FILENO);
        }
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &c.stopFd, &c.savedErr}) {
            closeFd(*fd);
        }
        errno = savedErrno;
        return ERROR;
    }
    closeFd(out[1]);
    closeFd(err[1]);
    {
        std::lock_guard<std::timed_mutex> drainLock(c.drain);
        c.pipeRead[kOut] = out[0];
        c.pipeRead[kErr] = err[0];
        c.pipeOpen[kOut] = c.pipeOpen[kErr] = true;
    }
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    reportSanitizerTo(c.savedErr);
    c.thread = std::thread(forwarder, &c);
    pthread_setname_np(c.thread.native_handle(), "tConsoleFwd");
    c.active = true;
    static std::once_flag atExit;
    std::call_once(atExit, [] { atexit(consoleFlush); });
    return OK;
}

void consoleFlush()
{
    fflush(stdout);
    fflush(stderr);
    Capture& c = capture();
    std::lock_guard<std::timed_mutex> lock(c.drain);
    drainLocked(c);
}

void consoleDrainAtEnd()
{
    Capture& c = capture();
    std::unique_lock<std::timed_mutex> lock(c.drain, kDrainAtEndWait);
    if (lock.owns_lock()) {
        drainLocked(c);
    }
}

void consolePolledOutput()
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.control);
    if (!c.active || c.polled) {
        return;
    }
    for (int which : {kOut, kErr}) {
        if (c.polledStream[which] == nullptr) {
            c.polledStream[which] = polledStreamOpen(which);
        }
    }
    if (c.polledStream[kOut] == nullptr || c.polledStream[kErr] == nullptr) {
        return; // the forwarder still passes everything on
    }
    fflush(stdout);
    fflush(stderr);
    c.hostStream[kOut] = stdout;
    c.hostStream[kErr] = stderr;
    standardStreamsSet(c.polledStream[kOut], c.polledStream[kErr]);
    c.polled = true; // what waits in the capture goes with the next write
}

void consolePowerButtonConnect(ConsolePowerButton press) { powerButton().store(press); }

void consolePowerButtonPress()
{
    ConsolePowerButton press = powerButton().load();
    if (press == nullptr) {
        fprintf(stderr, "console: no power button is connected\n");
        return;
    }
    press();
}

STATUS consoleRelease()
{
    Capture& c = capture();
    std::lock_guard<std::mutex> lock(c.control);
    if (!c.active) {
        return OK;
    }
    if (std::exchange(c.polled, false)) {
        standardStreamsSet(c.hostStream[kOut], c.hostStream[kErr]);
    }
    fflush(stdout);
    fflush(stderr);
    ::dup2(terminalFd(), STDOUT_FILENO);
    ::dup2(c.savedErr, STDERR_FILENO);
    reportSanitizerTo(STDERR_FILENO);
    eventfd_write(c.stopFd, 1);
    c.thread.join(); // it forwards what is left first
    {
        std::lock_guard<std::timed_mutex> drainLock(c.drain);
        for (int which : {kOut, kErr}) {
            closeFd(c.pipeRead[which]);
            c.pipeOpen[which] = false;
        }
    }
    closeFd(c.stopFd);
    closeFd(c.savedErr);
    c.active = false;
    return OK;
}

} // namespace vx
