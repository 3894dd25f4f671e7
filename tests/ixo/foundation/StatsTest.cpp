/*
 * Checks the text of a transfer rate and the printout of the current and clear times. Both tests
 * write the clear time straight into the object, so a chosen elapsed time or a fixed date replaces
 * waiting.
 */
#include "ixo/foundation/Stats.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

// The rate over `seconds` since the clear, retried when the calendar second
// turns during the call.
std::string rateOver(UINT64 total, time_t seconds)
{
    Stats stats;
    for (;;) {
        const time_t now = time(nullptr);
        stats.mClearTime = now - seconds;
        std::string rate = stats.Rate(total);
        if (time(nullptr) == now) {
            return rate;
        }
    }
}

TEST(Stats, RatesPerSecondSinceTheClear)
{
    struct Case {
        UINT64 total;
        time_t seconds;
        const char* rate;
    };
    // 3072 bytes over 2 seconds are 1536 a second, or 1.50KiB, while 1000 is below 1024 and stays
    // in bytes. With no second elapsed the text is empty.
    for (Case c : {Case{3072, 2, "1.50KiB/s"},
                   {1000, 1, "1000B/s"},
                   {5, 0, ""},
                   {0, 10, "0B/s"},
                   {3ull << 30, 3, "1.00GiB/s"}}) {
        EXPECT_EQ(rateOver(c.total, c.seconds), c.rate) << c.total << " over " << c.seconds;
    }
    EXPECT_EQ(rateOver(5, -1), "0B/s") << "a clock set back before the clear divides by a huge count";
}

TEST(Stats, PrintShowsThePresentAndTheClearTimes)
{
    Stats stats;
    const time_t before = time(nullptr);
    stats.clear();
    EXPECT_GE(stats.mClearTime, before);
    EXPECT_LE(stats.mClearTime, time(nullptr));

    stats.mClearTime = 86400 * 365;
    std::ostringstream os;
    stats.Print(os);
    char cleared[32] = {};
    // ctime_r ends its text with a newline, which is stripped below because the pattern supplies
    // its own.
    ctime_r(&stats.mClearTime, cleared);
    const std::string calendar = R"(\w{3} \w{3} [ \d]\d \d{2}:\d{2}:\d{2} \d{4}\n)";
    EXPECT_TRUE(std::regex_match(os.str(), std::regex("\nCurrent time: " + calendar + "Stats cleared @ " +
                                                      std::regex_replace(cleared, std::regex(R"(\s+$)"), "") + "\n\n")))
        << os.str();
}

} // namespace
