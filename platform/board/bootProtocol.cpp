#include "platform/board/bootProtocol.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "platform/vx/consoleLib.h"

namespace vx {
namespace {

struct ExitHooks {
    std::mutex mutex;
    std::vector<BoardExitHook> hooks;
};

std::atomic<BoardExitFilter> gExitFilter{nullptr};

ExitHooks& exitHooks()
{
    static ExitHooks* h = new ExitHooks;
    return *h;
}

// A stream held by a stopped task must not keep the board from resetting.
void flushIfFree(FILE* stream)
{
    if (ftrylockfile(stream) == 0) {
        fflush_unlocked(stream);
        funlockfile(stream);
    }
}

[[noreturn]] void endWith(int status)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        _exit(status); // a hook, or a second cause, ends it at once
    }
    if (BoardExitFilter filter = gExitFilter.load()) {
        status = filter(status);
    }
    std::vector<BoardExitHook> hooks;
    {
        std::lock_guard<std::mutex> lock(exitHooks().mutex);
        hooks = exitHooks().hooks;
    }
    for (BoardExitHook hook : hooks) {
        hook(status);
    }
    flushIfFree(stdout);
    flushIfFree(stderr);
    // What the console capture holds would die with the board.
    consoleDrainAtEnd();
    // Other threads may outlive static destruction: end without it.
    _exit(status);
}

} // namespace

void boardReboot(int startType) { endWith(bootExitReboot(startType)); }
void boardReset() { endWith(kBootExitBoardReset); }
void boardPowerOff() { endWith(kBootExitPowerOff); }

void boardWatchdogReset()
{
    fprintf(stderr, "board: hardware watchdog expired\n");
    endWith(kBootExitWatchdog);
}

void boardExitFilterSet(BoardExitFilter filter) { gExitFilter.store(filter); }

STATUS boardExitHookAdd(BoardExitHook hook)
{
    if (hook == nullptr) {
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(exitHooks().mutex);
    exitHooks().hooks.push_back(hook);
    return OK;
}

} // namespace vx
