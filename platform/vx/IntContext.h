// Marks the code that runs in interrupt context: interrupt handlers on the
// interrupt thread and watchdog-timer handlers on the timer thread; and the
// code that holds interrupts off with an ISR spinlock.
#pragma once

#include "platform/vx/ThreadSelf.h"
#include "platform/vx/vxTypes.h"

namespace vx::detail {

inline bool inInterruptContext() { return threadSelf().interruptDepth > 0; }

// A held ISR spinlock keeps interrupts off its holder, as on the board: no
// interrupt handler runs on the thread until it gives the lock.
inline bool interruptsHeldOff() { return threadSelf().isrSpinlocksHeld > 0; }
inline void isrSpinlockTaken() { ++threadSelf().isrSpinlocksHeld; }
inline void isrSpinlockGiven() { --threadSelf().isrSpinlocksHeld; }

// Device work the thread gave while it held interrupts off (IntControl.h):
// due once it holds no ISR spinlock; intLib runs it.
inline bool deviceWorkDue()
{
    const ThreadSelf& self = threadSelf();
    return self.deviceWork != 0 && self.isrSpinlocksHeld == 0;
}
void deviceWorkRun();

// Called on entry by each of the platform's waits that may block, before
// it takes a lock of its own.
inline void deviceWorkBeforeWait(int timeout)
{
    if (timeout != NO_WAIT && deviceWorkDue()) {
        deviceWorkRun();
    }
}

// Puts the calling thread in interrupt context for its lifetime.
class IntContextScope {
public:
    IntContextScope() { ++threadSelf().interruptDepth; }
    ~IntContextScope() { --threadSelf().interruptDepth; }
    IntContextScope(const IntContextScope&) = delete;
    IntContextScope& operator=(const IntContextScope&) = delete;
};

} // namespace vx::detail
