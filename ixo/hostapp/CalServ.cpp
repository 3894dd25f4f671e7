#include "ixo/hostapp/CalServ.h"

#include <algorithm>
#include <ctime>

#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/tickLib.h"

namespace {

Trace CalServVRBLFlow("calserv", "vrbl", "flow", false);

// The calendar is read every 5 to 30 minutes; shorter alarms are early or late.
constexpr unsigned long kAccurateSeconds = 600;

} // namespace

CalServ* CalServ::GetInstance()
{
    // Never destroyed: alarms may fall due while the process exits.
    static CalServ* instance = new CalServ;
    return instance;
}

std::vector<CalServ::ixoAlarm>::iterator CalServ::findAlarm(unsigned long source)
{
    return std::find_if(mAlarms.begin(), mAlarms.end(),
                        [source](const ixoAlarm& alarm) { return alarm.source == source; });
}

StatusCode CalServ::registerAlarm(unsigned long source, alarmType type, unsigned long duration)
{
    if (duration < kAccurateSeconds && CalServVRBLFlow.IsTracing()) {
        CalServVRBLFlow << "CAL::registerAlarm: duration of " << duration
                        << " is short. Calendar has accuracy of +/- 10 mins" << std::endl;
    }
    {
        std::lock_guard<std::mutex> guard(calLock);
        if (findAlarm(source) != mAlarms.end()) {
            return StatusCode::BadAlarm;
        }
        mAlarms.push_back({source, type, duration, vx::timeBaseGet() + duration * kNanosecondsPerSecond});
    }
    if (!Schedule(duration)) {
        (void)cancelAlarm(source); // it was added just above
        return StatusCode::InternalError;
    }
    return StatusCode::Success;
}

StatusCode CalServ::cancelAlarm(unsigned long source)
{
    std::lock_guard<std::mutex> guard(calLock);
    auto it = findAlarm(source);
    if (it == mAlarms.end()) {
        return StatusCode::BadAlarm;
    }
    mAlarms.erase(it);
    return StatusCode::Success;
}

StatusCode CalServ::queryAlarm(unsigned long source, long& remaining)
{
    std::lock_guard<std::mutex> guard(calLock);
    auto it = findAlarm(source);
    if (it == mAlarms.end()) {
        return StatusCode::BadAlarm;
    }
    const auto left = static_cast<INT64>(it->expiry) - static_cast<INT64>(vx::timeBaseGet());
    remaining = static_cast<long>(left / static_cast<INT64>(kNanosecondsPerSecond));
    return StatusCode::Success;
}

StatusCode CalServ::fallDueNow(unsigned long source)
{
    {
        std::lock_guard<std::mutex> guard(calLock);
        auto it = findAlarm(source);
        if (it == mAlarms.end()) {
            return StatusCode::BadAlarm;
        }
        it->expiry = vx::timeBaseGet();
    }
    return Schedule(0) ? StatusCode::Success : StatusCode::InternalError;
}

bool CalServ::isAlarmExpired(unsigned long source)
{
    std::lock_guard<std::mutex> guard(calLock);
    auto it = findAlarm(source);
    const UINT64 now = vx::timeBaseGet();
    if (it == mAlarms.end() || it->type == TRACKED || it->expiry > now) {
        return false;
    }
    if (it->type == REPEATING || it->type == REPEATING_SINGLE_BOOT) {
        it->expiry = now + it->duration * kNanosecondsPerSecond;
        (void)Schedule(it->duration); // unscheduled, it is found at the next calendar event
        return true;
    }
    mAlarms.erase(it);
    return true;
}

bool CalServ::Schedule(unsigned long duration)
{
    return EventManager::GetInstance()->NewDeferredEvent(CALENDAR_EVENT, nullptr, duration);
}

void CalServ::updateTime(unsigned long seconds, bool) { mClockSeconds = seconds; }

unsigned long CalServ::getTime() { return static_cast<unsigned long>(time(nullptr)); }

StatusCode CalServ::getTime(long& seconds)
{
    const time_t now = time(nullptr);
    seconds = now > 0 ? static_cast<long>(now) : 0;
    return seconds != 0 ? StatusCode::Success : StatusCode::InternalError;
}

unsigned long CalServ::getSecondsPerIncrement()
{
    constexpr unsigned long kEarlySeconds = 1200;
    return getTimeSecond() < kEarlySeconds ? 300 : 1800;
}
