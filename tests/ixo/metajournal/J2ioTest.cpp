// The spill's list of pending writes: in block order, the newest write
// winning wherever it overlaps writes already queued, and the older writes
// cut around it with their data pointers moved along.
#include "ixo/metajournal/J2io.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "ixo/system/SystemManager.h"
#include "tests/support/SlabsInUse.h"

namespace {

constexpr UINT32 kBlock = 512;
// Room for the longest write of a case.
constexpr UINT64 kMaxBlocks = 256;

// An insert of blocks [first, last].
struct Insert {
    // Both ends belong to the insert, so {9, 9} is a single block and the length is last - first +
    // 1.
    UINT64 first;
    UINT64 last;
};

// A queued write: its blocks, which insert's data and from which of its blocks.
struct Piece {
    UINT64 first;
    UINT64 last;
    // Index into mData, counted over the whole test and not per call of the helper: the first
    // insert after three earlier ones has index 3.
    size_t insert;
    // How far the data pointer has moved into the insert's buffer. A write of [100, 199] cut back
    // to [130, 199] has to read from block 30, because 130 - 100 = 30.
    UINT64 fromBlock;
    bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p)
{
    return os << "[" << p.first << ", " << p.last << "] of insert " << p.insert << " from block " << p.fromBlock;
}

class J2ioTest : public ::testing::Test {
protected:
    void SetUp() override { SystemManager::GetInstance(); }
    // Runs while mData still holds the buffers, because drain() looks up the pointer of each
    // element it takes out. A leftover with a foreign pointer therefore fails even a test that
    // never looked at the queue.
    void TearDown() override { drain(); }

    void insert(const std::vector<Insert>& inserts)
    {
        for (const Insert& i : inserts) {
            // A separate buffer for each insert is what lets a pointer tell which insert it came
            // from. When mData grows, the inner vectors are moved and keep their heap storage, so
            // pointers handed to the list earlier stay valid.
            mData.emplace_back(kMaxBlocks * kBlock);
            mList.insert(i.first, static_cast<UINT32>(i.last - i.first + 1), mData.back().data());
        }
    }

    // The queue head to tail, checking the links both ways.
    std::vector<Piece> pieces() const
    {
        std::vector<Piece> found;
        const J2io::elem* previous = nullptr;
        // previous takes the old e before e advances. It starts as null, so the head must have a
        // null prev, and an empty list must have a null tail as well.
        for (const J2io::elem* e = mList.head; e != nullptr; previous = e, e = e->next) {
            EXPECT_EQ(e->prev, previous);
            found.push_back(pieceOf(e->lba, e->sectors, e->buffer));
        }
        EXPECT_EQ(mList.tail, previous);
        return found;
    }

    Piece pieceOf(UINT64 lba, UINT32 sectors, const UINT8* buffer) const
    {
        for (size_t i = 0; i < mData.size(); ++i) {
            const UINT8* base = mData[i].data();
            // The buffer's end is excluded, so a pointer can match one insert at most.
            if (buffer >= base && buffer < base + mData[i].size()) {
                // Turns the block count back into an inclusive end and the byte offset into
                // blocks: a pointer 15360 bytes in gives fromBlock 30.
                return {lba, lba + sectors - 1, i, static_cast<UINT64>(buffer - base) / kBlock};
            }
        }
        // Records the failure without ending the test; the empty piece returned then differs from
        // the expected one too.
        ADD_FAILURE() << "a buffer no insert gave";
        return {};
    }

    std::vector<Piece> drain()
    {
        std::vector<Piece> removed;
        UINT64 lba = 0;
        UINT32 sectors = 0;
        UINT8* buffer = nullptr;
        // The first answer that is not ok ends the loop; on an empty list that is InternalError,
        // which the drain test checks by itself.
        while (mList.remove(lba, sectors, buffer).ok()) {
            removed.push_back(pieceOf(lba, sectors, buffer));
        }
        return removed;
    }

