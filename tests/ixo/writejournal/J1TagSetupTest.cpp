// The set-up entry: a write goes to its LUN's bulk or trans list by its
// length, and a trans write near the latest bulk write of its LUN is
// counted.
#include <gtest/gtest.h>

#include "tests/ixo/writejournal/J1SetupFixture.h"

namespace {

using J1SetupEntry = J1SetupTest;

TEST_F(J1SetupEntry, AWriteOfMoreThan64SectorsIsBulkAndTheRestTrans)
{
    struct Case {
        UINT32 length;
        bool bulk;
    };
    for (const Case& c : {Case{64, false}, Case{65, true}, Case{1, false}}) {
        SCOPED_TRACE(c.length);
        startAfresh();
        const UINT32 samples = tags->mSetupTagPerfAccumulator.mSamples;
        WJTAG* tag = tags->SetupTag(journalled(2, 1000, c.length));
        ASSERT_NE(tag, nullptr);
        const _wjtagheader& kind = c.bulk ? *list(2).pBulkTagHeader : *list(2).pTransTagHeader;
        EXPECT_EQ(kind.tagFirst, tag);
        EXPECT_EQ(kind.tagNextProcess, tag);
        EXPECT_EQ(list(2).GetNumBulkTags(), c.bulk ? 1u : 0u);
        EXPECT_EQ(list(2).GetNumTransTags(), c.bulk ? 0u : 1u);
        EXPECT_EQ(tags->mSetupTagPerfAccumulator.mSamples, samples + 1);
    }
}

TEST_F(J1SetupEntry, ATransWriteWithin4608SectorsOfTheLatestBulkWriteOfItsLunCountsAsCloseToIt)
{
    struct Case {
        const char* what;
        UINT32 lun;
        UINT64 lba;
        bool close;
    };
    // The latest bulk write: [100000, 101000) on LUN 0; the trans writes are 8 sectors.
    const Case cases[] = {
        {"4608 past its end", 0, 105608, true},         {"4609 past its end", 0, 105609, false},
        {"ending 4608 before it", 0, 95384, true},      {"ending 4609 before it", 0, 95383, false},
        {"inside it on another LUN", 1, 100500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startAfresh();
        ASSERT_NE(tags->SetupTag(journalled(0, 100000, 1000)), nullptr);
        const UINT64 before = tags->stats.transTagsCloseToLatestBulk;
        ASSERT_NE(tags->SetupTag(journalled(c.lun, c.lba, 8)), nullptr);
        EXPECT_EQ(tags->stats.transTagsCloseToLatestBulk - before, c.close ? 1u : 0u);
    }
}

TEST_F(J1SetupEntry, BeforeAnyBulkWriteNoTransWriteIsClose)
{
    tags->lastBulkValid = 0; // as constructed
    tags->lastBulkLun = 0;
    tags->lastBulkLba = 0;
    tags->lastBulkLength = 0;
    const UINT64 before = tags->stats.transTagsCloseToLatestBulk;
    ASSERT_NE(tags->SetupTag(journalled(0, 0, 8)), nullptr);
    EXPECT_EQ(tags->stats.transTagsCloseToLatestBulk, before);
}

} // namespace
