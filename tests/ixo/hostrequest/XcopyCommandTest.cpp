/*
 * Feeds byte lists built from a ListSpec to ParseXcopyList and checks the xcopyRequest that comes
 * out. Unless a test changes the spec, the list copies 16 blocks from LUN 2 at 0x1000 to LUN 5 at
 * 0x2000, and the expected values below rest on that. Refused lists must leave the record
 * unchanged. Parsed or hand-made records then go through DumpXcopy and IsContiguousXcopy, and the
 * last test passes record pointers through the CopyManager queue.
 */
#include "ixo/hostrequest/XcopyCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/hostrequest/CopyManager.h"
#include "tests/ixo/hostrequest/XcopyListSupport.h"

namespace {

using xcopylist::listOf;
using xcopylist::ListSpec;
using xcopylist::putBig;

StatusCode parse(const std::vector<UINT8>& list, xcopyRequest& record)
{
    // The length given is the vector's real size, so a shortened vector is also a shorter list to
    // the parser.
    return ParseXcopyList(list.data(), static_cast<UINT32>(list.size()), &record);
}

// Compares the raw bytes with a zeroed record, so it only means something for a record that was
// zeroed before parsing.
bool untouched(const xcopyRequest& record)
{
    const xcopyRequest zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

struct Served {
    const char* name;
    ListSpec spec;
    UINT32 srcLun, dstLun, blocks;
};

// Indices (0, 1) and (1, 0) name the descriptors' LUNs either way round; T
// of 32 still takes descriptor 1 at 16 + T/2, inside the first one; a
// count of 0 and two equal LUNs parse.
TEST(XcopyCommand, ServedListsFillTheSixFields)
{
    ListSpec swapped;
    swapped.sourceIndex = 1;
    swapped.destinationIndex = 0;
    ListSpec single;
    // Descriptor 1 then starts at 16 + 32/2 = 32, and its LUN byte is 13 bytes further on, at 45.
    single.targetsLength = 32;
    single.secondLun = 7; // byte 45
    ListSpec none;
    none.blocks = 0;
    ListSpec sameLun;
    sameLun.secondLun = 2;
    const Served cases[] = {
        {"normal", ListSpec{}, 2, 5, 16}, {"swapped", swapped, 5, 2, 16}, {"single descriptor", single, 2, 7, 16},
        {"no blocks", none, 2, 5, 0},     {"one LUN", sameLun, 2, 2, 16},
    };
    for (const Served& c : cases) {
        SCOPED_TRACE(c.name);
        xcopyRequest record{};
        ASSERT_EQ(parse(listOf(c.spec), record).value, StatusCode::Success);
        EXPECT_EQ(record.srcLun, c.srcLun);
        EXPECT_EQ(record.dstLun, c.dstLun);
        EXPECT_EQ(record.srcLBA, 0x1000u);
        EXPECT_EQ(record.dstLBA, 0x2000u);
        // The segment carries one block count, which fills both the source and the destination
        // length.
        EXPECT_EQ(record.srcNumBlks, c.blocks);
        EXPECT_EQ(record.dstNumBlks, c.blocks);
        // The parser leaves the pointers alone, so they are still null from the zeroed record.
        EXPECT_EQ(record.srcCto, nullptr);
        EXPECT_EQ(record.srcTracker, nullptr);
    }
}

TEST(XcopyCommand, OnlyTheFirstSegmentIsRead)
{
    ListSpec second;
    second.blocks = 0x99;
    second.sourceLba = 0x7777;
    std::vector<UINT8> list = listOf(ListSpec{});
    const std::vector<UINT8> more = listOf(second);
    // The last 28 bytes of a list are its segment, so this appends a second segment without
    // another header or descriptors. Its 0x99 blocks and LBA 0x7777 must not show up in the
    // record.
    list.insert(list.end(), more.end() - 28, more.end());
    xcopyRequest record{};
    ASSERT_EQ(parse(list, record).value, StatusCode::Success);
    EXPECT_EQ(record.srcLBA, 0x1000u);
    EXPECT_EQ(record.srcNumBlks, 16u);
}

// Other index pairs, and lists shorter than the bytes the parser reads
// (the segment ends at 16 + T + 28), are refused and leave the record as
// it was; no list or no record is an internal error.
TEST(XcopyCommand, RefusedListsLeaveTheRecordAlone)
{
    struct Refused {
        const char* name;
        std::vector<UINT8> list;
        StatusCode::Code status;
    };
    auto indices = [](UINT16 s, UINT16 d) {
        ListSpec spec;
        spec.sourceIndex = s;
        spec.destinationIndex = d;
        return listOf(spec);
    };
    std::vector<UINT8> shortByOne = listOf(ListSpec{});
    shortByOne.pop_back();
    ListSpec huge;
    huge.targetsLength = 0xFFF0;
    std::vector<UINT8> hugeTargets = listOf(ListSpec{});
    // Only the length field is patched; the list keeps its real size. With T = 0xFFF0 the segment
    // would end at 16 + 65520 + 28 = 65564, which in 16 bits wraps to 28 and would seem to fit, so
    // the sum needs a wider type.
    putBig(hugeTargets, 2, huge.targetsLength, 2);
    const Refused cases[] = {
        {"(0, 0)", indices(0, 0), StatusCode::BadCommand},
        {"(1, 1)", indices(1, 1), StatusCode::BadCommand},
        {"(0, 2)", indices(0, 2), StatusCode::BadCommand},
        {"segment one byte short", shortByOne, StatusCode::BadCommand},
        {"T beyond the list", hugeTargets, StatusCode::BadCommand},
        {"header only", std::vector<UINT8>(16, 0), StatusCode::BadCommand},
        {"shorter than the header", std::vector<UINT8>(3, 0), StatusCode::BadCommand},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        xcopyRequest record{};
        EXPECT_EQ(parse(c.list, record).value, c.status);
        EXPECT_TRUE(untouched(record));
    }
    xcopyRequest record{};
    const std::vector<UINT8> list = listOf(ListSpec{});
    // The length is not zero, so it is the null pointer itself that has to be noticed.
    EXPECT_EQ(ParseXcopyList(nullptr, 100, &record).value, StatusCode::InternalError);
    EXPECT_EQ(ParseXcopyList(list.data(), static_cast<UINT32>(list.size()), nullptr).value, StatusCode::InternalError);
    EXPECT_TRUE(untouched(record));
}

TEST(XcopyCommand, DumpPrintsTheParsedFieldsInHexadecimal)
{
    xcopyRequest record{};
    ASSERT_EQ(parse(listOf(ListSpec{}), record).value, StatusCode::Success);
    std::ostringstream os;
    DumpXcopy(os, record);
    // Shows that the dump puts the stream back to decimal: left in hexadecimal, this would print
    // 1f.
    os << 31;
    EXPECT_EQ(os.str(), "\n Source:      LUN=0x2 LBA=0x1000 Len=0x10\n Destination: LUN=0x5 LBA=0x2000 Len=0x10\n31");
}

TEST(XcopyCommand, ContiguityFollowsTheDestinationAndOptionallyTheSource)
{
    // Sixteen blocks from 0x1000 and 0x2000 end just before 0x1010 and 0x2010, which are the only
    // start addresses that follow on.
    const xcopyRequest previous{0x1000, 0x10, 2, nullptr, nullptr, 0x2000, 0x10, 5, nullptr, nullptr, nullptr};
    struct Next {
        const char* name;
        UINT32 dstLun;
        UINT64 dstLba, srcLba;
        bool withoutSource, withSource;
    };
    const Next cases[] = {
        {"both follow on", 5, 0x2010, 0x1010, true, true},
        {"only the destination follows", 5, 0x2010, 0x9000, true, false},
        {"destination gap", 5, 0x2011, 0x1010, false, false},
        {"other destination LUN", 4, 0x2010, 0x1010, false, false},
    };
    for (const Next& c : cases) {
        SCOPED_TRACE(c.name);
        xcopyRequest next = previous;
        next.dstLun = c.dstLun;
        next.dstLBA = c.dstLba;
        next.srcLBA = c.srcLba;
        // The flag decides whether the source counts too: a source at 0x9000 is accepted with
        // false and refused with true, whereas a destination gap or another destination LUN is
        // refused either way.
        EXPECT_EQ(IsContiguousXcopy(previous, next, false), c.withoutSource);
        EXPECT_EQ(IsContiguousXcopy(previous, next, true), c.withSource);
    }
}

// The queue holds 64 records, oldest first; a full one refuses the next.
TEST(CopyManager, QueueHoldsSixtyFourRecordsInOrder)
{
    CopyManager& copies = *CopyManager::GetInstance();
    // The queue hands back the same pointers it was given, so the records must stay in place while
    // queued; the vector gets its full size, one more than the depth, at the start.
    std::vector<xcopyRequest> records(CopyManager::kQueueDepth + 1);
    for (int i = 0; i < CopyManager::kQueueDepth; ++i) {
        ASSERT_TRUE(copies.SendRequest(&records[i])) << i;
    }
    EXPECT_FALSE(copies.SendRequest(&records.back()));
    // Taking out every record checks the order and also leaves the shared queue empty for other
    // tests.
    for (int i = 0; i < CopyManager::kQueueDepth; ++i) {
        EXPECT_EQ(copies.ReceiveRequest(0), &records[i]) << i;
    }
    EXPECT_EQ(copies.ReceiveRequest(0), nullptr);
}

} // namespace
