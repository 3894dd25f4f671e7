// Marks the code that runs in interrupt context: interrupt handlers on the
// interrupt thread and watchdog-timer handlers on the timer thread.
#pragma once

namespace vx::detail {

bool inInterruptContext();

// Puts the calling thread in interrupt context for its lifetime.
class IntContextScope {
public:
    IntContextScope();
    ~IntContextScope();
    IntContextScope(const IntContextScope&) = delete;
    IntContextScope& operator=(const IntContextScope&) = delete;
};

} // namespace vx::detail
