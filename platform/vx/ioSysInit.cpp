#include "platform/vx/ioSysInit.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <utility>

#include "platform/vx/dosFsLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/procfsLib.h"
#include "platform/vx/romfsLib.h"
#include "platform/vx/ttyLib.h"

namespace vx {
namespace {

void openConsole()
{
    ttyLinesCreate();
    int console = open("/tyCo/0", O_RDWR);
    for (int stdFd : {STD_IN, STD_OUT, STD_ERR}) {
        ioGlobalStdSet(stdFd, console);
    }
}

} // namespace

void ioSysInit()
{
    static std::atomic<bool> done{false};
    static std::recursive_mutex running;
    static bool started = false;
    if (done) {
        return;
    }
    // The steps use the I/O system themselves: the thread that runs them
    // passes through, every other waits until they are complete.
    std::lock_guard<std::recursive_mutex> lock(running);
    if (std::exchange(started, true)) {
        return;
    }
    openConsole();
    logInit(-1, kLogMaxMsgs);
    bd0Mount();
    romfsMount();
    procfsMount();
    done = true;
}

} // namespace vx
