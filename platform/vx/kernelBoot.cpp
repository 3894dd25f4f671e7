#include "platform/vx/kernelBoot.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "platform/vx/consoleLib.h"
#include "platform/vx/platformConfig.h"
#include "platform/vx/rebootLib.h"
#include "platform/vx/shellLib.h"
#include "platform/vx/sysLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace vx {
namespace {

constexpr int kRootPriority = 0;
// The board's root stack is small; host start-up code (stdio, C++) is not.
constexpr size_t kRootStackSize = 1024 * 1024;
constexpr int kUsageStatus = 2;

// The current boot's entries, read by the root task for as long as it runs.
KernelEntryPoints& bootEntries()
{
    static KernelEntryPoints* e = new KernelEntryPoints{};
    return *e;
}

void run(void (*step)())
{
    if (step != nullptr) {
        step();
    }
}

// The boot loader's step: the launcher's boot line into RAM. Without one the
// RAM boot line stays empty and the OS falls back on non-volatile memory.
void bootLoaderLineLoad(char* line)
{
    std::string path = statePath(kBootLineFile);
    bool cut = false;
    if (bootLineFileRead(path.c_str(), line, &cut) <= 0) {
        line[0] = '\0';
        return;
    }
    if (cut) {
        fprintf(stderr, "boot loader: boot line in %s longer than %zu characters, cut\n", path.c_str(), BOOT_LINE_SIZE);
    }
}

void usrBootLineInit(const KernelEntryPoints& e)
{
    if (sysBootLine()[0] == '\0' && e.sysNvRamGet != nullptr) {
        e.sysNvRamGet(sysBootLine(), static_cast<int>(BOOT_LINE_SIZE), 0);
    }
}

// The system clock comes up here; its first connection is where the board
// support finishes the hardware set-up that needs the kernel running, and
// then the board starts the clock's timer.
void usrClockInit(const KernelEntryPoints& e)
{
    run(e.sysHwInit2);
    run(e.sysClkEnable);
}

void usrScInit(const KernelEntryPoints& e)
{
    if (e.qvRegisterSysCalls != nullptr) {
        e.qvRegisterSysCalls(0);
    }
}

constexpr size_t kCpuStackSize = 16384;
// A started CPU reaches its entry routine within moments; the limit only
// keeps a board that never starts one from holding the boot.
constexpr auto kCpuStartLimit = std::chrono::seconds(10);

// The started CPUs' arrivals at the OS's entry routine, in this boot.
struct CpuArrivals {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned count = 0;
};

CpuArrivals& cpuArrivals()
{
    static auto* a = new CpuArrivals;
    return *a;
}

// The OS's entry routine of a started CPU. Tasks run on every core of the
// host already, so the CPU has only to report that it is up.
void secondaryCpuEntry()
{
    CpuArrivals& a = cpuArrivals();
    std::lock_guard<std::mutex> lock(a.mutex);
    ++a.count;
    a.changed.notify_all();
}

// Starts the other CPUs and waits until they are up, as the OS does before
// its later components may count on them.
void usrSmpInit(const KernelEntryPoints& e)
{
    if (e.sysCpuEnable == nullptr) {
        return;
    }
    alignas(16) static char stacks[kBoardCores][kCpuStackSize];
    CpuArrivals& a = cpuArrivals();
    {
        std::lock_guard<std::mutex> lock(a.mutex);
        a.count = 0;
    }
    unsigned started = 0;
    for (unsigned cpu = 1; cpu < vxCpuConfiguredGet(); ++cpu) {
        if (e.sysCpuEnable(cpu, secondaryCpuEntry, stacks[cpu] + kCpuStackSize) == OK) {
            ++started;
        }
    }
    std::unique_lock<std::mutex> lock(a.mutex);
    if (!a.changed.wait_for(lock, kCpuStartLimit, [&] { return a.count >= started; })) {
        fprintf(stderr, "usrSmpInit: %u of %u started CPUs came up\n", a.count, started);
    }
}

// The end of the current boot's usrRoot, which the console shell waits for:
// it reads only once start-up has registered every command.
struct RootEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
};

