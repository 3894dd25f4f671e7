#include "kernel/base/oxaPrintf.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/vx/intLib.h"
#include "platform/vx/logLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

namespace {

struct TaskLevel {
    SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
    char message[kOxaMessageSize] = {};
};

TaskLevel& taskLevel()
{
    static auto* t = new TaskLevel;
    return *t;
}

// Lines for the deferred log (from interrupt contexts, which never wait for
// a task, and the drivers' levelled lines) fill these one at a time. The
// log task formats a message when it
// prints it, so each buffer is reused only after more messages than the
// log queue holds: a message is never overwritten while it waits.
constexpr int kIntrBuffers = vx::kLogMaxMsgs + 4;
char intrMessg[kIntrBuffers][kOxaMessageSize];
int intrNext = 0;
std::atomic_flag intrBusy = ATOMIC_FLAG_INIT;

void formatLine(char* line, const char* format, va_list args)
{
    int stamp = mvGetCurrentTime(line, kOxaTimeStampSize);
    vsnprintf(line + stamp, kOxaMessageSize - static_cast<size_t>(stamp), format, args);
}

void queueDeferred(const char* prefix, bool stamped, const char* format, va_list args)
{
    while (intrBusy.test_and_set(std::memory_order_acquire)) {}
    char* line = intrMessg[intrNext];
    intrNext = (intrNext + 1) % kIntrBuffers;
    if (stamped) {
        formatLine(line, format, args);
    } else {
        vsnprintf(line, kOxaMessageSize, format, args);
    }
    vx::logMsg("%s%s", reinterpret_cast<_Vx_usr_arg_t>(prefix), reinterpret_cast<_Vx_usr_arg_t>(line));
    intrBusy.clear(std::memory_order_release);
}

void printAtInterruptLevel(const char* format, va_list args) { queueDeferred("OxaInterrupt: ", true, format, args); }

void printAtTaskLevel(const char* format, va_list args)
{
    TaskLevel& t = taskLevel();
    (void)vx::semTake(t.mutex, WAIT_FOREVER); // never deleted: a wait without limit cannot fail
    formatLine(t.message, format, args);
    const char* name = vx::taskName(vx::taskIdSelf());
    printf("[%s] %s", name != nullptr ? name : "", t.message);
    vx::semGive(t.mutex);
}

} // namespace

void OxaPrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (vx::intContext()) {
        printAtInterruptLevel(format, args);
    } else {
        printAtTaskLevel(format, args);
    }
    va_end(args);
}

void OxaDeferredLog(const char* format, va_list args) { queueDeferred("", false, format, args); }

int mvFormatTime(char* buffer, size_t size, UINT32 calendarTime)
{
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    time_t when = static_cast<time_t>(calendarTime);
    struct tm local {};
    localtime_r(&when, &local);
    size_t n = strftime(buffer, size, "%Y-%m-%d %H:%M:%S: ", &local);
    if (n == 0) {
        buffer[0] = '\0';
    }
    return static_cast<int>(n);
}

int mvGetCurrentTime(char* buffer, size_t size)
{
    return mvFormatTime(buffer, size, static_cast<UINT32>(time(nullptr)));
}
