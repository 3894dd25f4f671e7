// Marks the code that runs in interrupt context: interrupt handlers on the
// interrupt thread and watchdog-timer handlers on the timer thread; and the
// code that holds interrupts off with an ISR spinlock.
#pragma once

#include "platform/vx/ThreadSelf.h"

namespace vx::detail {

inline bool inInterruptContext() { return threadSelf().interruptDepth > 0; }

// A held ISR spinlock keeps interrupts off its holder, as on the board: no
// interrupt handler runs on the thread until it gives the lock.
inline bool interruptsHeldOff() { return threadSelf().isrSpinlocksHeld > 0; }
inline void isrSpinlockTaken() { ++threadSelf().isrSpinlocksHeld; }
inline void isrSpinlockGiven() { --threadSelf().isrSpinlocksHeld; }

// Device work left for the thread until it could take an interrupt
// (IntControl.h): due once it holds no ISR spinlock; intLib runs it.
inline bool interruptibleWorkDue()
{
    const ThreadSelf& self = threadSelf();
    return self.interruptibleWork != 0 && self.isrSpinlocksHeld == 0;
}
void interruptibleWorkRun();

// Puts the calling thread in interrupt context for its lifetime.
class IntContextScope {
public:
    IntContextScope() { ++threadSelf().interruptDepth; }
    ~IntContextScope() { --threadSelf().interruptDepth; }
    IntContextScope(const IntContextScope&) = delete;
    IntContextScope& operator=(const IntContextScope&) = delete;
};

} // namespace vx::detail