RootEnd& rootEnd()
{
    static auto* r = new RootEnd;
    return *r;
}

void rootEnded()
{
    RootEnd& r = rootEnd();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ended = true;
    r.changed.notify_all();
}

void rootEndWait()
{
    RootEnd& r = rootEnd();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.changed.wait(lock, [&] { return r.ended; });
}

// Until the shell reads the console, the board's lines at the head of its
// input act at once, and an end of input with no line waiting is the end of
// the console's input at once: a unit whose start-up never ends (held over
// temperature) still takes its board's controls and has its power button
// pressed.
class ConsoleBeforeShell {
public:
    explicit ConsoleBeforeShell(int fd) : mFd(fd), mStop(eventfd(0, EFD_CLOEXEC))
    {
        if (mStop >= 0) {
            mThread = std::thread([this] { mEnded = watch(); });
        }
    }
    ~ConsoleBeforeShell()
    {
        Stop();
        if (mStop >= 0) {
            ::close(mStop);
        }
    }
    ConsoleBeforeShell(const ConsoleBeforeShell&) = delete;
    ConsoleBeforeShell& operator=(const ConsoleBeforeShell&) = delete;

    // Ends the watch; true when it found the end of input and handled it.
    bool Stop()
    {
        if (mThread.joinable()) {
            eventfd_write(mStop, 1);
            mThread.join();
        }
        return mEnded;
    }

private:
    // The rest of a line comes soon after its start.
    static constexpr int kRestOfLineWaitMs = 20;

    bool watch()
    {
        for (;;) {
            switch (shellBoardLinesRun(mFd)) {
            case ConsoleHead::Ended:
                shellInputEnd();
                return true;
            case ConsoleHead::ShellLine:
                return false; // it waits for the shell, and the end of input after it
            case ConsoleHead::Partial:
                if (!await(-1, kRestOfLineWaitMs)) {
                    return false;
                }
                break;
            case ConsoleHead::Empty:
                if (!await(mFd, -1)) {
                    return false;
                }
                break;
            case ConsoleHead::Unseen:
                return watchEnd();
            }
        }
    }

