// The SoC's real-time clock: a battery-backed calendar clock that keeps
// running while the board is off. Two registers hold the time and the date
// as BCD fields; writing one sets those fields and the clock runs on from
// there. The clock is kept in the state folder's "rtc" file as its offset
// from the host's calendar, so it survives every kind of restart.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr UINT32 kSocRtcBase = 0xD0010300;
constexpr UINT32 kSocRtcSize = 0x20;
// Seconds (bits 0-6), minutes (8-14), hours 0-23 (16-21), day of week
// 0-6 with 0 Sunday (24-26).
constexpr UINT32 kSocRtcTime = kSocRtcBase + 0x00;
// Day of month (bits 0-5), month 1-12 (8-12), year within the century
// (16-23), century (24-31).
constexpr UINT32 kSocRtcDate = kSocRtcBase + 0x04;

constexpr unsigned kRtcSecondsShift = 0;
constexpr unsigned kRtcMinutesShift = 8;
constexpr unsigned kRtcHoursShift = 16;
constexpr unsigned kRtcDayOfWeekShift = 24;
constexpr unsigned kRtcDayShift = 0;
constexpr unsigned kRtcMonthShift = 8;
constexpr unsigned kRtcYearShift = 16;
constexpr unsigned kRtcCenturyShift = 24;

constexpr const char* kRtcStateFile = "rtc";

namespace detail {
void realTimeClockAttach();
} // namespace detail

} // namespace vx
