#include "platform/board/pinWatchers.h"

namespace vx::detail {

void PinWatchers::add(int pin, std::function<void(bool level)> watcher)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (pin >= 0 && static_cast<size_t>(pin) < mWatchers.size() && watcher) {
        mWatchers[pin].push_back(std::move(watcher));
    }
}

void PinWatchers::tell(const std::function<std::vector<bool>()>& levels)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    std::vector<bool> now = levels();
    std::vector<int> changed;
    for (size_t pin = 0; pin < now.size() && pin < mSeen.size(); ++pin) {
        if (now[pin] != mSeen[pin]) {
            mSeen[pin] = now[pin];
            changed.push_back(static_cast<int>(pin));
        }
    }
    for (int pin : changed) {
        for (const auto& watcher : mWatchers[pin]) {
            watcher(now[pin]);
        }
    }
}

void PinWatchers::settle(const std::vector<bool>& levels)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    for (size_t pin = 0; pin < levels.size() && pin < mSeen.size(); ++pin) {
        mSeen[pin] = levels[pin];
    }
}

} // namespace vx::detail
