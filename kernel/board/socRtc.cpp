#include "kernel/board/socRtc.h"

#include "platform/board/realTimeClock.h"
#include "platform/board/regBus.h"

namespace {

constexpr UINT32 kBcdFieldMask = 0xFF;
constexpr int kConsistentReadTries = 3;

UINT32 bcd(UINT32 value) { return ((value / 10) << 4) | (value % 10); }

UINT32 field(UINT32 word, unsigned shift)
{
    UINT32 bits = (word >> shift) & kBcdFieldMask;
    return (bits >> 4) * 10 + (bits & 0xF);
}

} // namespace

int socRtcTimeSet(const SocRtcTime& time)
{
    vx::write32(vx::kSocRtcDate, bcd(time.dayOfMonth) << vx::kRtcDayShift | bcd(time.month) << vx::kRtcMonthShift |
                                     bcd(time.year) << vx::kRtcYearShift | bcd(time.century) << vx::kRtcCenturyShift);
    vx::write32(vx::kSocRtcTime, bcd(time.seconds) << vx::kRtcSecondsShift | bcd(time.minutes) << vx::kRtcMinutesShift |
                                     bcd(time.hours) << vx::kRtcHoursShift | time.dayOfWeek << vx::kRtcDayOfWeekShift);
    return 0;
}

int socRtcTimeGet(SocRtcTime* time)
{
    // A date read on both sides of the time read shows that no midnight
    // passed between them.
    UINT32 date = vx::read32(vx::kSocRtcDate);
    UINT32 clock = vx::read32(vx::kSocRtcTime);
    for (int i = 0; i < kConsistentReadTries; ++i) {
        UINT32 again = vx::read32(vx::kSocRtcDate);
        if (again == date) {
            break;
        }
        date = again;
        clock = vx::read32(vx::kSocRtcTime);
    }
    *time = SocRtcTime{field(clock, vx::kRtcSecondsShift), field(clock, vx::kRtcMinutesShift),
                       field(clock, vx::kRtcHoursShift),   (clock >> vx::kRtcDayOfWeekShift) & 0x7,
                       field(date, vx::kRtcDayShift),      field(date, vx::kRtcMonthShift),
                       field(date, vx::kRtcCenturyShift),  field(date, vx::kRtcYearShift)};
    return 0;
}
