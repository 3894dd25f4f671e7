/*
 * Feeds samples to the three accumulators, for microseconds, sectors and plain values, and checks
 * both their counters and the text they print. Add updates the count, the total, the extremes and
 * one of 32 buckets; Dump turns these into a summary line and, on request, a chart.
 * PerfAccumulator also keeps mDelta, the amount added since PrintLastDelta was last called. Most
 * printed results are compared whole, so a change of a single space counts as a failure.
 */
#include "ixo/foundation/PerfAccumulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/foundation/DataAccumulator.h"
#include "ixo/foundation/LinearAccumulator.h"
#include "ixo/foundation/LockObject.h"
#include "tests/support/ThreadRunner.h"

namespace {

// The largest 32-bit sample, and also the minimum of an empty PerfAccumulator, so that a first
// sample of any size can replace it.
constexpr UINT32 kAllOnes = 0xFFFFFFFFu;

template <class Acc>
std::string dumpOf(const Acc& acc, bool chart)
{
    std::ostringstream os;
    // PerfAccumulator's Dump is given a third argument and the others are not. The choice is made
    // at compile time, so each type needs to accept only its own form of the call.
    if constexpr (std::is_same_v<Acc, PerfAccumulator>) {
        acc.Dump(os, chart, 2);
    } else {
        acc.Dump(os, chart);
    }
    return os.str();
}

PerfAccumulator perfOf(std::initializer_list<UINT32> samples)
{
    PerfAccumulator acc;
    for (UINT32 us : samples) {
        acc.Add(us);
    }
    return acc;
}

TEST(PerfAccumulator, PowerOfTwoBucketIsTheFloorOfTheLogarithm)
{
    struct Case {
        UINT32 value;
        UINT32 bucket;
    };
    // 0 has no logarithm and shares bucket 0 with 1. The other rows sit at the edges of buckets,
    // such as 255 in 7 and 256 in 8.
    for (Case c : {Case{0, 0},
                   {1, 0},
                   {2, 1},
                   {3, 1},
                   {4, 2},
                   {255, 7},
                   {256, 8},
                   {65535, 15},
                   {65536, 16},
                   {0xFFFFFF, 23},
                   {0x1000000, 24},
                   {0x80000000u, 31},
                   {kAllOnes, 31}}) {
        EXPECT_EQ(accumulator::powerOfTwoBucket(c.value), c.bucket) << c.value;
    }
    // Tries both neighbours of each power of two. Starting at bit 1 keeps the smallest value at 1,
    // since __builtin_clz is undefined for 0.
    for (UINT32 bit = 1; bit < 32; ++bit) {
        for (UINT32 v : {(1u << bit) - 1, 1u << bit, (1u << bit) + 1}) {
            EXPECT_EQ(accumulator::powerOfTwoBucket(v), 31u - static_cast<UINT32>(__builtin_clz(v))) << v;
        }
    }
}

TEST(PerfAccumulator, AddCountsEachSampleInItsBucketAndTheExtremes)
{
    PerfAccumulator acc = perfOf({0, 1, 2, 3, kAllOnes});
    EXPECT_EQ(acc.mSamples, 5u);
    // 0 + 1 + 2 + 3 is 6, and the largest sample on top takes the sum past 32 bits, so the total
    // has to be 64 bits wide.
    EXPECT_EQ(acc.mTotal, 6ull + kAllOnes);
    EXPECT_EQ(acc.mDelta, acc.mTotal);
    EXPECT_EQ(acc.mMin, 0u);
    EXPECT_EQ(acc.mMax, kAllOnes);
    EXPECT_EQ(acc.mBuckets[0], 2u);
    EXPECT_EQ(acc.mBuckets[1], 2u);
    EXPECT_EQ(acc.mBuckets[31], 1u);

    acc.Reset();
    EXPECT_EQ(acc.mSamples, 0u);
    EXPECT_EQ(acc.mTotal, 0u);
    EXPECT_EQ(acc.mDelta, 0u);
    EXPECT_EQ(acc.mMin, kAllOnes) << "empty again";
    EXPECT_EQ(acc.mMax, 0u);
    for (UINT32 count : acc.mBuckets) {
        EXPECT_EQ(count, 0u);
    }
}

TEST(PerfAccumulator, SummaryLines)
{
    struct Case {
        const char* name;
        std::function<std::string()> dump;
        std::string expected;
    };
    // A duration or size pads its first number and leaves the width pending
    // again, so the label after it is right-aligned in the same width.
    const std::vector<Case> cases = {
        {"empty durations", [] { return dumpOf(PerfAccumulator(), false); }, "(no samples)\n\n"},
        {"empty durations with the chart", [] { return dumpOf(PerfAccumulator(), true); }, "(no samples)\n\n"},
        {"empty sizes", [] { return dumpOf(DataAccumulator(), true); }, "(no samples)\n\n"},
        {"empty values", [] { return dumpOf(LinearAccumulator(1), true); }, "(no samples)\n\n"},
        {"microseconds",
         [] {
             return dumpOf(perfOf({5, 7}), false);
         },
         " Samples=       2 Total=        12us      Min=     5us   Av=     6us  Max=     7us     \n\n"},
        {"seconds",
         [] {
             // The total is exactly 4 seconds and the average 2, so their millisecond part is left
             // out; 1500000us prints as 1Secs:500ms.
             return dumpOf(perfOf({1500000, 2500000}), false);
         },
         " Samples=       2 Total=         4Secs      Min=     1Secs:500ms   Av=     2Secs  Max=     2Secs:500ms     "
         "\n\n"},
        {"sectors as bytes",
         [] {
             // A sector is 512 bytes: 1 + 3 = 4 sectors make 2.00KiB, the average of 2 makes
             // 1.00KiB and the maximum of 3 makes 1.50KiB. Below 1KiB the size is printed in
             // bytes.
             DataAccumulator acc;
             acc.Add(1);
             acc.Add(3);
             return dumpOf(acc, false);
         },
         " Samples=       2 Total=         2.00KiB      Min=   512B   Av=     1.00KiB  Max=     1.50KiB     \n\n"},
        {"plain values",
         [] {
             // The average is cut to a whole number: 9 / 2 prints as 4.
             LinearAccumulator acc(1);
             acc.Add(3);
             acc.Add(6);
             return dumpOf(acc, false);
         },
         " Samples=       2 Total=         9 Min=     3 Av=     4 Max=     6\n\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.dump(), c.expected) << c.name;
    }
}

TEST(PerfAccumulator, TheSummaryIsRightAlignedDecimalWhateverTheStreamWasLeftAs)
{
    std::ostringstream os;
    // Left like this, the stream would print 12 as c and pad with stars, so Dump has to set base,
    // alignment and fill itself.
    os << std::hex << std::left << std::setfill('*');
    perfOf({5, 7}).Dump(os, false, 2);
    EXPECT_EQ(os.str(), " Samples=       2 Total=        12us      Min=     5us   Av=     6us  Max=     7us     \n\n");
}

// One chart row: the level in 10 columns and a mark in each bucket listed.
std::string row(const char* level, std::initializer_list<int> marked)
{
    // One column for each of the 32 buckets.
    std::string marks(32, ' ');
    for (int bucket : marked) {
        marks[bucket] = '#';
    }
    return std::string(level) + "|" + marks + "\n";
}

const char* const kAxis = "          +--------------------------------\n"
                          "           |   |   |   |   |   |   |   |  \n";

TEST(PerfAccumulator, ChartsUnderEachSummary)
{
    // The samples fall in buckets 0, 1, 1, 4 and 16, as 70000 lies above 65536. The peak is 2, so
    // there are rows for 2 and 1, and bucket 1 is marked in both. The average is 70022 / 5 =
    // 14004us.
    const std::string perf = dumpOf(perfOf({1, 2, 3, 16, 70000}), true);
    EXPECT_EQ(perf, " Samples=       5 Total=        70ms:22us      Min=     1us   Av=    14ms:4us  Max=    70ms     \n"
                    "\n" +
                        row("         2", {1}) + row("         1", {0, 1, 4, 16}) + kAxis +
                        "          1us 16u 256u 4m 65ms 1s 16s 268s\n\n");

    DataAccumulator data;
    // 8 sectors are 4096 bytes, but the bucket follows the sector count: 8 is 2 to the power 3, so
    // the mark is in bucket 3.
    data.Add(8);
    EXPECT_EQ(dumpOf(data, true), " Samples=       1 Total=         4.00KiB      Min=     4.00KiB   Av=     4.00KiB  "
                                  "Max=     4.00KiB     \n\n" +
                                      row("         1", {3}) + kAxis +
                                      "           1  16  256  4K 65K  1M 16M 268M\n"
                                      "                       Sectors\n\n\n");

    // The bucket is the value divided by the scale: 0 and 3 land in 0, and 4 in 1. 200 / 4 = 50 is
    // past the end and counts in bucket 31.
    LinearAccumulator linear(4);
    for (UINT64 v : {0, 3, 4, 200}) {
        linear.Add(v);
    }
    EXPECT_EQ(dumpOf(linear, true), " Samples=       4 Total=       207 Min=     0 Av=    51 Max=   200\n\n" +
                                        row("         2", {0}) + row("         1", {0, 1, 31}) + kAxis +
                                        "           0   4   8  12  16  20  24  28  \n"
                                        "                 Scale factor = 4\n\n\n");
}

// The level column of each chart row, top to bottom.
std::vector<UINT32> chartLevels(UINT32 peak)
{
    // The fields are set directly, as if peak samples of 1us had been added; billions of real Add
    // calls would take too long.
    PerfAccumulator acc;
    acc.mSamples = peak;
    acc.mTotal = peak;
    acc.mMin = 1;
    acc.mMax = 1;
    acc.mBuckets[0] = peak;
    std::istringstream dump(dumpOf(acc, true));
    std::vector<UINT32> levels;
    std::string line;
    // Skips the summary line and the blank line after it.
    std::getline(dump, line);
    std::getline(dump, line);
    // A chart row has its bar at index 10. The axis has a plus sign there, so the loop ends before
    // the labels.
    while (std::getline(dump, line) && line.find('|') == 10) {
        levels.push_back(static_cast<UINT32>(std::stoul(line.substr(0, 10))));
    }
    return levels;
}

TEST(PerfAccumulator, ChartRowsHalveFromThePeakDownToOne)
{
    // Each level is half the one above, rounded down: 125, 62, 31, 15.
    EXPECT_EQ(chartLevels(1000), (std::vector<UINT32>{1000, 500, 250, 125, 62, 31, 15, 7, 3, 1}));
    EXPECT_EQ(chartLevels(1), std::vector<UINT32>{1});
    const std::vector<UINT32> tallest = chartLevels(kAllOnes);
    ASSERT_EQ(tallest.size(), 25u) << "never more than 25 rows";
    // The limit of 25 rows leaves 24 halvings, so this chart ends at 255 instead of 1.
    EXPECT_EQ(tallest.back(), kAllOnes >> 24);
}

TEST(PerfAccumulator, TotalAndLastDeltaColumns)
{
    PerfAccumulator acc;
    std::ostringstream empty;
    acc.PrintTotal(empty);
    acc.PrintLastDelta(empty);
    EXPECT_EQ(empty.str(), "(no samples)") << "an empty delta writes nothing";

    acc.Add(5);
    acc.Add(7);
    std::ostringstream os;
    acc.PrintTotal(os);
    os << "|";
    acc.PrintLastDelta(os);
    os << "|";
    acc.PrintLastDelta(os);
    os << "|";
    // The earlier 12us were already printed as a delta, so only the new 60000us show as 60ms,
    // while the total reads 60ms:12us. Each column is padded to 14 characters.
    acc.Add(60000);
    acc.PrintLastDelta(os);
    os << "|";
    acc.PrintTotal(os);
    EXPECT_EQ(os.str(), "12us          |12us          ||60ms          |60ms:12us     ")
        << "the delta is printed once, then only what was added since";
    EXPECT_TRUE(os.flags() & std::ios_base::left) << "the stream stays left-adjusted";
}

TEST(PerfAccumulator, AfterAnAssertionColumnsAreWrittenUnpadded)
{
    PerfAccumulator acc = perfOf({5, 7});
    LockObjectBase::bypass = true;
    std::ostringstream os;
    acc.PrintTotal(os);
    os << "|";
    acc.PrintLastDelta(os);
    // The flag is shared by the whole process, so it is put back before the checks; otherwise
    // later tests would print unpadded columns.
    LockObjectBase::bypass = false;
    EXPECT_EQ(os.str(), "12us |12us ");
    // The delta is used up in this mode too.
    EXPECT_EQ(acc.mDelta, 0u);
}

TEST(PerfAccumulator, ValuesBeyond32BitsLandInTheLastBucket)
{
    DataAccumulator data;
    // The low 32 bits of this value are 1, so a value cut to 32 bits would land in bucket 0 and
    // spoil the minimum and total.
    data.Add(0x100000001ull);
    EXPECT_EQ(data.mBuckets[31], 1u) << "not in bucket 0 by its low word";
    EXPECT_EQ(data.mMin, 0x100000001ull);
    EXPECT_EQ(data.mTotal, 0x100000001ull);

    LinearAccumulator linear(1);
    // With a scale of 1, bucket 31 holds 31 and everything above it, while 30 still has its own
    // bucket.
    linear.Add(0x100000000ull);
    linear.Add(31);
    linear.Add(30);
    EXPECT_EQ(linear.mBuckets[31], 2u);
    EXPECT_EQ(linear.mBuckets[30], 1u);
    EXPECT_EQ(linear.mBuckets[0], 0u);
    EXPECT_EQ(linear.mMax, 0x100000000ull);
}

TEST(PerfAccumulator, ConcurrentAddersMayLoseCountsButNeverTearTheTotal)
{
    // Every sample is the largest, so any total made of whole samples is a
    // multiple of it; a torn 64-bit word would not be.
    constexpr int kThreads = 4;
    constexpr UINT32 kPerThread = 20000;
    PerfAccumulator acc;
    {
        std::vector<std::unique_ptr<threadtest::Runner>> adders;
        for (int t = 0; t < kThreads; ++t) {
            adders.push_back(std::make_unique<threadtest::Runner>("tPerfAdder", 100, [&acc] {
                for (UINT32 i = 0; i < kPerThread; ++i) {
                    acc.Add(kAllOnes);
                }
            }));
        }
    }
    // One sample makes 0x00000000FFFFFFFF and two make 0x00000001FFFFFFFE. The high half of the
    // first with the low half of the second gives 0xFFFFFFFE, which is not a multiple.
    EXPECT_EQ(acc.mTotal % kAllOnes, 0u) << acc.mTotal;
    EXPECT_GE(acc.mTotal / kAllOnes, 1u);
    // Four threads add 20000 samples each, so 80000 is the ceiling. Adders may overwrite each
    // other's updates, so no exact count can be asked for, only at least one.
    EXPECT_LE(acc.mTotal / kAllOnes, kThreads * kPerThread);
    EXPECT_GE(acc.mSamples, 1u);
    EXPECT_LE(acc.mSamples, kThreads * kPerThread);
    EXPECT_EQ(acc.mMin, kAllOnes);
    EXPECT_EQ(acc.mMax, kAllOnes);
}

} // namespace
