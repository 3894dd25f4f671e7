// Reads the board's time base. The process takes it from the platform's
// clock; the kernel's time-base system call is not there yet.
#include "ixo/foundation/TimeBase.h"

#include <atomic>

#include "platform/vx/tickLib.h"

namespace {

// Plain stores of the same value by whichever thread reads first.
std::atomic<unsigned> cachedFrequency{0};

} // namespace

unsigned long long getTimebase()
{
    cachedFrequency.store(vx::kTimeBaseFrequency, std::memory_order_relaxed);
    return vx::timeBaseGet();
}

unsigned long long timebase_us()
{
    return cachedFrequency.load(std::memory_order_relaxed) / 1000000u;
}
