// The driver of the SoC's real-time clock, which keeps the calendar across
// power cycles: the time and the date as BCD fields of two registers.
#pragma once

#include "platform/vx/vxTypes.h"

// The clock's fields in the order the unit takes them.
struct SocRtcTime {
    UINT32 seconds;
    UINT32 minutes;
    UINT32 hours;
    UINT32 dayOfWeek; // 0 = Sunday
    UINT32 dayOfMonth;
    UINT32 month;   // 1-12
    UINT32 century; // year / 100
    UINT32 year;    // year % 100
};

// Programs the clock; 0.
int socRtcTimeSet(const SocRtcTime& time);
// Reads the clock, its time and date from the same second; 0.
int socRtcTimeGet(SocRtcTime* time);
