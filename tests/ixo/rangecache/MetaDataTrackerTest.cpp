// What the metadata caches share that needs no disk: the covering 4 KiB
// units of a request and the dump commands' numbers.
#include "ixo/rangecache/MetaDataTracker.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(MetaDataTracker, ARequestIsCoveredByTheSmallestRunOfWholeUnits)
{
    struct Case {
        UINT64 sector;
        UINT64 count;
        UINT64 first;
        UINT64 units;
    };
    for (const Case& c : {Case{13, 1, 8, 8}, Case{16, 8, 16, 8}, Case{17, 8, 16, 16}, Case{7, 2, 0, 16},
                          Case{(1ull << 40) + 3, 5, 1ull << 40, 8}}) {
        const MetaDataTracker::AlignedRange aligned = MetaDataTracker::Align(c.sector, c.count);
        EXPECT_EQ(aligned.sector, c.first) << c.sector;
        EXPECT_EQ(aligned.count, c.units) << c.sector;
        EXPECT_EQ(aligned.Covers(c.sector, c.count), c.first == c.sector && c.units == c.count) << c.sector;
    }
}

TEST(MetaDataTracker, DumpNumbersTakeTheirBaseFromThePrefixAndRefuseAnythingElse)
{
    struct Case {
        const char* word;
        std::optional<UINT64> value;
    };
    for (const Case& c : {Case{"9", 9}, Case{"0x1F", 31}, Case{"017", 15}, Case{"0", 0},
                          Case{"18446744073709551615", ~0ull}, Case{"18446744073709551616", std::nullopt},
                          Case{"-1", std::nullopt}, Case{"+1", std::nullopt}, Case{"12abc", std::nullopt},
                          Case{"08", std::nullopt}, Case{"", std::nullopt}}) {
        UINT64 value = 77;
        EXPECT_EQ(MetaDataTracker::ParseNumber(c.word, value), c.value.has_value()) << c.word;
        EXPECT_EQ(value, c.value.value_or(77)) << c.word;
    }
    EXPECT_TRUE(MetaDataTracker::IsFromDisk("fromdisk"));
    EXPECT_TRUE(MetaDataTracker::IsFromDisk("fromdiskplease"));
    EXPECT_FALSE(MetaDataTracker::IsFromDisk("fromdis"));
}

} // namespace
