// The bulk drain over bulk lists laid out as set-up leaves them: the sector
// goal and its cut at 576 KiB boundaries, the stop conditions, the
// continuation rule, and the list and counters a drain leaves behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/ClientRequest.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "ixo/writejournal/J1TagList.h"
#include "tests/ixo/writejournal/J1DrainFixture.h"
#include "tests/ixo/writejournal/J1SetupFixture.h"

namespace {

// A pending bulk stream: where it starts and its writes' lengths.
struct StreamSpec {
    UINT64 lba;
    std::vector<UINT32> tags;
};

struct Range {
    UINT64 lba;
    UINT32 length;
    bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Range& range)
{
    return os << "[" << range.lba << " +" << range.length << ")";
}

std::vector<Range> entriesOf(const PostWriteElem& pwe)
{
    std::vector<Range> entries;
    for (UINT32 i = 0; i < pwe.numEntries; ++i) {
        entries.push_back({pwe.entries[i].lba, pwe.entries[i].length});
    }
    return entries;
}

Range rangeOf(const WJTAG* stream) { return {stream->lba, stream->streamLength}; }

class J1BulkDrain : public J1DrainTest {
protected:
    J1BulkDrain() : J1DrainTest(false) {}

    void pendAll(const std::vector<StreamSpec>& streams)
    {
        for (const StreamSpec& spec : streams) {
            stream(spec.lba, spec.tags);
        }
    }
};

// A stream of five 1000-sector writes: more than the largest element.
const std::vector<UINT32> kFiveThousand = {1000, 1000, 1000, 1000, 1000};

struct GoalCase {
    const char* what;
    std::vector<StreamSpec> streams;
    std::vector<Range> entries;
    // The pending stream the split left, or an empty range.
    Range remainder;
    UINT32 elementTags;
    UINT32 capacityDrained;
    UINT32 shortPwes;
    UINT32 earlyCoalesced;
};

TEST_F(J1BulkDrain, TheGoalAndTheCutAtA576KiBBoundaryDecideWhatIsTaken)
{
    const GoalCase cases[] = {
        // Below 576 KiB the goal is still 1152: the stream goes whole, short.
        {"500 sectors", {{0, {500}}}, {{0, 500}}, {}, 1, 500, 1, 1},
        // The cut moves down to LBA 4608: 3584 sectors, three writes whole
        // and the fourth cut after 584 of its sectors.
        {"LBA 1024", {{1024, kFiveThousand}}, {{1024, 3584}}, {4608, 1416}, 4, 3000, 1, 0},
        {"LBA 2260", {{2260, kFiveThousand}}, {{2260, 3500}}, {5760, 1500}, 4, 3000, 1, 0},
        {"LBA 1200", {{1200, kFiveThousand}}, {{1200, 4560}}, {5760, 440}, 5, 4000, 1, 0},
        {"LBA 1152", {{1152, kFiveThousand}}, {{1152, 4608}}, {5760, 392}, 5, 4000, 0, 0},
        // 100 sectors wanted of a stream at 1087: the boundary at 1152 would
        // keep 65, so the cut stays at the goal.
        {"65 kept", {{8192, {1052}}, {1087, {200}}}, {{1087, 100}, {8192, 1052}}, {1187, 100}, 2, 1052, 0, 0},
        {"66 kept", {{8192, {1052}}, {1086, {200}}}, {{1086, 66}, {8192, 1052}}, {1152, 134}, 2, 1052, 1, 0},
    };
    for (const GoalCase& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal(1);
        pendAll(c.streams);
        const UINT32 before = lunList->GetUnprocessedBulkCapacity();
        const J1Drained out = drain();
        EXPECT_EQ(entriesOf(*out.pwe), c.entries);
        EXPECT_EQ(out.pwe->numTags, c.elementTags);
        EXPECT_EQ(out.capacityDrained, c.capacityDrained);
        EXPECT_EQ(lunList->GetUnprocessedBulkCapacity(), before - c.capacityDrained);
        expectCountsAgree();
        EXPECT_EQ(tags->stats.shortBulkPwes.load(), c.shortPwes);
        EXPECT_EQ(tags->stats.earlyCoalesced.load(), c.earlyCoalesced);
        UINT32 total = 0;
        for (const Range& entry : c.entries) {
            total += entry.length;
        }
        EXPECT_EQ(out.pwe->totalLength, total);
        EXPECT_NE(out.console.find("J1C:tags in set = " + std::to_string(c.entries.size()) +
                                   " len (sectors) = " + std::to_string(total)),
                  std::string::npos)
            << out.console;
        const WJTAG* next = list()->tagNextProcess;
        if (c.remainder.length == 0) {
            EXPECT_EQ(next, nullptr);
            EXPECT_TRUE(out.listDrained);
            continue;
        }
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(rangeOf(next), c.remainder);
        EXPECT_NE(out.console.find("J1C: split the stream"), std::string::npos) << out.console;
        EXPECT_EQ(out.console.find("because of split") != std::string::npos, c.shortPwes != 0) << out.console;
        // The remainder is the list's only pending stream, in front of the
        // stream it was cut from.
        EXPECT_EQ(list()->tagFirst, next);
        EXPECT_EQ(next->prevStream, nullptr);
        EXPECT_EQ((next->flags & WJTAG::TagDispatched), 0);
        EXPECT_EQ(lunList->GetNumBulkTags(), next->numTags);
        EXPECT_EQ(tags->mNumBulkStreams.load(), 1u);
        EXPECT_FALSE(out.listDrained);
        EXPECT_TRUE(lunList->ValidateStreams(list(), nullptr, J1TagPoolSize));
        expectTagsInDrainOrder(*out.pwe);
    }
}

struct StopCase {
    const char* what;
    UINT64 clusterSectors;
    std::vector<StreamSpec> streams;
    std::vector<Range> entries;
    const char* reason;
    bool oneAtATime;
};

// Thirteen one-cluster streams (of 256 sectors) ahead of a long one that
// lifts the goal to 4608, in an order that is not the LBA order.
std::vector<StreamSpec> ThirteenClustersThenLong()
{
    std::vector<StreamSpec> streams;
    for (UINT64 k : {6, 0, 12, 3, 9, 1, 7, 4, 10, 2, 8, 5, 11}) {
        streams.push_back({k * 512, {256}});
    }
    streams.push_back({1 << 20, {2000}});
    return streams;
}

std::vector<Range> EveryOtherCluster(UINT32 count)
{
    std::vector<Range> entries;
    for (UINT64 k = 0; k < count; ++k) {
        entries.push_back({k * 512, 256});
    }
    return entries;
}

TEST_F(J1BulkDrain, AnElementStopsAtItsSetsAtAClusterItCannotShareAndAtAStreamOffTheBoundaries)
{
    // Aligned sectors far off lift the goal, so that the first stream's
    // 1152 do not complete the element.
    const StreamSpec far = {115200, {1280, 1280}};
    std::vector<Range> thirteen = EveryOtherCluster(13);
    thirteen.erase(thirteen.begin() + 11);
    const StopCase cases[] = {
        {"13 streams", 256, ThirteenClustersThenLong(), thirteen, "J1C: Exceeded number of sets", false},
        {"aligned, then 1024 on a boundary",
         128,
         {{0, {1152}}, {1152, {1024}}, far},
         {{0, 1152}},
         "J1C: Not coalescing unaligned tag starting at 1152 length 1024 with aligned tag at lba 0 length 1152",
         false},
        {"aligned, then 2304 on a boundary",
         128,
         {{0, {1152}}, {1152, {1152, 1152}}, far},
         {{0, 1152}, {1152, 2304}, {115200, 1152}},
         "J1C: split the stream",
         false},
        {"1024 off the boundaries, then any aligned stream",
         128,
         {{0, {1024}}, {1152, {128}}, {115200, {1280, 1024}}},
         {{0, 1024}, {1152, 128}, {115200, 2304}},
         "J1C: found the minimum sectors required",
         false},
        {"a shared cluster", 128, {{0, {256}}, {128, {256}}, far}, {{0, 256}}, "J1C: Range overlap", false},
        {"an unaligned first stream",
         128,
         {{10, {300}}, {1152, {128}}},
         {{10, 300}},
         "J1C: Not coalescing current non-cluster-aligned tag starting at 10",
         true},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        freshJournal(c.clusterSectors);
        pendAll(c.streams);
        const J1Drained out = drain();
        EXPECT_EQ(entriesOf(*out.pwe), c.entries);
        EXPECT_NE(out.console.find(c.reason), std::string::npos) << out.console;
        EXPECT_EQ(out.pwe->oneAtATime, c.oneAtATime);
        expectTagsInDrainOrder(*out.pwe);
        expectCountsAgree();
    }
}

TEST_F(J1BulkDrain, TwelveSetsCountAsNotEnoughSetsAndShortAndTheNextStreamWaits)
{
    freshJournal(256);
    const std::vector<StreamSpec> streams = ThirteenClustersThenLong();
    pendAll(streams);
    const J1Drained out = drain();
    ASSERT_EQ(out.pwe->numEntries, 12u);
    EXPECT_EQ(tags->stats.notEnoughSets.load(), 1u);
    EXPECT_EQ(tags->stats.shortBulkPwes.load(), 1u);
    EXPECT_EQ(tags->stats.earlyCoalesced.load(), 0u);
    // The head of the first stream taken, whatever the entries' order.
    EXPECT_EQ(out.pwe->firstTag->lba, streams[0].lba);
    ASSERT_NE(list()->tagNextProcess, nullptr);
    EXPECT_EQ(list()->tagNextProcess->lba, streams[12].lba);
    EXPECT_EQ(lunList->GetNumBulkTags(), 2u);
    EXPECT_EQ(tags->mNumBulkStreams.load(), 2u);
    EXPECT_EQ(tags->mNumTags.load(), 2u);
}

TEST_F(J1BulkDrain, MaxBulkSetsBoundsTheEntriesZeroStillTakesOneAndNoneGoesPast64)
{
    struct Case {
        UINT32 maxBulkSets;
        UINT32 entries;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{12, 12}, Case{64, 64}, Case{100, 64}}) {
        SCOPED_TRACE(c.maxBulkSets);
        freshJournal(16);
        tags->maxBulkSets = c.maxBulkSets;
        // Seventy one-cluster streams, then one that lifts the goal to 4608.
        for (UINT64 k = 0; k < 70; ++k) {
            stream(k * 32, {16});
        }
        stream(1 << 20, {4608});
        const J1Drained out = drain();
        EXPECT_EQ(out.pwe->numEntries, c.entries);
        EXPECT_EQ(tags->stats.notEnoughSets.load(), 1u);
    }
}