    // Declared before mList and so destroyed after it: the buffers outlive the list that points
    // into them.
    std::vector<std::vector<UINT8>> mData;
    J2io mList;
};

struct OverlapCase {
    const char* name;
    std::vector<Insert> inserts;
    std::vector<Piece> queued;
};

class J2ioOverlapTest : public J2ioTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(J2ioOverlapTest, TheNewestWriteWinsAndOlderOnesAreCutAroundIt)
{
    insert(GetParam().inserts);
    EXPECT_EQ(pieces(), GetParam().queued);
}

// Reading a row: {15, 55} over [10, 19], [30, 39] and [50, 59] shortens the first to [10, 14],
// drops the second and leaves [56, 59] of the third, whose data now starts at block 6 (56 - 50). A
// write split in two gives two pieces with the same insert index. The row names become test names,
// so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Inserts, J2ioOverlapTest,
    ::testing::Values(
        OverlapCase{
            "InsideAnOlderWrite", {{100, 199}, {120, 129}}, {{100, 119, 0, 0}, {120, 129, 1, 0}, {130, 199, 0, 30}}},
        OverlapCase{"OverTheHeadOfAnOlderWrite", {{100, 109}, {95, 104}}, {{95, 104, 1, 0}, {105, 109, 0, 5}}},
        OverlapCase{"OverEveryOlderWrite", {{100, 109}, {95, 104}, {90, 200}}, {{90, 200, 2, 0}}},
        OverlapCase{"TheSameBlocksTwice", {{40, 47}, {40, 47}}, {{40, 47, 1, 0}}},
        OverlapCase{"TouchingWritesStaySeparate", {{10, 19}, {20, 29}}, {{10, 19, 0, 0}, {20, 29, 1, 0}}},
        OverlapCase{"AtTheStartOfALongerWrite", {{100, 199}, {100, 109}}, {{100, 109, 1, 0}, {110, 199, 0, 10}}},
        OverlapCase{"OverTheTailOfAnOlderWrite", {{100, 149}, {140, 160}}, {{100, 139, 0, 0}, {140, 160, 1, 0}}},
        OverlapCase{"EndingWhereAnOlderWriteEnds", {{100, 149}, {140, 149}}, {{100, 139, 0, 0}, {140, 149, 1, 0}}},
        OverlapCase{"CuttingOneDroppingOneTrimmingOne",
                    {{10, 19}, {30, 39}, {50, 59}, {15, 55}},
                    {{10, 14, 0, 0}, {15, 55, 3, 0}, {56, 59, 2, 6}}},
        OverlapCase{"BeforeTheHeadAndAfterTheTail",
                    {{50, 59}, {10, 19}, {90, 99}},
                    {{10, 19, 1, 0}, {50, 59, 0, 0}, {90, 99, 2, 0}}},
        OverlapCase{"ASplitWriteCutAgain",
                    {{100, 199}, {120, 129}, {125, 150}},
                    {{100, 119, 0, 0}, {120, 124, 1, 0}, {125, 150, 2, 0}, {151, 199, 0, 51}}},
        OverlapCase{"SingleBlocksAtTheEdges", {{0, 9}, {9, 9}, {0, 0}}, {{0, 0, 2, 0}, {1, 8, 0, 1}, {9, 9, 1, 0}}}),
    [](const ::testing::TestParamInfo<OverlapCase>& info) { return std::string(info.param.name); });

TEST_F(J2ioTest, RemoveDrainsInBlockOrderThenAnswersEmptyAndAFreshListStarts)
{
    insert({{300, 309}, {100, 109}, {200, 209}});
    UINT64 lba = 0;
    // Peeking reports the lowest block but takes nothing out: the drain below still returns all
    // three writes.
    ASSERT_EQ(mList.peek(lba).value, StatusCode::Success);
    EXPECT_EQ(lba, 100u);
    EXPECT_EQ(drain(), (std::vector<Piece>{{100, 109, 1, 0}, {200, 209, 2, 0}, {300, 309, 0, 0}}));
    EXPECT_EQ(mList.head, nullptr);
    EXPECT_EQ(mList.tail, nullptr);

    // Recognisable values, so that a failing peek or remove that wrote to its outputs would show.
    lba = 7;
    UINT32 sectors = 8;
    UINT8* buffer = nullptr;
    EXPECT_EQ(mList.peek(lba).value, StatusCode::InternalError);
    EXPECT_EQ(mList.remove(lba, sectors, buffer).value, StatusCode::InternalError);
    EXPECT_EQ(std::tie(lba, sectors, buffer), std::make_tuple(UINT64{7}, UINT32{8}, nullptr)) << "outputs untouched";

    insert({{5, 6}});
    // Insert 3, since the three buffers from the start of the test are still in mData.
    EXPECT_EQ(pieces(), (std::vector<Piece>{{5, 6, 3, 0}}));
}

TEST_F(J2ioTest, EveryElementCutAwayOrRemovedGoesBackToItsPool)
{
    // The pool may already have elements in use, so the test compares against this count and not
    // against zero.
    const UINT32 before = slabsInUse<J2io::elem>();
    // The first two inserts leave three elements, the next two make five, and [80, 300] covers
    // them all, so one remains.
    insert({{100, 199}, {120, 129}, {90, 95}, {96, 99}, {80, 300}});
    EXPECT_EQ(slabsInUse<J2io::elem>(), before + 1);
    // [410, 419] splits [400, 499] into three elements, and [420, 429] only trims the front of the
    // last, which makes four. With the one left from before, that is five.
    insert({{400, 499}, {410, 419}, {420, 429}});
    EXPECT_EQ(slabsInUse<J2io::elem>(), before + 5);
    (void)drain();
    EXPECT_EQ(slabsInUse<J2io::elem>(), before);
}

} // namespace
