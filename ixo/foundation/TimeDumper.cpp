#include "ixo/foundation/TimeDumper.h"

#include <iomanip>
#include <ostream>
#include <sstream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/TimeBase.h"

namespace {

constexpr UINT64 kMicrosPerMilli = 1000;
constexpr UINT64 kMicrosPerMinute = 60 * kMicrosecondsPerSecond;
constexpr UINT64 kMicrosPerHour = 60 * kMicrosPerMinute;
constexpr UINT64 kMicrosPerDay = 24 * kMicrosPerHour;

struct Component {
    UINT32 value;
    // The next smaller component, and the half of its range above which
    // the last component printed is rounded up.
    UINT32 next;
    UINT32 half;
    const char* label;
    const char* lastLabel; // when it is the last component printed
};

} // namespace

TimeDumper::TimeDumper(UINT64 microseconds, UINT32 components)
    : mTime(microseconds), mDays(static_cast<UINT32>(microseconds / kMicrosPerDay)),
      mHours(static_cast<UINT32>(microseconds % kMicrosPerDay / kMicrosPerHour)),
      mMinutes(static_cast<UINT32>(microseconds % kMicrosPerHour / kMicrosPerMinute)),
      mSeconds(static_cast<UINT32>(microseconds % kMicrosPerMinute / kMicrosecondsPerSecond)),
      mMilliseconds(static_cast<UINT32>(microseconds % kMicrosecondsPerSecond / kMicrosPerMilli)),
      mMicroseconds(static_cast<UINT32>(microseconds % kMicrosPerMilli)), mComponents(components)
{
}

std::ostream& TimeDumper::dump(std::ostream& os, UINT32 components) const
{
    FormatSaver saver(os);
    os << std::dec;
    const Component parts[] = {
        {mDays, mHours, 12, "Days", "Days"},
        {mHours, mMinutes, 30, "Hrs", "Hours"},
        {mMinutes, mSeconds, 30, "Mins", "Mins"},
        {mSeconds, mMilliseconds, 500, "Secs", "Secs"},
        {mMilliseconds, mMicroseconds, 500, "ms", "ms"},
    };
    bool written = false;
    UINT32 left = components;
    for (const Component& part : parts) {
        if (part.value == 0) {
            continue;
        }
        if (written) {
            os << ":";
        }
        const bool last = left <= 1;
        os << (last && part.next > part.half ? part.value + 1 : part.value) << (last ? part.lastLabel : part.label);
        written = true;
        if (--left == 0) {
            return os;
        }
    }
    if (mMicroseconds != 0 || !written) {
        if (written) {
            os << ":";
        }
        os << mMicroseconds << "us";
    }
    return os;
}

std::ostream& TimeDumper::dumpWidth(std::ostream& os, UINT32 width) const
{
    std::ostringstream text;
    dump(text, mComponents);
    os.width(width);
    os << std::left << text.str();
    return os;
}

std::ostream& operator<<(std::ostream& os, const TimeDumper& time) { return time.dump(os, time.mComponents); }

SizeDumper::SizeDumper(UINT64 bytes) : mSize(bytes), mShift(0)
{
    while ((mSize >> mShift) > 1023) {
        mShift += 10;
    }
}

std::ostream& SizeDumper::dump(std::ostream& os, UINT32 decimals) const
{
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "XiB"};
    FormatSaver saver(os);
    UINT64 factor = 1;
    for (UINT32 i = 0; i < decimals; ++i) {
        factor *= 10;
    }
    const UINT64 whole = mSize >> mShift;
    os << std::dec << whole;
    if (mShift != 0) {
        os << '.' << std::setfill('0') << std::setw(decimals) << (((mSize - (whole << mShift)) * factor) >> mShift);
    }
    return os << kUnits[mShift / 10];
}

std::ostream& operator<<(std::ostream& os, const CurrentTimeDumper& now)
{
    struct tm local;
    localtime_r(&now.mTime, &local);
    char text[128] = {};
    const size_t numChars = strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &local);
    if (numChars == 0) {
        reportBinaryAssertion(__FILE__, __LINE__, "operator<<", "numChars", numChars, "asserted to be ", "!=", "0", 0);
    }
    return os << text;
}
