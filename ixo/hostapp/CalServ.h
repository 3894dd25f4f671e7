// The calendar service: alarms that components register by a four-letter
// source id and that fall due after long intervals. When one falls due the
// service posts a calendar event (kind 11, word 0) on the event bus, and
// each owner's handler asks whether its own alarm has expired, which
// consumes it. Here the alarms run on board time for this boot only.
// TODO(hostapp): the wall clock and the saved alarm list.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class CalServ {
public:
    enum alarmType : UINT32 {
        ONE_SHOT = 0,
        REPEATING = 1,
        TRACKED = 2,
        ONE_SHOT_SINGLE_BOOT = 3,
        REPEATING_SINGLE_BOOT = 4,
    };

    static CalServ* GetInstance();
    CalServ(const CalServ&) = delete;
    CalServ& operator=(const CalServ&) = delete;

    StatusCode Initialize() { return StatusCode::Success; }
    StatusCode LoadDiskPack() { return StatusCode::Success; }

    // BadAlarm when the source has an alarm already.
    StatusCode registerAlarm(unsigned long source, alarmType type, unsigned long duration);
    // BadAlarm when no alarm of the source remains.
    StatusCode cancelAlarm(unsigned long source);
    // Success with the seconds left (negative once due) when the source
    // has an alarm; BadAlarm, remaining untouched, when it has none.
    StatusCode queryAlarm(unsigned long source, long& remaining);
    // Makes the source's alarm due now and posts the calendar event, as
    // when the calendar reaches its expiry; BadAlarm when it has none.
    StatusCode fallDueNow(unsigned long source);
    // True once the source's alarm is due; a one-shot alarm is then
    // deleted, a repeating one starts its next period.
    bool isAlarmExpired(unsigned long source);
    // Stores the time read from the real-time clock, in seconds.
    // TODO(hostapp): the wall clock; the alarms run on board time.
    void updateTime(unsigned long seconds, bool);
    unsigned long GetLastClockUpdate() const { return mClockSeconds.load(); }
    // The real-time clock's seconds.
    static unsigned long getTime();
    // The same; InternalError with 0 when the clock cannot be read.
    static StatusCode getTime(long& seconds);
    // How often the calendar reads the clock: 300 s for its first 1200 s
    // of board time, 1800 s afterwards.
    static unsigned long getSecondsPerIncrement();

private:
    struct ixoAlarm {
        unsigned long source;
        alarmType type;
        unsigned long duration; // seconds of one period
        UINT64 expiry;          // board time, nanoseconds
    };

    CalServ() = default;

    // Under calLock.
    std::vector<ixoAlarm>::iterator findAlarm(unsigned long source);

    // Posts the calendar event once the alarm falls due.
    [[nodiscard]] static bool Schedule(unsigned long duration);

    std::mutex calLock;
    std::vector<ixoAlarm> mAlarms;
    std::atomic<unsigned long> mClockSeconds{0};
};
