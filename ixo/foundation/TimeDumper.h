// A duration in microseconds as reports print it: days, hours, minutes,
// seconds, milliseconds and microseconds, at most a given number of
// non-zero components, the last one rounded ("1Secs:500ms", "2Secs").
// SizeDumper: a byte count in units of powers of 1024 ("1.50KiB").
// CurrentTimeDumper: the local date and time of its making.
#pragma once

#include <ctime>
#include <iosfwd>

#include "platform/vx/vxTypes.h"

class TimeDumper {
public:
    TimeDumper(UINT64 microseconds, UINT32 components);

    std::ostream& dump(std::ostream& os, UINT32 components) const;
    // The text of dump with its own components, left-aligned in the width.
    std::ostream& dumpWidth(std::ostream& os, UINT32 width) const;

    UINT64 mTime;
    UINT32 mDays;
    UINT32 mHours;
    UINT32 mMinutes;
    UINT32 mSeconds;
    UINT32 mMilliseconds;
    UINT32 mMicroseconds;
    UINT32 mComponents;
};

std::ostream& operator<<(std::ostream& os, const TimeDumper& time);

class SizeDumper {
public:
    explicit SizeDumper(UINT64 bytes);

    // Decimals are truncated, not rounded.
    std::ostream& dump(std::ostream& os, UINT32 decimals) const;

    UINT64 mSize;
    UINT32 mShift;
};

class CurrentTimeDumper {
public:
    CurrentTimeDumper() : mTime(time(nullptr)) {}

    time_t mTime;
};

std::ostream& operator<<(std::ostream& os, const CurrentTimeDumper& now);