    // Waits for input on `fd` (none: -1) for at most `timeoutMs` (-1: no
    // limit); false once the watch is stopped.
    bool await(int fd, int timeoutMs)
    {
        pollfd fds[2] = {{mStop, POLLIN, 0}, {fd, POLLIN, 0}};
        while (poll(fds, 2, timeoutMs) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return fds[0].revents == 0;
    }

    // Input that cannot be looked into before it is read: only its end is
    // seen early.
    bool watchEnd()
    {
        for (;;) {
            pollfd fds[2] = {{mFd, POLLIN, 0}, {mStop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (fds[1].revents != 0) {
                return false;
            }
            int waiting = 0;
            bool hungUp = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
            if (!hungUp || ::ioctl(mFd, FIONREAD, &waiting) != 0 || waiting > 0) {
                return false; // lines wait for the shell, which ends the input after them
            }
            shellInputEnd();
            return true;
        }
    }

    int mFd;
    int mStop;
    bool mEnded = false;
    std::thread mThread;
};

int usrRoot(_Vx_usr_arg_t entries)
{
    const KernelEntryPoints& e = *reinterpret_cast<const KernelEntryPoints*>(entries);
    usrBootLineInit(e);
    usrClockInit(e);
    run(e.edrStubInit);
    run(e.oxProcfsInit);
    run(e.drDrvLaunch);
    run(e.usrExtraIoInit);
    usrScInit(e);
    usrSmpInit(e);
    run(e.usrBootlineNetIfInit);
    run(e.usrShellCmdInit);
    run(e.initGroupUsrRoot);
    run(e.usrAppInit);
    run(e.initGroupUsrAppInit);
    run(e.usrRtpAppInit);
    run(e.usrUsbTgtInit);
    run(e.usrUsbPlxTcdInit);
    run(e.usrUsbTgtMscInit);
    rootEnded();
    return 0;
}

TASK_ID usrKernelInit(const KernelEntryPoints& e)
{
    return taskSpawn("tRootTask", kRootPriority, VX_FP_TASK, kRootStackSize, reinterpret_cast<FUNCPTR>(usrRoot),
                     reinterpret_cast<_Vx_usr_arg_t>(&e));
}

TASK_ID usrInit(const KernelEntryPoints& e)
{
    run(e.sysHwInit0);
    run(e.sysHwInit);
    run(e.initGroupUsrInit);
    return usrKernelInit(e);
}

bool parseStartType(const char* text, int* startType)
{
    char* end = nullptr;
    long value = strtol(text, &end, 0);
    if (*text == '\0' || *end != '\0' || value < 0 || value > 0xFF) {
        return false;
    }
    *startType = static_cast<int>(value);
    return true;
}

STATUS optionError(const char* program, const char* format, const char* option)
{
    fprintf(stderr, "%s: ", program);
    fprintf(stderr, format, option);
    fputc('\n', stderr);
    return ERROR;
}

// A unit whose board time must cover long periods quickly (a test's) names
// its clock factor in the environment.
void clockScaleFromEnvironment(const char* program)
{
    const char* text = getenv(kClockScaleVariable);
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    double scale = strtod(text, &end);
    if (end == text || *end != '\0' || !(scale > 0)) {
        fprintf(stderr, "%s: %s=%s is not a positive factor; the clock runs at host speed\n", program,
                kClockScaleVariable, text);
        return;
    }
    clockScaleSet(scale);
}

} // namespace

STATUS kernelOptionsParse(int argc, char** argv, int* startType)
{
    const char* program = argc > 0 ? argv[0] : "vxWorks";
    PlatformConfig config = platformConfig();
    config.powerCycled = false;
    const char* startTypeText = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--power-cycled") {
            config.powerCycled = true;
            continue;
        }
        if (option != "--state" && option != "--romfs" && option != "--start-type") {
            return optionError(program, "unknown option %s", argv[i]);
        }
        if (i + 1 == argc) {
            return optionError(program, "option %s needs a value", argv[i]);
        }
        const char* value = argv[++i];
        if (option == "--state") {
            config.stateDir = value;
        } else if (option == "--romfs") {
            config.romfsDir = value;
        } else {
            startTypeText = value;
        }
    }
    int type = config.powerCycled ? BOOT_CLEAR : BOOT_NORMAL;
    if (startTypeText != nullptr && !parseStartType(startTypeText, &type)) {
        return optionError(program, "bad start type %s", startTypeText);
    }
    platformConfigSet(config);
    *startType = type;
    return OK;
}

TASK_ID kernelStart(const KernelEntryPoints& entries, int startType)
{
    KernelEntryPoints& e = bootEntries();
    e = entries;
    detail::sysBootBegin(startType);
    detail::rebootBoardRestartSet(e.sysToMonitor);
    bootLoaderLineLoad(sysBootLine());
    return usrInit(e);
}

int kernelBoot(int argc, char** argv, const KernelEntryPoints& entries)
{
    int startType = BOOT_NORMAL;
    if (kernelOptionsParse(argc, argv, &startType) != OK) {
        return kUsageStatus;
    }
    clockScaleFromEnvironment(argc > 0 ? argv[0] : "vxWorks");
    // Everything any task prints goes through the console device from here on.
    consoleInit();
    // The board's conditions typed before the power came on hold from the start.
    (void)shellBoardLinesRun(STDIN_FILENO);
    if (kernelStart(entries, startType) == TASK_ID_ERROR) {
        fprintf(stderr, "%s: the root task could not be started\n", argc > 0 ? argv[0] : "vxWorks");
        abort();
    }
    // A root task that never ends (a unit held over temperature) leaves
    // the console without a shell, as on the board.
    ConsoleBeforeShell beforeShell(STDIN_FILENO);
    rootEndWait();
    if (!beforeShell.Stop()) {
        shellConsoleStart();
    }
    for (;;) {
        pause();
    }
}

} // namespace vx