TEST_F(J1BulkDrain, OneAtATimeTakesOneStreamCutAtTheGoal)
{
    pendAll({{0, {128}}, {128, {128}}});
    J1Drained out = drain(true);
    EXPECT_EQ(entriesOf(*out.pwe), (std::vector<Range>{{0, 128}}));
    EXPECT_EQ(list()->tagNextProcess->lba, 128u);

    freshJournal(4);
    stream(0, kFiveThousand);
    out = drain(true);
    EXPECT_EQ(entriesOf(*out.pwe), (std::vector<Range>{{0, 4608}}));
    EXPECT_EQ(rangeOf(list()->tagNextProcess), (Range{4608, 392}));
}

TEST_F(J1BulkDrain, ElementsAfterACutStartOnTheBoundaryAndTheLastEmptiesTheList)
{
    WJTAG* head = stream(1024, kFiveThousand);
    const UINT32 bufferedTags = tags->numTagsAllocated();
    std::vector<std::vector<Range>> elements;
    std::vector<unsigned long> capacities;
    UINT32 elementTags = 0;
    for (bool drained = false; !drained && elements.size() < 4;) {
        const J1Drained out = drain();
        elements.push_back(entriesOf(*out.pwe));
        capacities.push_back(out.capacityDrained);
        elementTags += out.pwe->numTags;
        drained = out.listDrained;
        if (elements.size() == 1) {
            // The write cut in two is held by both of its records.
            EXPECT_EQ(tags->numTagsAllocated(), bufferedTags + 1);
            EXPECT_EQ(head->lastTag->request, head->prevStream->request);
            EXPECT_EQ(head->lastTag->request->getJ1RefCount(), 2u);
        }
    }
    // After the first, the goal is what the writes still undrained hold.
    EXPECT_EQ(elements, (std::vector<std::vector<Range>>{{{1024, 3584}}, {{4608, 1152}}, {{5760, 264}}}));
    EXPECT_EQ(capacities, (std::vector<unsigned long>{3000, 1000, 1000}));
    EXPECT_EQ(list()->tagNextProcess, nullptr);
    expectCountsAgree();
    EXPECT_EQ(undrainedTags(), 0u);
    EXPECT_EQ(tags->mNumBulkStreams.load(), 0u);
    EXPECT_EQ(tags->mUnprocessedCapacity.load(), 0u);
    EXPECT_EQ(tags->mUsedCapacity.load(), 0u);
    // Every stream stays linked, dispatched, until its write-back.
    UINT32 dispatched = 0;
    for (const WJTAG* s = list()->tagLast; s != nullptr; s = s->prevStream) {
        for (const WJTAG* tag = s; tag != nullptr; tag = tag->nextTag) {
            EXPECT_NE(tag->flags & WJTAG::TagDispatched, 0);
            ++dispatched;
        }
    }
    EXPECT_EQ(dispatched, elementTags);
    EXPECT_EQ(dispatched, tags->numTagsAllocated());
}

