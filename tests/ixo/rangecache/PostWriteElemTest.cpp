#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/PostWriteElem.h"
#include "tests/support/DataBufferTestSupport.h"

namespace {

// Transactions come from the process pools.
class PostWriteElemPrint : public databuffertest::PoolsFixture {};

std::string printed(const PostWriteElem& pwe)
{
    std::ostringstream out;
    out << pwe;
    return out.str();
}

std::string hexText(UINT64 value, UINT32 kind)
{
    std::ostringstream out;
    out << HexPrint{value, kind};
    return out.str();
}

TEST(PostWriteElem, StartsEmptyWithUnsetEntries)
{
    const PostWriteElem pwe;
    EXPECT_EQ(pwe.GetNumEntries(), 0u);
    EXPECT_FALSE(pwe.oneAtATime || pwe.wroteNewClusters || pwe.mayUnlock || pwe.hasUnlocked || pwe.transIO);
    EXPECT_EQ(pwe.firstTag, nullptr);
    EXPECT_EQ(pwe.setIot, nullptr);
    for (const PostWriteElem::Entry& entry : pwe.entries) {
        EXPECT_EQ(entry.cto, nullptr);
        EXPECT_EQ(entry.request, nullptr);
        EXPECT_EQ(entry.iot, nullptr);
        EXPECT_EQ(entry.status.value, StatusCode::LastStatusCode);
    }
}

TEST(PostWriteElem, PrintsAnEmptyElementWithoutEntryLines)
{
    const PostWriteElem pwe;
    EXPECT_EQ(printed(pwe), "PWE " + hexText(reinterpret_cast<uintptr_t>(&pwe), 2) +
                                " numEntries = 0 numTags = 0 totalLength = 0 IOT for this set = " + hexText(0, 4) +
                                " oneAtATime=0 wroteNewClusters=0 mayUnlock=0 hasUnlocked=0\n"
                                "Write requests:\n"
                                "Tags:\n"
                                "Failed to find tag list.\n");
}

// An entry whose locked range is an unmap marks the element and its own line.
TEST_F(PostWriteElemPrint, PrintsEntriesWithTheirTransactionsAndTrims)
{
    IOTracker setIot(IOTracker::READ);
    IOTracker requestIot(IOTracker::READ);
    CacheTrackerObject trim(0, 0x100, 8, &requestIot);
    trim.mTrimCount = 1;
    PostWriteElem pwe;
    pwe.numEntries = 2;
    pwe.numTags = 3;
    pwe.totalLength = 24;
    pwe.setIot = &setIot;
    pwe.oneAtATime = true;
    pwe.hasUnlocked = true;
    pwe.entries[0] = {2, 0x100, 8, &trim, nullptr, StatusCode::Success, &requestIot};
    pwe.entries[1] = {2, 0x800, 16, nullptr, nullptr, StatusCode::Success, nullptr};
    const std::string text = printed(pwe);
    const std::string head =
        "PWE " + hexText(reinterpret_cast<uintptr_t>(&pwe), 2) +
        " numEntries = 2 (has UNMAP/WRITESAME) numTags = 3 totalLength = 12288 IOT for this set = " +
        hexText(setIot.getID(), 4) + " oneAtATime=1 wroteNewClusters=0 mayUnlock=0 hasUnlocked=1\n";
    EXPECT_EQ(text, head + "Write requests:\n" + "  ENTRY# 0 LUN = 2 LBA = " + hexText(0x100, 4) +
                        " length = 8 iot = " + hexText(requestIot.getID(), 4) + " (has UNMAP/WRITESAME)\n" +
                        "  ENTRY# 1 LUN = 2 LBA = " + hexText(0x800, 4) + " length = 16 iot = " + hexText(0, 4) + "\n" +
                        "Tags:\n" + "Failed to find tag list.\n");
    trim.mTrimCount = 0;
}

} // namespace
