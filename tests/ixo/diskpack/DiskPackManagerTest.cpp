// The disk pack manager, the error policy and the utilisation daemon as a
// unit without a pack sees them: no disks, empty lists, no slot for any
// logical disk, refusals for the changes that need a pack, the API points
// of the transfers and queries, the error limits as the system policy sets
// them, and a real pack lock.
#include "ixo/diskpack/DiskPackManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/diskmanager/DiskRequestRecords.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/DeathOutput.h"
#include "tests/support/ThreadRunner.h"

namespace {

// Trackers and locks take their records from the pools a running process
// has set up.
class PoolsSetUp : public ::testing::Environment {
public:
    // Called for its side effect: the first use builds the system manager, and the returned
    // pointer is not needed.
    void SetUp() override { SystemManager::GetInstance(); }
};

// The initialiser runs before `main`, which registers the environment in time for the first test.
// GoogleTest takes ownership and deletes the object, so it must not be deleted here; the variable
// exists just to have an initialiser.
[[maybe_unused]] ::testing::Environment* const pools = ::testing::AddGlobalTestEnvironment(new PoolsSetUp);

DiskPackManager& pack() { return *DiskPackManager::GetInstance(); }

TEST(DiskPackWithoutAPack, CountsAreZeroAndListsEmpty)
{
    IOTracker iot(IOTracker::READ);
    EXPECT_EQ(pack().getNumberOfAvailableDisks(iot), 0u);
    EXPECT_EQ(pack().getNumberOfAvailableFastDisks(iot), 0u);
    EXPECT_EQ(pack().getNumberOfAvailableBulkDisks(iot), 0u);
    EXPECT_EQ(pack().getNumberOfLogicalDisks(iot), 0u);
    EXPECT_EQ(pack().getNumberOfMissingDisks(iot), 0u);
    using List = StatusCode (DiskPackManager::*)(std::vector<UINT16>&, IOTracker&) const;
    // The list functions share one signature and are called through a member pointer. Having no
    // pack is no error for them: they report Success and add nothing, unlike the slot lookups in
    // the next test, which return an error status.
    for (List list :
         {&DiskPackManager::getAvailableDiskList, &DiskPackManager::getAvailableFastDiskList,
          &DiskPackManager::getAvailableBulkDiskList, &DiskPackManager::getAvailableCacheDiskList,
          &DiskPackManager::getAvailableHardCacheDiskList, &DiskPackManager::getAvailableHardFastCacheDiskList,
          &DiskPackManager::getPresentDiskList, &DiskPackManager::getMissingDiskList}) {
        // A fresh vector for each call, as the lists append to what they are given.
        std::vector<UINT16> disks;
        EXPECT_EQ((pack().*list)(disks, iot).value, StatusCode::Success);
        EXPECT_TRUE(disks.empty());
    }
    // Without a pack every resume reboots.
    EXPECT_TRUE(pack().diskPackChanged());
}

TEST(DiskPackWithoutAPack, NoSlotHoldsALogicalDiskAndChangesAreRefused)
{
    IOTracker iot(IOTracker::READ);
    // Recognisable starting values: the checks after the lookups show that a refused call leaves
    // its output arguments untouched.
    UINT16 slot = 7;
    UINT16 ld = 9;
    // The last argument decides which refusal comes back when no pack is loaded: DiskNotPresent
    // with true, DiskPackNotLoaded with false.
    EXPECT_EQ(pack().getSlotNum(0, slot, iot, true).value, StatusCode::DiskNotPresent);
    EXPECT_EQ(pack().getSlotNum(0, slot, iot, false).value, StatusCode::DiskPackNotLoaded);
    EXPECT_EQ(pack().getLdNum(0, ld, iot).value, StatusCode::DiskPackNotLoaded);
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(ld, 9);
    DiskPackManager::ExpungeParams expunge;
    expunge.slot = 5;
    EXPECT_EQ(pack().expungePhysicalDisk(expunge).value, StatusCode::DiskNotPresent);
    EXPECT_EQ(pack().setDiskPackName("renamed").value, StatusCode::DiskPackNotLoaded);
    char name[32] = "unchanged";
    EXPECT_EQ(pack().getDiskPackName(name, sizeof name).value, StatusCode::DiskPackNotLoaded);
    EXPECT_STREQ(name, "unchanged");
    std::ostringstream dump;
    pack().Dump(dump, true);
    // The last line holds just while no load has failed in this process. The manager is shared by
    // the tests, so one that provokes a failed load has to clear the reason again.
    EXPECT_EQ(dump.str(), "DISK PACK IS NOT LOADED, DPM HAS NO STATE\nNOT LOADED BECAUSE OF NO SPECIFIC ERROR\n");
}

// Runs the console command `apiError dpm <action> <point>` and returns the text it answers with.
// An armed point is state of the process and outlives this call.
std::string dpmPoint(const char* action, const std::string& point)
{
    return consoletest::body(consoletest::run({"apiError", "dpm", action, point}).output);
}

// An armed point answers before any disk is looked for: the call returns
// the point's status and the firing line names the point the call checks.
TEST(DiskPackWithoutAPack, EachTransferAndQueryAnswersItsOwnApiPoint)
{
    IOTracker iot(IOTracker::READ);
    DataWindow window(4096, 0, 4096);
    alignas(32) UINT8 sector[512] = {};
    _IORequest request{};
    UINT32 lba0 = 0;
    UINT32 lba1 = 0;
    const UINT64 lba = 0;
    // The ending of a point's name goes with the status it injects: DNP with DiskNotPresent, NE
    // with NotExecuted. Both fastest-read calls are listed under `readDataParallel.NE`, the point
    // of the plain parallel read. The lambdas hold references to the locals above, so the table
    // must not outlive them.
    const struct {
        std::string point;
        std::function<StatusCode()> call;
        StatusCode expected;
    } cases[] = {
        {"readData.DNP", [&] { return pack().readData(0, window, lba, iot); }, StatusCode::DiskNotPresent},
        {"writeData.DNP", [&] { return pack().writeData(0, window, lba, iot); }, StatusCode::DiskNotPresent},
        {"readThroughCache.DNP", [&] { return pack().readThroughCache(sector, 1, 0, lba, iot); },
         StatusCode::DiskNotPresent},
        {"writeThroughCache.DNP", [&] { return pack().writeThroughCache(sector, 1, 0, lba, iot); },
         StatusCode::DiskNotPresent},
        {"flush.DNP", [&] { return pack().flush(0, iot); }, StatusCode::DiskNotPresent},
        {"readDataParallel.NE", [&] { return pack().readDataParallel(&request, 0, iot); }, StatusCode::NotExecuted},
        {"writeDataParallel.NE", [&] { return pack().writeDataParallel(&request, 0, iot); }, StatusCode::NotExecuted},
        {"readDataParallel.NE", [&] { return pack().readDataFastest(&request, 0, iot); }, StatusCode::NotExecuted},
        {"readDataParallel.NE", [&] { return pack().readDataFastestParallel(&request, 0, 1, iot); },
         StatusCode::NotExecuted},
        {"getRMLBA.DNP", [&] { return pack().getRMLBA(0, lba0, lba1, iot); }, StatusCode::DiskNotPresent},
        {"getDPMMetaDataLBA.DNP", [&] { return pack().getDPMMetaDataLBA(0, 0, lba0, lba1, iot); },
         StatusCode::DiskNotPresent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        EXPECT_EQ(dpmPoint("enable", c.point), "Enabling dpm API injection point " + c.point + "!\n");
        StatusCode result = StatusCode::Success;
        // The console is captured around the call alone, so the answer of the enable command can't
        // be mistaken for the firing line.
        const std::string out = testconsole::consoleOf([&] { result = c.call(); });
        EXPECT_EQ(result.value, c.expected.value);
        // The status alone would prove little, since DiskNotPresent is also a plausible answer
        // where no pack is loaded. The printed line shows that the point fired, and which one.
        EXPECT_NE(out.find(" : Injecting API Error: " + c.point + " "), std::string::npos) << out;
        // Disarmed before the next case, because `readDataParallel.NE` is enabled three times in
        // this table and each round expects the enabling message anew.
        EXPECT_EQ(dpmPoint("disable", c.point), "Disabling dpm injection point " + c.point + "!\n");
    }
}

TEST(DiskPackManagerObject, ASecondInitializeIsRefused)
{
    ASSERT_TRUE(EventManager::GetInstance()->Initialize());
    EXPECT_EQ(pack().Initialize().value, StatusCode::Success);
    // The manager is one object for the whole process, so the first call above succeeds just once.
    // Another test in this program that initialises it earlier would make that one fail.
    EXPECT_EQ(pack().Initialize().value, StatusCode::InitFailed);
}

TEST(DiskPackManagerObject, TheDumpTellsTheLoadStateAndWhyNoPackIsLoaded)
{
    const auto dump = [] {
        std::ostringstream os;
        pack().Dump(os, false);
        return os.str();
    };
    // Puts the manager into the loading state by hand, with no disks behind it, which is enough
    // for the dump to treat its state as valid.
    pack().startDiskPackLoad();
    // Past the commit point the state is valid: the pack's picture follows.
    EXPECT_TRUE(dump().starts_with("DISK PACK IS LOADING, COMMIT POINT PASSED, STATE VALID\n\nglobl DIS offset = "))
        << dump();
    // A second stage that failed unloads the pack and locks loads out.
    pack().diskPackLoadStatus(StatusCode::DiskPackNotLoaded);
    EXPECT_EQ(dump(), "DISK PACK IS NOT LOADED, DPM HAS NO STATE\nNOT LOADED BECAUSE METADATA BAD (SOMEONE'S LDP "
                      "FAILED)\n");
    // The lock-out outlasts the failed load: the manager is neither loaded nor loading, yet still
    // refuses a new load.
    EXPECT_TRUE(pack().loadLockedOut());
    EXPECT_FALSE(pack().diskPackLoadedOrLoading());
    // The unload resets the failure reason. Without it the reason would stay behind in the shared
    // manager and show up in the dumps of later tests.
    EXPECT_EQ(pack().UnloadDiskPack().value, StatusCode::Success);
    EXPECT_EQ(pack().loadFailureReason(), DiskPackManager::NO_SPECIFIC_ERROR);
}

// The ending of the name matters: GoogleTest runs suites whose names end in DeathTest ahead of the
// others, so these tests fork before the ordinary ones have started threads.
class DiskPackManagerDeathTest : public DeathTestFixture {};

// Logical disk 24 is the number of none: every entry asserts rather than
// reading past the 24-entry table.
TEST_F(DiskPackManagerDeathTest, LogicalDisk24IsAnAssertionAtEveryEntry)
{
    IOTracker iot(IOTracker::READ);
    DataWindow window(4096, 0, 4096);
    alignas(32) UINT8 sector[512] = {};
    _IORequest request{};
    // The parallel transfers take the logical disk from the request, so the bad number has to be
    // planted here and not passed as an argument.
    request.ld = 24;
    UINT16 slot = 0;
    UINT64 capacity = 0;
    const UINT64 lba = 0;
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"getSlotNum", [&] { (void)pack().getSlotNum(24, slot, iot, true); }},
        {"getSlotNum locked",
         [&] {
             // This overload takes the flag before the tracker and is called with the pack lock
             // already held, here shared.
             ExtendingLockObject::SharedLockInstance hold(&pack().GetPackLock(), iot);
             (void)pack().getSlotNum(24, slot, true, iot);
         }},
        {"isHardCacheDisk",
         [&] {
             // Moves the manager out of the unloaded state, so that the query gets as far as its
             // check of the number. It runs inside the death test's child and leaves the parent's
             // manager alone.
             pack().startDiskPackLoad();
             (void)pack().isHardCacheDisk(24, iot);
         }},
        {"readData", [&] { (void)pack().readData(24, window, lba, iot); }},
        {"writeData", [&] { (void)pack().writeData(24, window, lba, iot); }},
        {"readDataParallel", [&] { (void)pack().readDataParallel(&request, 1, iot); }},
        {"readThroughCache", [&] { (void)pack().readThroughCache(sector, 1, 24, lba, iot); }},
        {"unmapDiskBlocks", [&] { pack().unmapDiskBlocks(24, lba, 8, iot); }},
        {"flush", [&] { (void)pack().flush(24, iot); }},
        {"getCapacity", [&] { (void)pack().getCapacity(24, &capacity, iot); }},
        {"rebootIfCritical",
         [&] {
             ExtendingLockObject::SharedLockInstance hold(&pack().GetPackLock(), iot);
             pack().rebootIfCritical(24);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child. GoogleTest matches the pattern against stderr, hence the
        // redirection of stdout. A call that returns normally reaches `exit(0)`, and the test then
        // fails on the exit status. The doubled backslashes make the parentheses literal, so the
        // text sought is `ldNo (24)`.
        EXPECT_EXIT(
            {
                sendStdoutToStderr();
                c.call();
                std::exit(0);
            },
            ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: ldNo \\(24\\)");
    }
}

TEST_F(DiskPackManagerDeathTest, AnEventOtherThanThePacksIsAnAssertion)
{
    // The assertion names the expunge event alone, although the handler also takes the two drive
    // events of the next test; those are answered before this check is reached.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            DiskPackManager::doDpmEvent(DISK_HOTPLUG_EVENT, &pack(), 0, nullptr);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: event == PHYS_DISK_EXPUNGE_EVENT");
}

// The power events name a slot in their word: one past the six bays is
// refused, not looked up.
TEST(DiskPackManagerObject, APowerEventForASlotAbove5IsRefused)
{
    // Slots run from 0 to 5, so 6 is the first number out of range. The refusal must be printed
    // and the usual line for an event must not, for insertion and removal alike.
    for (EVENT_TYPE event : {QA_INSERT_DRIVE, QA_REMOVE_DRIVE}) {
        const std::string out =
            testconsole::consoleOf([&] { DiskPackManager::doDpmEvent(event, &pack(), 6, nullptr); });
        EXPECT_NE(out.find("for slot 6 refused: no such slot"), std::string::npos) << out;
        EXPECT_EQ(out.find("Event Occurred"), std::string::npos) << out;
    }
}

// Standby holds the lock exclusively until resume; meanwhile no other
// thread gets it.
TEST(DiskPackLock, AnExclusiveHoldKeepsOtherThreadsOut)
{
    ExtendingLockObject& lock = pack().GetPackLock();
    EXPECT_STREQ(lock.GetName(), "eGlobalDIS");
    // The thread ends without releasing, and the lock stays held on its behalf.
    threadtest::runOnThread("tStandbyTest", 100, [&] { EXPECT_EQ(lock.LockExclusive().value, StatusCode::Success); });
    // A try and not a plain lock, which would wait for good here, since the release comes later in
    // this same test.
    threadtest::runOnThread("tOtherTest", 100, [&] { EXPECT_NE(lock.TryLockExclusive().value, StatusCode::Success); });
    threadtest::runOnThread("tResumeTest", 100, [&] {
        // The release comes from a different thread than the locking did, so the releasing thread
        // first makes itself the owner.
        lock.SetOwner();
        lock.LockRelease();
    });
    threadtest::runOnThread("tOtherTest", 100, [&] {
        // Success shows that the release took effect. The lock belongs to the shared manager, so
        // it is let go again for the tests that follow.
        EXPECT_EQ(lock.TryLockExclusive().value, StatusCode::Success);
        lock.LockRelease();
    });
}

TEST(ErrorLimits, EachSetterSetsItsLimitAndFlag)
{
    ErrorLimit limit;
    EXPECT_FALSE(limit.limitsSet());
    limit.setBlockLimit(100);
    limit.setRateLimit(10, 3600);
    // Two of the three limits are not enough: `limitsSet()` turns true with the last one, the
    // short timeout limit.
    EXPECT_FALSE(limit.limitsSet());
    limit.setShortTimeoutLimit(8, 28800);
    EXPECT_TRUE(limit.limitsSet());
    EXPECT_EQ(limit.getBlockLimit(), 100u);
    EXPECT_EQ(limit.rateCount, 10u);
    EXPECT_EQ(limit.rateWindow, 3600u);
    EXPECT_EQ(limit.shortLimit, 8u);
    EXPECT_EQ(limit.shortWindow, 28800u);
}

TEST(ErrorPolicyWithoutErrors, NoSlotHasACount)
{
    threadtest::runOnThread("tPolicyQuery", 100, [] {
        // A nonzero start value shows that the refused query still writes its output, setting 77
        // to 0. The slot lookups of the pack manager leave theirs alone.
        UINT16 count = 77;
        EXPECT_EQ(ErrorPolicy::GetInstance()->GetErrorCount(0, count).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(count, 0);
    });
}

TEST(UtilizationDaemon, ALoadedPackStartsWithoutWatermarks)
{
    DiskUtilizationDaemon& daemon = *DiskUtilizationDaemon::GetInstance();
    // A mark left over from before gives the load something to clear; starting from 0, the check
    // below would pass even if the load did nothing.
    daemon.mWatermarkStatus = DiskUtilizationDaemon::kHighWatermark;
    EXPECT_EQ(daemon.LoadDiskPack().value, StatusCode::Success);
    EXPECT_EQ(daemon.mWatermarkStatus, 0u);
    EXPECT_EQ(daemon.UnloadDiskPack().value, StatusCode::Success);
}

} // namespace
