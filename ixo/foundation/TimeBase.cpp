#include "ixo/foundation/TimeBase.h"

#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

namespace {

using zelko::abi::FastTickCount;
using zelko::abi::GET_FREE_RUNNING_TICKER;
using zelko::abi::ONPROC_TIMER_DISABLE;
using zelko::abi::ONPROC_TIMER_ENABLE;
using zelko::abi::ONPROC_TIMER_GETTIME;
using zelko::abi::ONPROC_TIMER_RESET;

// A reader sees 0 or the frequency. Stored only when it changes: every
// thread reads the time base, and a store on each read would bounce the
// line between the cores.
QV_ATOMIC32 cachedFrequency = 0;
QV_ATOMIC32 cached_sysclk_rate = 0;

int resolveTask(int tid) { return tid != 0 ? tid : vx::taskIdSelf(); }

// One request of the register device's time accounting, on the descriptor
// the system manager keeps open.
bool onProcTimerRequest(FastTickCount& record)
{
    int fd = baseHooks().registerDevice();
    return vx::ioctl(fd, zelko::abi::IXO_REGISTER_FAST_TICKS, reinterpret_cast<_Vx_usr_arg_t>(&record)) != ERROR;
}

} // namespace

unsigned long long getTimebase()
{
    FastTickCount record{GET_FREE_RUNNING_TICKER, 0, 0, 0};
    int rc = zelko::abi::ixoSyscall(zelko::abi::kGetTimebaseScSlot, zelko::abi::ixoSyscallArg(&record));
    IXO_ASSERT_CMP("rc", rc, >=, "0", 0);
    if (qvAtomicGet32(&cachedFrequency) != record.fastTicksPerSecond) {
        qvAtomicSet32(&cachedFrequency, record.fastTicksPerSecond);
    }
    return record.fastTickCount;
}

unsigned long long timebase_us() { return qvAtomicGet32(&cachedFrequency) / kMicrosecondsPerSecond; }

UINT64 ticksToUs(UINT64 ticks)
{
    const UINT64 perMicrosecond = timebase_us();
    return perMicrosecond != 0 ? ticks / perMicrosecond : 0;
}

unsigned long long getTimeSecond()
{
    static const int rate = cached_sysclk_rate_get();
    return vx::tick64Get() / static_cast<unsigned long long>(static_cast<long long>(rate));
}

unsigned long long getOnProcTime(int tid)
{
    FastTickCount record{ONPROC_TIMER_GETTIME, static_cast<UINT32>(resolveTask(tid)), 0, 0};
    onProcTimerRequest(record);
    return record.fastTickCount;
}

void enableOnProcTime()
{
    FastTickCount record{ONPROC_TIMER_ENABLE, 0, 0, 0};
    // A failed request leaves a frequency read earlier in place.
    if (onProcTimerRequest(record)) {
        qvAtomicSet32(&cachedFrequency, record.fastTicksPerSecond);
    }
}

void disableOnProcTime()
{
    FastTickCount record{ONPROC_TIMER_DISABLE, 0, 0, 0};
    onProcTimerRequest(record);
}

void resetOnProcTime(int tid)
{
    FastTickCount record{ONPROC_TIMER_RESET, static_cast<UINT32>(resolveTask(tid)), 0, 0};
    onProcTimerRequest(record);
}

UINT32 tick_get_syscall()
{
    UINT32 ticks = 0;
    int rc = zelko::abi::ixoSyscall(zelko::abi::kTickGetScSlot, zelko::abi::ixoSyscallArg(&ticks));
    IXO_ASSERT_CMP("rc", rc, >=, "0", 0);
    return ticks;
}

int cached_sysclk_rate_get()
{
    if (qvAtomicGet32(&cached_sysclk_rate) == 0) {
        qvAtomicSet32(&cached_sysclk_rate, static_cast<unsigned long>(vx::sysClkRateGet()));
    }
    return static_cast<int>(qvAtomicGet32(&cached_sysclk_rate));
}
