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
#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/ConsoleRun.h"
#include "tests/support/ThreadRunner.h"

namespace {

// Trackers and locks take their records from the pools a running process
// has set up.
class PoolsSetUp : public ::testing::Environment {
public:
    void SetUp() override { SystemManager::GetInstance(); }
};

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
    for (List list :
         {&DiskPackManager::getAvailableDiskList, &DiskPackManager::getAvailableFastDiskList,
          &DiskPackManager::getAvailableBulkDiskList, &DiskPackManager::getAvailableCacheDiskList,
          &DiskPackManager::getAvailableHardCacheDiskList, &DiskPackManager::getAvailableHardFastCacheDiskList,
          &DiskPackManager::getPresentDiskList, &DiskPackManager::getMissingDiskList}) {
        std::vector<UINT16> disks;
        EXPECT_EQ((pack().*list)(disks, iot).value, StatusCode::Success);
        EXPECT_TRUE(disks.empty());
    }
    EXPECT_FALSE(pack().diskPackChanged());
}

TEST(DiskPackWithoutAPack, NoSlotHoldsALogicalDiskAndChangesAreRefused)
{
    IOTracker iot(IOTracker::READ);
    UINT16 slot = 7;
    UINT16 ld = 9;
    EXPECT_EQ(pack().getSlotNum(0, slot, iot, true).value, StatusCode::DiskNotPresent);
    EXPECT_EQ(pack().getLdNum(0, ld, iot).value, StatusCode::DiskNotPresent);
    EXPECT_EQ(slot, 7);
    EXPECT_EQ(ld, 9);
    EXPECT_FALSE(pack().isHardCacheDisk(23, iot));
    EXPECT_EQ(pack().expungePhysicalDisk(5, "COMMAND LINE EXPUNGE").value, StatusCode::DiskNotPresent);
    EXPECT_EQ(pack().setDiskPackName("renamed").value, StatusCode::DiskPackNotLoaded);
    char name[32] = "unchanged";
    EXPECT_EQ(pack().getDiskPackName(name, sizeof name).value, StatusCode::DiskPackNotLoaded);
    EXPECT_STREQ(name, "unchanged");
    std::ostringstream dump;
    pack().Dump(dump, true);
    EXPECT_EQ(dump.str(), "DISK PACK IS NOT LOADED, DPM HAS NO STATE\nNOT LOADED BECAUSE OF NO SPECIFIC ERROR\n");
}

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
        const std::string out = testconsole::consoleOf([&] { result = c.call(); });
        EXPECT_EQ(result.value, c.expected.value);
        EXPECT_NE(out.find(" : Injecting API Error: " + c.point + " "), std::string::npos) << out;
        EXPECT_EQ(dpmPoint("disable", c.point), "Disabling dpm injection point " + c.point + "!\n");
    }
}

// Standby holds the lock exclusively until resume; meanwhile no other
// thread gets it.
TEST(DiskPackLock, AnExclusiveHoldKeepsOtherThreadsOut)
{
    ExtendingLockObject& lock = pack().GetPackLock();
    EXPECT_STREQ(lock.GetName(), "eGlobalDIS");
    threadtest::runOnThread("tStandbyTest", 100, [&] { EXPECT_EQ(lock.LockExclusive().value, StatusCode::Success); });
    threadtest::runOnThread("tOtherTest", 100, [&] { EXPECT_NE(lock.TryLockExclusive().value, StatusCode::Success); });
    threadtest::runOnThread("tResumeTest", 100, [&] {
        lock.SetOwner();
        lock.LockRelease();
    });
    threadtest::runOnThread("tOtherTest", 100, [&] {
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
        UINT16 count = 77;
        EXPECT_EQ(ErrorPolicy::GetInstance()->GetErrorCount(0, count).value, StatusCode::DiskNotPresent);
        EXPECT_EQ(count, 0);
    });
}

TEST(UtilizationDaemon, ALoadedPackStartsWithoutWatermarks)
{
    DiskUtilizationDaemon& daemon = *DiskUtilizationDaemon::GetInstance();
    daemon.mWatermarkStatus = DiskUtilizationDaemon::kHighWatermark;
    EXPECT_EQ(daemon.LoadDiskPack().value, StatusCode::Success);
    EXPECT_EQ(daemon.mWatermarkStatus, 0u);
    EXPECT_EQ(daemon.UnloadDiskPack().value, StatusCode::Success);
}

} // namespace
