#include "kernel/board/socRtc.h"

#include <mutex>

namespace {

struct Clock {
    std::mutex mutex;
    SocRtcTime time{};
};

Clock& rtcUnit()
{
    static Clock* c = new Clock;
    return *c;
}

} // namespace

int socRtcTimeSet(const SocRtcTime& time)
{
    std::lock_guard<std::mutex> lock(rtcUnit().mutex);
    rtcUnit().time = time;
    return 0;
}

SocRtcTime socRtcTimeLastSet()
{
    std::lock_guard<std::mutex> lock(rtcUnit().mutex);
    return rtcUnit().time;
}