TEST_F(J1BulkDrain, AnEmptyListIsDrainedAndTheElementLeftAlone)
{
    const J1Drained out = drain(true);
    EXPECT_TRUE(out.listDrained);
    EXPECT_EQ(out.pwe->numEntries, 0u);
    EXPECT_EQ(out.capacityDrained, 0u);
}

TEST_F(J1BulkDrain, UnmapsLeaveTheUsedCapacityAndACounterShortOfATagStopsAtZero)
{
    stream(0, {512}, DataStore::Unmap);
    stream(512, {512});
    // Set-up and the drain disagree: the list holds 100 used sectors fewer
    // than its data-carrying tag.
    lunList->mUsedBulkCapacity = 412;
    const J1Drained out = drain();
    ASSERT_EQ(out.pwe->numEntries, 2u);
    EXPECT_EQ(out.capacityDrained, 1024u);
    EXPECT_NE(out.console.find("mUsedBulkCapacity about to go negative"), std::string::npos) << out.console;
    EXPECT_EQ(out.console.find("Total J1 mUsedBulkCapacity about to go negative"), std::string::npos);
    EXPECT_EQ(lunList->mUsedBulkCapacity.load(), 0u);
    EXPECT_EQ(tags->mUsedBulkCapacity.load(), 0u);
    EXPECT_EQ(tags->mUnprocessedCapacity.load(), 0u);
}

