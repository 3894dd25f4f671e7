#include "ixo/zonetable/Zone0InfoTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ixo/foundation/IOTracker.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

class Zone0InfoTableTest : public databuffertest::PoolsFixture {
protected:
    void SetUp() override
    {
        IOTracker iot(IOTracker::WRITE);
        for (UINT32 entry = 0; entry < Zone0InfoTable::kNumEntries; ++entry) {
            ASSERT_EQ(table().EraseEntry(entry, iot).value, StatusCode::Success);
        }
    }
    static Zone0InfoTable& table() { return Zone0InfoTable::GetInstance(); }
    Zone0UserInfo* create(UINT32 index, UINT32 version, UINT32 length, const char* signature)
    {
        IOTracker iot(IOTracker::WRITE);
        return table().CreateEntry(index, version, length, signature, iot);
    }
};

TEST_F(Zone0InfoTableTest, AnUnusedEntryHasNoLengthAndAllOnesVersion)
{
    const Zone0UserInfo* entry = table().GetEntry(49);
    EXPECT_EQ(entry->length, 0u);
    EXPECT_EQ(entry->version, 0xFFFFFFFFu);
    EXPECT_EQ(entry->startOffset, 0u);
}

TEST_F(Zone0InfoTableTest, AreasFollowTheHighestInUseRoundedUpTo4KiB)
{
    Zone0UserInfo* first = create(4, 3, 1028096, "EventLog");
    EXPECT_EQ(first->startOffset, 4096u);
    EXPECT_EQ(first->length, 1028096u);
    EXPECT_EQ(first->version, 3u);
    EXPECT_EQ(memcmp(first->userSignature, "EventLog", 8), 0);
    EXPECT_EQ(first->zone, 0u);
    Zone0UserInfo* second = create(15, 1, 2049, "LUN-Info");
    EXPECT_EQ(second->startOffset, 4096u + 1028096u);
    EXPECT_EQ(second->length, 4096u);
    // A gap left by an erased area is not reused: the next one goes last.
    IOTracker iot(IOTracker::WRITE);
    ASSERT_EQ(table().EraseEntry(4, iot).value, StatusCode::Success);
    EXPECT_EQ(table().GetEntry(4)->length, 0u);
    Zone0UserInfo* third = create(9, 1, 4096, "CALENDAR");
    EXPECT_EQ(third->startOffset, 4096u + 1028096u + 4096u);
}

TEST_F(Zone0InfoTableTest, AnEntryInUseIsReturnedUnchanged)
{
    create(11, 2, 4096, "SM-Z0IT");
    Zone0UserInfo* again = create(11, 5, 65536, "changed!");
    EXPECT_EQ(again->version, 2u);
    EXPECT_EQ(again->length, 4096u);
    EXPECT_EQ(again->startOffset, 4096u);
    EXPECT_EQ(memcmp(again->userSignature, "SM-Z0IT", 7), 0);
}

TEST_F(Zone0InfoTableTest, LoadingAndUnloadingKeepTheEntries)
{
    create(12, 3, 1028096, "DiskLog ");
    EXPECT_EQ(static_cast<ManagerBase&>(table()).Initialize().value, StatusCode::Success);
    EXPECT_EQ(table().LoadDiskPack(true).value, StatusCode::Success);
    EXPECT_EQ(table().UnloadDiskPack().value, StatusCode::Success);
    EXPECT_EQ(static_cast<ManagerBase&>(table()).LoadDiskPack().value, StatusCode::Success);
    EXPECT_EQ(table().GetEntry(12)->length, 1028096u);
}

using Zone0InfoTableDeathTest = Zone0InfoTableTest;

TEST_F(Zone0InfoTableDeathTest, AnIndexOf50IsABrokenInvariant)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            table().GetEntry(50);
        },
        "Assertion failed: tableEntry");
}

} // namespace
