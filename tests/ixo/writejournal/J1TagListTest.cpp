// One LUN's tag lists: the drains' busy tests and the choice among LUNs,
// unhooking a stream, the creation race, and the stream checks and dumps.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "ixo/layout/LayoutManager.h"
#include "ixo/writejournal/J1TagList.h"
#include "tests/ixo/writejournal/J1TagFixture.h"
#include "tests/support/ThreadRunner.h"

namespace {

using J1TagLists = J1TagTest;

// Records chained into streams by hand, as set-up leaves them.
class StreamsFixture : public J1TagTest {
protected:
    // The list outlives the test; its heads named the last test's records.
    void SetUp() override
    {
        J1TagTest::SetUp();
        // Every call for one LUN returns the same list, so both headers are cleared here. Its
        // counters, such as mNumBulkTags, are not: a test that sets one has to zero it again
        // before it ends.
        lunList = tags->GetOrCreateTagListForLUN(kLun);
        *lunList->pBulkTagHeader = _wjtagheader{};
        *lunList->pTransTagHeader = _wjtagheader{};
    }

    // A stream of tags of the given lengths from `lba`, appended at the
    // list's tagLast end.
    WJTAG* appendStream(_wjtagheader* list, UINT64 lba, std::vector<UINT32> lengths)
    {
        // `lengths` must hold at least one entry, as `head` is dereferenced after the loop.
        WJTAG* head = nullptr;
        WJTAG* last = nullptr;
        UINT32 total = 0;
        for (UINT32 length : lengths) {
            WJTAG* tag = tags->AllocateTagMaybeUseReserved(false);
            *tag = WJTAG{};
            tag->signature = WJTAG::kSignature;
            // Tags lie back to back: lengths {128, 128} from 0x1000 put the second tag at 0x1080.
            tag->lba = lba + total;
            tag->lun = kLun;
            tag->writeLength = tag->j1Size = length;
            (last != nullptr ? last->nextTag : head) = tag;
            last = tag;
            total += length;
        }
        // Only the head carries the stream's totals and its links to other streams; the tags
        // behind it are reached through nextTag alone. The list's tag counters and tagNextProcess
        // are left to the test.
        head->streamLength = total;
        head->numTags = static_cast<UINT32>(lengths.size());
        head->lastTag = last;
        // This reads the old tagLast, so it must come before the list's end is moved to the new
        // head.
        head->prevStream = list->tagLast;
        if (list->tagLast != nullptr) {
            list->tagLast->nextStream = head;
        } else {
            list->tagFirst = head;
        }
        list->tagLast = head;
        return head;
    }

    static constexpr UINT32 kLun = 901;
    J1TagList* lunList = nullptr;
};
using J1TagStreams = StreamsFixture;

// One bulk list state and the answers expected of BulkBusy(false) and BulkBusy(true).
struct BusyCase {
    const char* what;
    UINT32 tags;
    UINT32 unprocessed;
    bool busy;
    bool busyForced;
};

TEST_F(J1TagLists, ABulkListIsBusyWithTwentyFourTagsOrThirteenAndAHalfMebibytes)
{
    // Either limit alone is enough: 24 tags with no capacity, or one tag with 27,648 sectors of
    // 512 bytes, which is 13.5 MiB. The 23-tag row sits one below both limits at once. Forcing
    // drops the limits but still needs a tag.
    const BusyCase cases[] = {
        {"24 tags", 24, 0, true, true},
        {"23 tags", 23, J1TagList::kBulkBusyCapacity - 1, false, true},
        {"27,648 sectors", 1, 27648, true, true},
        {"no tag", 0, 0, false, false},
    };
    // A list of its own, not fetched from `tags`; the counters are set by hand, with no tags
    // behind them.
    J1TagList list(1);
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(c.what);
        list.mNumBulkTags = c.tags;
        list.mUnprocessedBulkCapacity = c.unprocessed;
        EXPECT_EQ(list.BulkBusy(false), c.busy);
        EXPECT_EQ(list.BulkBusy(true), c.busyForced);
    }
}

