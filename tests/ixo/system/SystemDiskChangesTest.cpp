// Disk add, remove and expunge as the system manager passes them on, and
// the console's one-time error injection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ixo/diskmanager/DiskInterface.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/layout/LayoutManager.h"
#include "ixo/metajournal/J2Manager.h"
#include "ixo/pagecache/BFCPack.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/Eventually.h"
#include "tests/support/KernelStandIn.h"
#include "tests/support/SystemPack.h"
#include "tests/support/TempStateFolder.h"

namespace {

using Request = LayoutManager::Request;

// Sends disk changes through SystemManager on a started pack and looks at where each one arrives:
// the page cache's disks and rebuild count, the pending layout requests, the event log and the
// printed output. State is checked inside the function given to passesOnPack, and the printed
// lines afterwards in the output it returns. Counts are compared with values taken after start-up.
// The second test arms errors by console command and reads the spill error back from J2Manager.
SystemManager& manager() { return *SystemManager::GetInstance(); }

// Declared ahead because eventPosted() polls it. It looks once and does not wait.
bool eventInLog(const std::string& text);

// The event log writes what is posted on its own thread.
bool eventPosted(const std::string& text)
{
    return testwait::eventually([&text] { return eventInLog(text); });
}

bool eventInLog(const std::string& text)
{
    EventLogManager& log = *manager().mEventLog;
    for (UINT32 slot = 0; slot < log.GetCachedLogWriteIndex(); ++slot) {
        // The whole text must be equal; a record that merely contains it does not count.
        if (std::string(log.GetCachedRecord(slot).text) == text) {
            return true;
        }
    }
    return false;
}

// The layout requests as (kind, logical disk) pairs, from the `from`th on.
std::vector<std::pair<UINT32, UINT16>> requestsFrom(size_t from)
{
    std::vector<std::pair<UINT32, UINT16>> pairs;
    const std::vector<Request> requests = LayoutManager::GetInstance()->PendingRequests();
    // `from` is the list's size at an earlier moment, so this works only while requests are
    // appended and none are taken out in between. A `from` at or past the end gives an empty list.
    for (size_t at = from; at < requests.size(); ++at) {
        pairs.emplace_back(requests[at].kind, requests[at].ld);
    }
    return pairs;
}

class SystemDiskChanges : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        manager();
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
    }
};

TEST_F(SystemDiskChanges, EachChangeIsPostedAndPassedOnButACacheSlotIsNotLaidOutAgain)
{
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        // The default board's slot 5 is a hard cache slot.
        constexpr unsigned short kCacheSlot = 5;
        // Set before startUp(), so the slot already has its cache type while the pack comes up.
        kernelstandin::state().slotTypes[kCacheSlot] = 2;
        if (!pack.startUp()) {
            ADD_FAILURE() << "no pack loaded";
            return;
        }
        EXPECT_EQ(rtpGetSlotType(kCacheSlot), 2u);
        EXPECT_NE(rtpGetSlotType(1), 2u);
        LayoutManager* layout = LayoutManager::GetInstance();
        BFCPack<BFCProductionParams>* cache = BFCPackProduction::GetInstance();
        // Taken after start-up, so requests and rebuilds from the start-up itself are not counted
        // as the test's own.
        const size_t before = layout->PendingRequests().size();
        const UINT32 rebuilds = cache->GetRebuildRequests();

        // Logical disk 3 goes into ordinary slot 1 and logical disk 4 into the cache slot. The two
        // numbers differ in both pairs, so exchanged arguments would show.
        manager().AddDisk(3, 1);
        manager().AddDisk(4, kCacheSlot);
        EXPECT_TRUE(cache->HasDisk(3));
        manager().RemoveDisk(4, kCacheSlot);
        manager().ExpungeDisk(3, 1);
        EXPECT_FALSE(cache->HasDisk(3));
        EXPECT_FALSE(cache->HasDisk(4));
        // All four changes ask the cache for a rebuild, including the two on the cache slot.
        EXPECT_EQ(cache->GetRebuildRequests(), rebuilds + 4);

        // Four changes leave three requests. Adding disk 4 in the cache slot is passed on, but
        // removing it is not, and expunging disk 3 arrives as a kRemoveDisk request.
        const std::vector<std::pair<UINT32, UINT16>> expected = {
            {LayoutManager::kAddDisk, 3}, {LayoutManager::kAddDisk, 4}, {LayoutManager::kRemoveDisk, 3}};
        EXPECT_EQ(requestsFrom(before), expected);
        for (const char* text :
             {"SM: add physical disk 1 (logical disk 3)", "SM: add physical disk 5 (logical disk 4)",
              "SM: remove physical disk 5 (logical disk 4)", "SM: expunge physical disk 1 (logical disk 3)"}) {
            EXPECT_TRUE(eventPosted(text)) << text;
        }
    });
    for (const char* text :
         {"SM: AddDisk: ld #3, Slot #1", "DiskPack after adding LD 3 at slot 1", "SM: RemoveDisk: ld #4, Slot #5",
          "DiskPack after removing LD 4 at slot 5", "SM: ExpungeDisk: ld #3, Slot #1"}) {
        EXPECT_NE(output.find(text), std::string::npos) << text;
    }
    // Expunge prints its opening line but no pack listing after it, unlike add and remove.
    EXPECT_EQ(output.find("DiskPack after expunging"), std::string::npos);
}

TEST(SystemDiskChangesCommand, InjectErrorArmsOnlyADecimalSlotUpTo5)
{
    struct Case {
        std::vector<std::string> words;
        int result;
        const char* printed;
    };
    // `printed` need only occur somewhere in the output. "65536" must be refused as it stands and
    // not wrap round to disk 0, and "readable" is taken as read, so the kind need not match
    // exactly.
    const Case cases[] = {
        {{"injectError", "2"}, -1, "Error: Invalid argc: usage: injectError physDisk read|write|spill\n"},
        {{"injectError", "6", "read"}, -1, "Got Disk 6\nError: Disk 6 greater than 5\n"},
        {{"injectError", "x", "read"}, -1, "Error: Disk x greater than 5\n"},
        {{"injectError", "65536", "write"}, -1, "Error: Disk 65536 greater than 5\n"},
        {{"injectError", "2", "readable"}, 0, "Current disk count = 0\nInjecting READ error into disk 2\n"},
        {{"injectError", "4", "write"}, 0, "Injecting WRITE error into disk 4\n"},
        {{"injectError", "3", "spill"}, 0, "Injecting journal spill error disk 3\n"},
        {{"injectError", "3", "erase"}, -1, "Error: Invalid argc: usage: injectError physDisk read|write\n"},
    };
    manager();
    for (const Case& c : cases) {
        // Every case has at least two words; only the third may be absent.
        SCOPED_TRACE(c.words[1] + " " + (c.words.size() > 2 ? c.words[2] : ""));
        consoletest::Run run = consoletest::run(c.words);
        EXPECT_EQ(run.result, c.result);
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << run.output;
    }
    J2Manager* j2 = J2Manager::GetInstance();
    // Disk 2 was given a read error, which must not count as a spill error.
    EXPECT_FALSE(j2->TakeSpillError(2));
    EXPECT_TRUE(j2->TakeSpillError(3));
    // Taking the error clears it, so the second call for disk 3 finds nothing.
    EXPECT_FALSE(j2->TakeSpillError(3));
}

} // namespace
