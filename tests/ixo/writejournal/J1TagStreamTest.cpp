// The tag-stream partition: the pool of 4096 records with its two reserved
// ones, freeing by record address, and the header's mapping at pack load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>

#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/nvram.h"
#include "tests/ixo/writejournal/J1TagFixture.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadRunner.h"

namespace {

using J1TagPool = J1TagTest;
using J1TagPartitionLoad = J1TagTest;

// An allocation on a thread of its own, which may wait for a free record.
class Allocation {
public:
    // The runner starts a thread whose body writes mTag and mDone, so both must be initialised
    // before mRunner is constructed. Members are built in the order declared, which is why mRunner
    // is declared last.
    Allocation(J1Tag* tags, bool useReserved)
        : mRunner("tJ1Take", kTestThreadPriority, [this, tags, useReserved] {
              // The tag is stored before the atomic flag is set, so a thread that sees done()
              // return true can read the plain mTag without a race.
              mTag = tags->AllocateTagMaybeUseReserved(useReserved);
              mDone = true;
          })
    {
    }

    bool done() const { return mDone.load(); }
    bool finishes() const
    {
        return testwait::eventually([this] { return done(); });
    }
    // Read it only after done() or finishes() has returned true; before that the taking thread may
    // still be writing the pointer.
    WJTAG* tag() const { return mTag; }
    // Until `count` takers wait for a free record.
    static bool waiting(J1Tag* tags, UINT32 count)
    {
        return testwait::eventually([&] { return tags->tagWaiters() == count; });
    }

private:
    std::atomic<bool> mDone{false};
    WJTAG* mTag = nullptr;
    threadtest::Runner mRunner;
};

TEST_F(J1TagPool, RecordsAreTakenLowestFirstWithTheirReplayTagCleared)
{
    // A made-up pointer that is never dereferenced. It stands in the record so that the nullptr
    // seen later can only come from the allocation clearing it.
    record(0)->replayTag = reinterpret_cast<J1ReplayTag*>(0x1234);
    record(0)->lba = 77; // the rest is left for set-up to fill
    WJTAG* first = tags->AllocateTagMaybeUseReserved(false);
    WJTAG* second = tags->AllocateTagMaybeUseReserved(false);
    ASSERT_EQ(first, record(0));
    EXPECT_EQ(second, record(1));
    // The records start 560 bytes into the partition and are 64 bytes long, so record 1 lies at
    // byte 624.
    EXPECT_EQ(reinterpret_cast<UINT8*>(second) - reinterpret_cast<UINT8*>(header()), 560 + 64);
    EXPECT_EQ(first->replayTag, nullptr);
    EXPECT_EQ(first->lba, 77u);
    EXPECT_EQ(header()->allocBitmap[0], 0x3u);
    EXPECT_EQ(tags->numTagsAllocated(), 2u);
}

TEST_F(J1TagPool, OrdinaryTakesStopTwoShortOfTheReservedOnes)
{
    // 4094 records are taken, the most that ordinary takes may reach, so the ordinary taker
    // started next has to wait although two records are free.
    allocateUpTo(J1TagPoolSize - J1TagReserve);
    Allocation ordinary(tags, false);
    // The reserved records serve a reserved take while an ordinary one waits.
    EXPECT_NE(tags->AllocateTagMaybeUseReserved(true), nullptr);
    EXPECT_NE(tags->AllocateTagMaybeUseReserved(true), nullptr);
    EXPECT_EQ(header()->highWatermark, J1TagPoolSize);
    for (UINT32 word : header()->allocBitmap) {
        ASSERT_EQ(word, 0xFFFFFFFFu);
    }
    // All 4096 allocated: a reserved take waits too. The ordinary taker,
    // first in line, may be woken by the free and find it cannot use it.
    ASSERT_TRUE(Allocation::waiting(tags, 1));
    // Started only once the ordinary taker is counted as waiting, which fixes their order: the
    // reserved taker is second in line and must still get the record.
    Allocation reserved(tags, true);
    ASSERT_TRUE(Allocation::waiting(tags, 2));
    // The count drops to 4095, which is enough for a reserved take but not for an ordinary one.
    // The reserved taker then brings it back to 4096.
    tags->FreeTag(record(37));
    ASSERT_TRUE(reserved.finishes());
    EXPECT_EQ(reserved.tag(), record(37)); // word 1, bit 5
    EXPECT_FALSE(ordinary.done());
    // Only below 4094 allocated may the ordinary take go on.
    for (UINT32 index : {100u, 200u, 300u}) {
        // The three frees bring the count from 4096 to 4093, and only the third gets below 4094.
        // By then 100, 200 and 300 are all free, so the lowest, 100, is taken and the count ends
        // at 4094.
        tags->FreeTag(record(index));
    }
    ASSERT_TRUE(ordinary.finishes());
    EXPECT_EQ(ordinary.tag(), record(100));
    EXPECT_EQ(tags->numTagsAllocated(), J1TagPoolSize - J1TagReserve);
    // The watermark keeps the highest count reached and does not follow the count back down to
    // 4094.
    EXPECT_EQ(header()->highWatermark, J1TagPoolSize);
}

TEST_F(J1TagPool, FreesMadeBeforeTheWaitersSleepWakeEveryWaiter)
{
    allocateUpTo(J1TagPoolSize - J1TagReserve);
    {
        Allocation a(tags, false);
        Allocation b(tags, false);
        ASSERT_TRUE(Allocation::waiting(tags, 2));
        // Four frees in a row lower the count from 4094 to 4090, which leaves room for both takers
        // in whatever order they run. If the burst woke just one of them, the other would wait on
        // with records free.
        tags->FreeTag(record(10));
        tags->FreeTag(record(11));
        tags->FreeTag(record(12));
        tags->FreeTag(record(13));
        EXPECT_TRUE(a.finishes());
        EXPECT_TRUE(b.finishes());
    }
    // 4094 less four frees plus two takes is 4092.
    EXPECT_EQ(tags->numTagsAllocated(), J1TagPoolSize - J1TagReserve - 2);
}

TEST_F(J1TagPool, OnlyARecordBoundaryInThePartitionIsFreed)
{
    allocateUpTo(3);
    auto* first = reinterpret_cast<UINT8*>(record(0));
    // Measured from record 0, the second address is at byte 72 and the third at 127, neither a
    // multiple of 64. The last is on a record boundary, but its index 4096 is one beyond the pool;
    // the header lies before record 0.
    const struct {
        const char* what;
        void* address;
    } refused[] = {
        {"the header", header()},
        {"inside record 1", first + 64 + 8},
        {"one byte before record 2", first + 2 * 64 - 1},
        {"past the last record", record(J1TagPoolSize)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        std::string out = testconsole::consoleOf([&] { tags->FreeTag(static_cast<WJTAG*>(c.address)); });
        EXPECT_NE(out.find("Range check failed"), std::string::npos) << out;
        EXPECT_EQ(tags->numTagsAllocated(), 3u);
        EXPECT_EQ(header()->allocBitmap[0], 0x7u);
    }
    // An exact record address is accepted and clears bit 1 alone: 0x7 becomes 0x5.
    tags->FreeTag(record(1));
    EXPECT_EQ(header()->allocBitmap[0], 0x5u);
    EXPECT_EQ(tags->numTagsAllocated(), 2u);
}

TEST_F(J1TagPartitionLoad, OnlyABadMagicIsResetAndTheCountShowsOnceLoaded)
{
    struct Case {
        const char* what;
        UINT32 magic;
        UINT32 version;
        UINT32 maxTags;
        bool reset;
    };
    const Case cases[] = {
        {"bad magic", 0x12345678, _wjtagheader::kVersion, J1TagPoolSize, true},
        {"another version", _wjtagheader::kMagic, 0x00020000, J1TagPoolSize, false},
        {"another record count", _wjtagheader::kMagic, _wjtagheader::kVersion, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(tags->Initialize(false).value, StatusCode::Success);
        EXPECT_EQ(tags->numTagsAllocated(), 0u); // no pack loaded
        // Filling the header with a non-zero pattern makes the zeros and the self address checked
        // below provable results of the reset, not leftovers. The fields a case cares about are
        // set after the fill, or it would overwrite them.
        std::memset(static_cast<void*>(header()), 0xA5, sizeof(_wjtagheader));
        header()->magic = c.magic;
        header()->version = c.version;
        header()->maxTags = c.maxTags;
        // A planted count tells the outcomes apart: 9 survives when the header is kept, 0 shows it
        // was reset.
        header()->mAllocatedTagCount = 9;
        ASSERT_EQ(tags->LoadDiskPack().value, StatusCode::Success);
        EXPECT_TRUE(tags->packLoaded());
        EXPECT_EQ(header()->magic, _wjtagheader::kMagic);
        EXPECT_EQ(header()->version, c.reset ? _wjtagheader::kVersion : c.version);
        EXPECT_EQ(header()->maxTags, c.reset ? J1TagPoolSize : c.maxTags);
        EXPECT_EQ(tags->numTagsAllocated(), c.reset ? 0u : 9u);
        if (c.reset) {
            EXPECT_EQ(header()->selfAddress, header());
            EXPECT_EQ(header()->highWatermark, 0u);
            // Word 127 is the last of the 4096 / 32 = 128 bitmap words, so a zero here shows that
            // the clearing reached the end.
            EXPECT_EQ(header()->allocBitmap[127], 0u);
        }
    }
}

TEST_F(J1TagPartitionLoad, TheHeaderLiesOnTheTagStreamPartition)
{
    EXPECT_EQ(static_cast<void*>(header()), nvram::GetInstance()->GetBuffer(nvram::J1TAGPARTITIONID));
    EXPECT_GE(nvram::GetInstance()->GetBufferSize(nvram::J1TAGPARTITIONID), kJ1TagAreaBytes);
}

} // namespace