TEST_F(J1TagLists, ATransListIsBusyAtMaxTransSetsHalvedWhileAFlaggedZoneIsRelaidOut)
{
    struct Case {
        const char* what;
        UINT32 maxTransSets;
        bool relayout;
        bool zoneFlagged;
        UINT32 tags;
        bool busy;
        bool busyForced;
    };
    // Relayout and flag together bring the limit of 64 down to 32; with either one alone, 32 tags
    // stay below it. An empty list is not busy even at a limit of 0, where a bare count >= limit
    // would say it is.
    const Case cases[] = {
        {"exactly maxTransSets", 64, false, false, 64, true, true},
        {"one short", 64, false, false, 63, false, true},
        {"32 in a flagged zone's relayout", 64, true, true, 32, true, true},
        {"32 in an unflagged zone's relayout", 64, true, false, 32, false, true},
        {"a flag left without relayout", 64, false, true, 32, false, true},
        {"maxTransSets 0 and no tag", 0, false, false, 0, false, false},
        {"maxTransSets 0 and one tag", 0, false, false, 1, true, true},
        {"maxTransSets 1 halved in a flagged zone's relayout", 1, true, true, 1, true, true},
    };
    LayoutManager* layout = LayoutManager::GetInstance();
    J1TagList* list = tags->GetOrCreateTagListForLUN(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tags->maxTransSets = c.maxTransSets;
        layout->mRelayoutInProgress = c.relayout ? 1 : 0;
        layout->mRelaidZoneFlagged = c.zoneFlagged;
        list->mNumTransTags = c.tags;
        // GetBusyTagList takes the kind first (true for trans) and then whether to force.
        // Comparing with `list` also relies on no lower LUN having a busy trans list, since that
        // one would be returned instead.
        EXPECT_EQ(tags->GetBusyTagList(true, false) == list, c.busy);
        EXPECT_EQ(tags->GetBusyTagList(true, true) == list, c.busyForced);
    }
    // The layout manager and the list are shared with other tests, so a relayout or a tag count
    // left behind would change their busy answers.
    layout->mRelayoutInProgress = 0;
    layout->mRelaidZoneFlagged = false;
    list->mNumTransTags = 0;
}

TEST_F(J1TagLists, TheLowestBusyLunIsServedFirstAndIdleListsAreNone)
{
    // The higher LUN is created first, so serving 30 before 40 cannot come from creation order.
    J1TagList* high = tags->GetOrCreateTagListForLUN(40);
    J1TagList* low = tags->GetOrCreateTagListForLUN(30);
    EXPECT_EQ(tags->GetBusyTagList(false, true), nullptr);
    high->mNumBulkTags = 24;
    EXPECT_EQ(tags->GetBusyTagList(false, false), high);
    // One tag makes LUN 30 busy only when forced. Unforced, the choice passes over it to LUN 40
    // with its 24 tags; forced, both qualify and the lower number wins.
    low->mNumBulkTags = 1;
    EXPECT_EQ(tags->GetBusyTagList(false, false), high);
    EXPECT_EQ(tags->GetBusyTagList(false, true), low);
    EXPECT_EQ(tags->GetBusyTagList(true, true), nullptr); // the other kind has nothing
    high->mNumBulkTags = 0;
    low->mNumBulkTags = 0;
}

TEST_F(J1TagLists, ThreadsCreatingOneLunsListAllGetTheSameOne)
{
    constexpr int kThreads = 8;
    // Sized up front so that each thread writes its own element without a lock; the runners are
    // destroyed at the end of the block below, before the results are read.
    std::vector<J1TagList*> got(kThreads);
    {
        std::vector<std::unique_ptr<threadtest::Runner>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<threadtest::Runner>(
                "tJ1List", kTestThreadPriority, [&, t] { got[t] = tags->GetOrCreateTagListForLUN(777); }));
        }
    }
    for (J1TagList* list : got) {
        EXPECT_EQ(list, got[0]);
    }
    EXPECT_EQ(tags->FindTagListForLUN(777), got[0]);
    EXPECT_EQ(got[0]->lunNumber(), 777u);
    // A lookup alone creates nothing, so the neighbouring LUN still has no list.
    EXPECT_EQ(tags->FindTagListForLUN(778), nullptr);
}

