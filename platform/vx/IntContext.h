// Marks the code that runs in interrupt context: interrupt handlers on the
// interrupt thread and watchdog-timer handlers on the timer thread.
#pragma once

#include "platform/vx/ThreadSelf.h"

namespace vx::detail {

inline bool inInterruptContext() { return threadSelf().interruptDepth > 0; }

// Puts the calling thread in interrupt context for its lifetime.
class IntContextScope {
public:
    IntContextScope() { ++threadSelf().interruptDepth; }
    ~IntContextScope() { --threadSelf().interruptDepth; }
    IntContextScope(const IntContextScope&) = delete;
    IntContextScope& operator=(const IntContextScope&) = delete;
};

} // namespace vx::detail
