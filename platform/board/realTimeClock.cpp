#include "platform/board/realTimeClock.h"

#include <ctime>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/board/boardModels.h"
#include "platform/board/stateImage.h"
#include "platform/vx/platformConfig.h"

namespace vx {
namespace {

std::mutex& clockMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Seconds the clock's calendar is ahead of the host's; 0 for a clock never
// set (it then shows the host's UTC calendar).
INT64 offsetLoad()
{
    std::ifstream in(statePath(kRtcStateFile));
    long long offset = 0;
    if (!(in >> offset)) {
        return 0;
    }
    return offset;
}

void offsetStore(INT64 offset)
{
    if (!detail::stateFolderEnsure()) {
        return;
    }
    std::ofstream(statePath(kRtcStateFile), std::ios::trunc) << static_cast<long long>(offset) << "\n";
}

UINT32 bcd(int value) { return UINT32(((value / 10) << 4) | (value % 10)); }

int fromBcd(UINT32 field) { return int((field >> 4) * 10 + (field & 0xF)); }

int fieldAt(UINT32 word, unsigned shift, UINT32 mask) { return fromBcd((word >> shift) & mask); }

// The clock's calendar now, its fields as UTC fields of a time_t.
// The host's precise wall clock: time() answers from a coarse copy that
// may lag it by a tick, which put a clock set just after a second's turn
// one second ahead.
time_t hostSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

tm calendarNow()
{
    time_t clock = hostSeconds() + static_cast<time_t>(offsetLoad());
    tm fields{};
    gmtime_r(&clock, &fields);
    return fields;
}

void calendarSet(tm fields)
{
    fields.tm_isdst = 0;
    time_t clock = timegm(&fields);
    offsetStore(static_cast<INT64>(clock) - static_cast<INT64>(hostSeconds()));
}

UINT32 timeWord(const tm& t)
{
    return bcd(t.tm_sec) << kRtcSecondsShift | bcd(t.tm_min) << kRtcMinutesShift | bcd(t.tm_hour) << kRtcHoursShift |
           UINT32(t.tm_wday) << kRtcDayOfWeekShift;
}

UINT32 dateWord(const tm& t)
{
    int year = t.tm_year + 1900;
    return bcd(t.tm_mday) << kRtcDayShift | bcd(t.tm_mon + 1) << kRtcMonthShift | bcd(year % 100) << kRtcYearShift |
           bcd(year / 100) << kRtcCenturyShift;
}

UINT32 readRegister(void*, UINT32 offset, unsigned)
{
    std::lock_guard<std::mutex> lock(clockMutex());
    tm now = calendarNow();
    switch (offset) {
    case kSocRtcTime - kSocRtcBase:
        return timeWord(now);
    case kSocRtcDate - kSocRtcBase:
        return dateWord(now);
    default:
        return 0;
    }
}

// The day of week follows from the date; what is written there is not kept.
void writeRegister(void*, UINT32 offset, UINT32 value, unsigned)
{
    std::lock_guard<std::mutex> lock(clockMutex());
    tm fields = calendarNow();
    if (offset == kSocRtcTime - kSocRtcBase) {
        fields.tm_sec = fieldAt(value, kRtcSecondsShift, 0x7F);
        fields.tm_min = fieldAt(value, kRtcMinutesShift, 0x7F);
        fields.tm_hour = fieldAt(value, kRtcHoursShift, 0x3F);
    } else if (offset == kSocRtcDate - kSocRtcBase) {
        fields.tm_mday = fieldAt(value, kRtcDayShift, 0x3F);
        fields.tm_mon = fieldAt(value, kRtcMonthShift, 0x1F) - 1;
        fields.tm_year = fieldAt(value, kRtcCenturyShift, 0xFF) * 100 + fieldAt(value, kRtcYearShift, 0xFF) - 1900;
    } else {
        return;
    }
    calendarSet(fields);
}

} // namespace

namespace detail {
void realTimeClockAttach()
{
    regBusAttachBuiltin({"real-time clock", kSocRtcBase, kSocRtcSize, nullptr, readRegister, writeRegister});
}
} // namespace detail

} // namespace vx
