#include "tools/zelko/BootLoader.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/board/bootProtocol.h"
#include "platform/vx/kernelBoot.h"
#include "tools/zelko/BootLineCheck.h"

namespace zelko::launcher {
namespace {

constexpr int kUnexpectedEnd = 1;
// The kernel's own status for options it does not take.
constexpr int kKernelUsage = 2;

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Passes on a chunk of the launcher's input; false at its end.
bool relayChunk(int console)
{
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, buffer, sizeof(buffer))) < 0 && errno == EINTR) {}
    return n > 0 && writeAll(console, buffer, size_t(n));
}

// Passes on what was typed before the power came on; false at the input's end.
bool relayWaiting(int console)
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, 0) == 1 && (input.revents & (POLLIN | POLLHUP)) != 0) {
        if (!relayChunk(console)) {
            return false;
        }
    }
    return true;
}

} // namespace

BootLoader::BootLoader(const StateFolder& state, std::string romfsDir) : mState(state), mRomfsDir(std::move(romfsDir))
{
}

pid_t BootLoader::Start(const std::string& image, const std::vector<std::string>& bootArgs, int console)
{
    std::vector<std::string> args = {image, "--state", mState.Dir(), "--romfs", mRomfsDir};
    args.insert(args.end(), bootArgs.begin(), bootArgs.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // The kernel goes with the launcher: the power switch is gone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(kUnexpectedEnd);
    }
    dup2(console, STDIN_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
}

// The lines wait in the console line until a kernel reads them, so those a
// kernel leaves unread at a restart go to the next one. The end of input
// reaches the shell once it has read the last line.
void BootLoader::ConsoleRelay(int console)
{
    while (relayChunk(console)) {}
    ::close(console);
}

int BootLoader::Run()
{
    int line[2];
    // A stream socket, not a pipe: the kernel looks at a line before it takes
    // it, and takes the board's own lines before its shell runs.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
        fprintf(stderr, "zelko: no console line: %s\n", strerror(errno));
        return kUnexpectedEnd;
    }
    if (relayWaiting(line[1])) {
        std::thread(&BootLoader::ConsoleRelay, line[1]).detach();
    } else {
        ::close(line[1]);
    }
    std::vector<std::string> bootArgs = {"--power-cycled"};
    for (;;) {
        for (const std::string& problem : bootLineProblems(mState.Dir() + "/" + vx::kBootLineFile)) {
            fprintf(stderr, "zelko: %s\n", problem.c_str());
        }
        std::optional<std::string> image = mState.KernelImage();
        if (!image) {
            return kUnexpectedEnd;
        }
        fprintf(stderr, "zelko: booting %s\n", image->c_str());
        pid_t kernel = Start(*image, bootArgs, line[0]);
        if (kernel < 0) {
            fprintf(stderr, "zelko: cannot start the kernel: %s\n", strerror(errno));
            return kUnexpectedEnd;
        }
        int status = 0;
        while (waitpid(kernel, &status, 0) < 0 && errno == EINTR) {}
        if (WIFSIGNALED(status)) {
            fprintf(stderr, "zelko: the kernel ended on signal %d; stopping\n", WTERMSIG(status));
            return kUnexpectedEnd;
        }
        int code = WEXITSTATUS(status);
        if (vx::bootExitIsReboot(code)) {
            bootArgs = {"--start-type", std::to_string(vx::bootExitStartType(code))};
            fprintf(stderr, "zelko: reboot, start type %d\n", vx::bootExitStartType(code));
        } else if (code == vx::kBootExitBoardReset || code == vx::kBootExitWatchdog) {
            bootArgs = {"--power-cycled"};
            fprintf(stderr, "zelko: %s\n", code == vx::kBootExitBoardReset ? "board reset" : "watchdog reset");
        } else if (code == vx::kBootExitPowerOff) {
            fprintf(stderr, "zelko: power off\n");
            return 0;
        } else {
            fprintf(stderr, "zelko: the kernel ended with status %d; stopping\n", code);
            return code == kKernelUsage ? kKernelUsage : kUnexpectedEnd;
        }
    }
}

} // namespace zelko::launcher
