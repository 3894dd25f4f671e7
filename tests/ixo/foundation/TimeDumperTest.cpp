/*
 * Dumps durations, byte sizes and a date into string streams and compares the whole text. Streams
 * set to hex with a '*' fill show that the dumpers print decimal numbers regardless and leave the
 * caller's settings as they were.
 */
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>

#include "ixo/foundation/TimeDumper.h"

namespace {

struct DumpCase {
    UINT64 microseconds;
    UINT32 components;
    const char* text;
};

TEST(TimeDumper, PrintsTheLargestNonZeroComponentsAndRoundsTheLast)
{
    // 90061000000 us is one day, hour, minute and second, so two components stop at the hours.
    // With one component 1500000 stays at 1 second and 1501000 becomes 2: exactly half rounds
    // down. Hours are spelled "Hours" in the last permitted component and "Hrs" when another could
    // follow.
    const DumpCase cases[] = {
        {0, 2, "0us"},
        {1500000, 2, "1Secs:500ms"},
        {1500000, 1, "1Secs"},
        {1501000, 1, "2Secs"},
        {90061000000ull, 2, "1Days:1Hours"},
        {90061000000ull, 4, "1Days:1Hrs:1Mins:1Secs"},
        {3600000000ull, 2, "1Hrs"},
        {3600000000ull, 1, "1Hours"},
        {1234, 3, "1ms:234us"},
        {1501, 1, "2ms"},
    };
    for (const DumpCase& c : cases) {
        std::ostringstream out;
        // The count passed to dump() decides, not the constructor's 9.
        TimeDumper(c.microseconds, 9).dump(out, c.components);
        EXPECT_EQ(out.str(), c.text) << c.microseconds << " with " << c.components;
    }
}

TEST(TimeDumper, KeepsTheStreamsSettingsAndPadsOnlyThroughDumpWidth)
{
    std::ostringstream out;
    out << std::hex << std::setfill('*');
    out << TimeDumper(1500000, 2) << ' ' << 255;
    EXPECT_EQ(out.str(), "1Secs:500ms ff");

    std::ostringstream padded;
    // The width is a minimum: "1Secs" is padded on the right to 8 characters, while the 11
    // characters of "1Secs:500ms" are not cut to 4.
    TimeDumper(1500000, 1).dumpWidth(padded, 8);
    padded << '|';
    TimeDumper(1500000, 2).dumpWidth(padded, 4);
    padded << '|';
    EXPECT_EQ(padded.str(), "1Secs   |1Secs:500ms|");
}

} // namespace

namespace {

TEST(SizeDumper, PrintsPowersOf1024WithTruncatedDecimals)
{
    // 1048575 is one byte short of 1024 KiB; rounding would print 1024.00KiB, truncating gives
    // 1023.99KiB.
    const struct {
        UINT64 bytes;
        const char* text;
    } cases[] = {
        {0, "0B"},           {1023, "1023B"},         {1024, "1.00KiB"}, {1536, "1.50KiB"}, {1048575, "1023.99KiB"},
        {24576, "24.00KiB"}, {3ull << 30, "3.00GiB"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        out << std::hex << std::setfill('*');
        SizeDumper(c.bytes).dump(out, 2) << ' ' << 255;
        EXPECT_EQ(out.str(), std::string(c.text) + " ff") << c.bytes;
    }
}

} // namespace

namespace {

TEST(CurrentTimeDumper, WritesTheLocalDateAndTimeOfItsMaking)
{
    // Pins local time to UTC so the expected text does not depend on the machine's zone; tzset()
    // makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    CurrentTimeDumper now;
    EXPECT_LE(now.mTime - time(nullptr), 1);
    now.mTime = 1800000000; // 2027-01-15 08:00:00 UTC
    std::ostringstream out;
    out << now;
    EXPECT_EQ(out.str(), "Fri Jan 15 08:00:00 2027");
}

} // namespace