// Writes through the real bulk set-up, drained, and their elements
// released as write-back completion releases them.
class J1BulkSetUpDrained : public J1SetupTest {
protected:
    void SetUp() override
    {
        J1SetupTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        savedPackInfo = SystemDrivePackInfo;
        J1DrainTest::setClusterSectors(8);
    }

    void TearDown() override
    {
        SystemDrivePackInfo = savedPackInfo;
        J1SetupTest::TearDown();
    }

    void setUpAll(const std::vector<Range>& writes)
    {
        for (const Range& write : writes) {
            unsigned long released = 0;
            ASSERT_NE(list().SetupBulkTag(journalled(0, write.lba, write.length), released), nullptr);
        }
    }

    // One drain call as the bulk drain thread makes it.
    std::unique_ptr<SlabPostWriteElem> drained()
    {
        auto pwe = std::make_unique<SlabPostWriteElem>();
        bool listDrained = false;
        unsigned long capacity = 0;
        list().DrainBulkTagList(*pwe, 4608, listDrained, capacity);
        return pwe;
    }

    std::vector<J1ReplayTag::ReplayTagState> states() const
    {
        std::vector<J1ReplayTag::ReplayTagState> found;
        for (const auto& request : requests) {
            found.push_back(request->replayTag->getTagState());
        }
        return found;
    }

private:
    SYSTEM_DRIVE_PACK_INFO savedPackInfo{};
};

TEST_F(J1BulkSetUpDrained, A1MiBWriteInTwoRequestsGoesOutIn576KiBUnitsAndRetiresWithItsLastTag)
{
    setUpAll({{0, 1024}, {1024, 1024}});
    const auto first = drained();
    EXPECT_EQ(entriesOf(*first), (std::vector<Range>{{0, 1152}}));
    const auto second = drained();
    EXPECT_EQ(entriesOf(*second), (std::vector<Range>{{1152, 896}}));
    EXPECT_EQ(list().pBulkTagHeader->tagNextProcess, nullptr);

    using State = J1ReplayTag::ReplayTagState;
    EXPECT_EQ(tags->Destroy(*first).value, StatusCode::Success);
    // The second write still has its cut-off part out.
    EXPECT_EQ(states(), (std::vector<State>{J1ReplayTag::EXECUTED, J1ReplayTag::PENDING}));
    EXPECT_EQ(tags->Destroy(*second).value, StatusCode::Success);
    EXPECT_EQ(states(), (std::vector<State>{J1ReplayTag::EXECUTED, J1ReplayTag::EXECUTED}));
    EXPECT_EQ(tags->numTagsAllocated(), 0u);
    EXPECT_EQ(list().pBulkTagHeader->tagFirst, nullptr);
    EXPECT_EQ(list().pBulkTagHeader->tagLast, nullptr);
    EXPECT_EQ(tags->mUnprocessedCapacity.load(), 0u);
    EXPECT_EQ(tags->mUsedCapacity.load(), 0u);
}

TEST_F(J1BulkSetUpDrained, TheLongerStreamSetUpLaterIsDrainedFirstAndTheEntriesStayInLbaOrder)
{
    // The 200-sector write passes the shorter pending stream toward
    // tagNextProcess; 328 sectors leave the goal of 1152 unmet.
    setUpAll({{8192, 128}, {0, 200}});
    ASSERT_EQ(list().pBulkTagHeader->tagNextProcess->lba, 0u);
    const auto pwe = drained();
    EXPECT_EQ(entriesOf(*pwe), (std::vector<Range>{{0, 200}, {8192, 128}}));
    EXPECT_EQ(pwe->firstTag->lba, 0u);
    EXPECT_EQ(tags->Destroy(*pwe).value, StatusCode::Success);
    EXPECT_EQ(tags->numTagsAllocated(), 0u);
}

} // namespace
