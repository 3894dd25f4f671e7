// Waiting in tests for something another thread does: polls a condition
// with a generous limit, so a busy host slows a test down instead of
// failing it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testwait {

// Generous: a thread or task that has not finished by then is stuck, even
// on a host loaded many times over.
constexpr std::chrono::minutes kFinishLimit{2};

// True once `condition` holds; false if it still does not after `limit`.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testwait
