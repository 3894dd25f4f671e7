#include "ixo/foundation/Stats.h"

#include <ostream>
#include <sstream>

#include "ixo/foundation/TimeDumper.h"

namespace {

constexpr UINT32 kRateDecimals = 2;

// ctime's text, with its own line end.
std::string calendarText(time_t when)
{
    char text[32] = {};
    return ctime_r(&when, text) != nullptr ? text : "\n";
}

} // namespace

void Stats::clear() { mClearTime = time(nullptr); }

void Stats::Print(std::ostream& os) const
{
    os << '\n'
       << "Current time: " << calendarText(time(nullptr)) << "Stats cleared @ " << calendarText(mClearTime) << '\n';
}

std::string Stats::Rate(UINT64 total) const
{
    const time_t now = time(nullptr);
    if (now == mClearTime) {
        return std::string();
    }
    // A clock set back before the clear gives a huge divisor, not a fault.
    const UINT64 seconds = static_cast<UINT64>(static_cast<INT64>(now - mClearTime));
    std::ostringstream text;
    SizeDumper(total / seconds).dump(text, kRateDecimals);
    text << "/s";
    return text.str();
}
