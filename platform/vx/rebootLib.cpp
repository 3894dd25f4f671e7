#include "platform/vx/rebootLib.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/vx/errnoLib.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

struct Reboot {
    std::mutex mutex;
    std::vector<RebootHook> hooks;
    std::atomic<BoardRestart> restart{nullptr};
    std::atomic<int> startType{-1};
};

Reboot& state()
{
    static Reboot* r = new Reboot;
    return *r;
}

} // namespace

STATUS rebootHookAdd(RebootHook hook)
{
    if (hook == nullptr) {
        errno = S_objLib_OBJ_INVALID_ARGUMENT;
        return ERROR;
    }
    std::lock_guard<std::mutex> lock(state().mutex);
    state().hooks.push_back(hook);
    return OK;
}

void reboot(int startType)
{
    std::vector<RebootHook> hooks;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        hooks = state().hooks;
    }
    for (RebootHook hook : hooks) {
        hook(startType);
    }
    state().startType.store(startType);
    BoardRestart restart = state().restart.load();
    if (restart != nullptr) {
        restart(startType);
    }
    printf("reboot: the board did not restart; task 0x%x stopped\n", taskIdSelf());
    fflush(stdout);
    for (;;) {
        taskSuspend(0);
    }
}

namespace detail {

void rebootBoardRestartSet(BoardRestart restart) { state().restart = restart; }

int rebootStartTypePending() { return state().startType.load(); }

} // namespace detail
} // namespace vx
