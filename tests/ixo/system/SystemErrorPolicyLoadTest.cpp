// The error policy in the system's second load stage over a real pack
// (tests/support/SystemPack.h), brought up by the start-up: loaded after
// the event logs and before the cluster manager, with the limits the system
// policy set at start-up, and its global record reaching zone 0 through the
// system's services.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ixo/diskpack/ErrorPolicy.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonetable/Zone0InfoTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/SystemPack.h"
#include "tests/support/TempStateFolder.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }

class SystemErrorPolicyLoad : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        manager();
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
    }
};

TEST_F(SystemErrorPolicyLoad, TheSecondStageLoadsThePolicyAfterTheLogsAndItsRecordsReachZone0)
{
    const std::string output = systempack::passesOnPack([](systempack::SystemPack& pack) {
        EXPECT_TRUE(pack.startUp());
        ErrorPolicy& policy = *ErrorPolicy::GetInstance();
        std::ostringstream dump;
        policy.Dump(dump, false, true);
        EXPECT_NE(dump.str().find("Limits are SET. "), std::string::npos) << dump.str();
        EXPECT_NE(dump.str().find("Error counts (historical included)"), std::string::npos);
        policy.globalError(GlobalErrorTracker::USER_DATA_ZEROED);
        const Zone0UserInfo* global = Zone0InfoTable::GetInstance().GetEntry(ErrorPolicy::kGlobalEntry);
        EXPECT_TRUE(testwait::eventually([global] { return global->length == 32768; }));
        EXPECT_EQ(policy.globalErrorCount(GlobalErrorTracker::USER_DATA_ZEROED), 1u);
    });
    testconsole::expectInOrder(output, {"DiskLog LoadDiskPack passed", "EPM LoadDiskPack called",
                                        "EPM LoadDiskPack passed", "ClusterManager LoadDiskPack called"});
}

} // namespace
