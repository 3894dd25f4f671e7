// The watchers of a model's output pins: who is told when a pin's level
// changes. Models tell them outside their own locks, so that a watcher may
// drive pins itself; the tellings are serialised so that every watcher
// hears a pin's changes in order.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace vx::detail {

class PinWatchers {
public:
    explicit PinWatchers(int pins) : mWatchers(pins), mSeen(pins, false) {}

    void add(int pin, std::function<void(bool level)> watcher);
    // Reads every pin's level with `levels` (which takes the model's lock
    // itself), and calls the watchers of those that changed since the last
    // telling.
    void tell(const std::function<std::vector<bool>()>& levels);
    // Takes `levels` as already told, without calling anyone (a model
    // attaching with its pins at their power-up levels).
    void settle(const std::vector<bool>& levels);

private:
    std::recursive_mutex mMutex;
    std::vector<std::vector<std::function<void(bool)>>> mWatchers;
    std::vector<bool> mSeen;
};

} // namespace vx::detail
