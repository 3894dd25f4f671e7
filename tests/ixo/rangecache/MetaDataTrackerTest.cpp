// What the metadata caches share that needs no disk: the covering 4 KiB
// units of a request, the dump commands' numbers, and the metadata flag a
// fill gives its caller's transaction.
#include "ixo/rangecache/MetaDataTracker.h"

#include <gtest/gtest.h>

#include <optional>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

// Fills from nothing, noting whether the fill's reader saw the metadata flag.
class FlagNotingTracker : public MetaDataTracker {
public:
    FlagNotingTracker() : MetaDataTracker("lFlagNotingLock", 64, 4096) {}

    StatusCode ReadRangeNotPresent(unsigned long, CacheRangeObject& cro, IOTracker& io, bool) override
    {
        return FillRange(cro, io, false, [&](DataWindow&) {
            mReaderSawMeta = io.isMeta();
            return StatusCode::Success;
        });
    }
    StatusCode WriteBackRange(unsigned long, UINT64, unsigned long, CacheTrackerObject&, IOTracker&) override
    {
        return StatusCode::Success;
    }

    bool mReaderSawMeta = false;
};

class MetaDataTrackerFill : public databuffertest::PoolsFixture {};

TEST_F(MetaDataTrackerFill, TheReadRunsAsMetadataAndTheCallersFlagIsLeftAsItWas)
{
    for (const bool callerMeta : {false, true}) {
        databuffertest::onProcessThread([&] {
            FlagNotingTracker tracker;
            IOTracker io(IOTracker::READ);
            if (callerMeta) {
                io.mFlags |= IOTracker::kMeta;
            }
            CacheTrackerObject* cto = nullptr;
            ASSERT_EQ(tracker.LockAndFill(1, 0, 8, cto, io).value, StatusCode::Success);
            tracker.UnlockRange(cto, false);
            EXPECT_TRUE(tracker.mReaderSawMeta);
            EXPECT_EQ(io.isMeta(), callerMeta);
        });
    }
}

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
    for (const Case& c :
         {Case{"9", 9}, Case{"0x1F", 31}, Case{"017", 15}, Case{"0", 0}, Case{"18446744073709551615", ~0ull},
          Case{"18446744073709551616", std::nullopt}, Case{"-1", std::nullopt}, Case{"+1", std::nullopt},
          Case{"12abc", std::nullopt}, Case{"08", std::nullopt}, Case{"", std::nullopt}}) {
        UINT64 value = 77;
        EXPECT_EQ(MetaDataTracker::ParseNumber(c.word, value), c.value.has_value()) << c.word;
        EXPECT_EQ(value, c.value.value_or(77)) << c.word;
    }
    EXPECT_TRUE(MetaDataTracker::IsFromDisk("fromdisk"));
    EXPECT_TRUE(MetaDataTracker::IsFromDisk("fromdiskplease"));
    EXPECT_FALSE(MetaDataTracker::IsFromDisk("fromdis"));
}

} // namespace