TEST_F(J1TagStreams, UnhookingMovesTheNextStreamTheWayItsDrainWalks)
{
    for (bool bulk : {true, false}) {
        SCOPED_TRACE(bulk ? "bulk" : "trans");
        _wjtagheader* list = bulk ? lunList->pBulkTagHeader : lunList->pTransTagHeader;
        WJTAG* a = appendStream(list, 0, {8});
        WJTAG* b = appendStream(list, 100, {8});
        WJTAG* c = appendStream(list, 200, {8});
        // The pointer stands on the middle stream, so the two walks part: bulk steps back to `a`,
        // toward tagFirst, and trans steps on to `c`, toward tagLast.
        list->tagNextProcess = b;
        lunList->UnhookTag(list, b, bulk ? &lunList->lBulkTagListMutex : &lunList->lTransTagListMutex);
        EXPECT_EQ(a->nextStream, c);
        EXPECT_EQ(c->prevStream, a);
        EXPECT_EQ(list->tagNextProcess, bulk ? a : c);
        EXPECT_EQ(b->prevStream, a); // its own links are left
        EXPECT_EQ(b->nextStream, c);
        // For bulk, `a` is the next stream and nothing lies before it, so the pointer becomes
        // null. For trans the pointer is already on `c` and stays there.
        lunList->UnhookTag(list, a, nullptr);
        EXPECT_EQ(list->tagFirst, c);
        EXPECT_EQ(list->tagNextProcess, bulk ? nullptr : c);
        // The bulk pass has just lost its pointer; setting it again makes the last unhook clear it
        // for both kinds.
        list->tagNextProcess = c;
        lunList->UnhookTag(list, c, nullptr);
        EXPECT_EQ(list->tagFirst, nullptr);
        EXPECT_EQ(list->tagLast, nullptr);
        EXPECT_EQ(list->tagNextProcess, nullptr);
    }
}

TEST_F(J1TagStreams, AStreamThatDoesNotAddUpShowsItsMismatchesInTheDump)
{
    _wjtagheader* list = lunList->pBulkTagHeader;
    WJTAG* good = appendStream(list, 0x1000, {128, 128});
    WJTAG* bad = appendStream(list, 0x2000, {100, 200});
    lunList->mNumBulkTags = 4;
    // Checked while both streams still add up, so the later failure comes from the values changed
    // below.
    EXPECT_TRUE(lunList->ValidateStreams(list, good, 16));
    // Only the head's totals are falsified: the tags still sum to 300 sectors (0x12c) in two tags,
    // against a claimed 250 (0xfa) in three. The stream's printed end follows the claim: 0x2000 +
    // 0xfa - 1 = 0x20f9.
    bad->streamLength = 250;
    bad->numTags = 3;
    bad->flags = WJTAG::TagDispatched;
    list->tagNextProcess = good;
    EXPECT_FALSE(lunList->ValidateStreams(list, nullptr, 16));

    std::ostringstream out;
    lunList->DumpTagList(out, true, true);
    const std::string text = out.str();
    EXPECT_NE(text.find("Bulk tags:\nLUN=901 Start LBA=0x0000000000002000 End LBA=        20f9 Length=0x000000fa "
                        "Tags=3 Dispatched\n"),
              std::string::npos)
        << text;
    // The second tag starts at 0x2000 + 100 = 0x2064, and its printed end is start plus length,
    // 0x2064 + 0xc8 = 0x212c.
    EXPECT_NE(text.find(" Start LBA=0x0000000000002064 End LBA=0x000000000000212c Length=0x000000c8 J1Size=0x000000c8"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("      data sum = 0x0000012c\n      data sum MISMATCH ****"), std::string::npos) << text;
    EXPECT_NE(text.find("      J1 tag count MISMATCH ****"), std::string::npos);
    EXPECT_NE(text.find("      Num tags found in stream = 2\n"), std::string::npos);
    EXPECT_NE(text.find("Tags=2 NextProcess\n"), std::string::npos) << text;
    // Of the dispatched stream's three counted tags none is unprocessed.
    EXPECT_NE(text.find("mNumTags = 4 unprocessedTags = 2\nTrans tags:\n"), std::string::npos) << text;
    std::ostringstream one;
    one << *good->nextTag;
    EXPECT_NE(one.str().find("LUN=901 Start LBA=0x0000000000001080"), std::string::npos) << one.str();
    lunList->mNumBulkTags = 0;
}

TEST_F(J1TagStreams, ATagOfALunWithoutListsIsNotPrinted)
{
    WJTAG tag{};
    // Lists outlive the tests, so this must be a LUN for which no test creates one.
    tag.lun = 123456;
    std::ostringstream out;
    out << tag;
    EXPECT_EQ(out.str(), "Failed to find tag list.\n");
}

} // namespace
