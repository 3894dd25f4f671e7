// The quick consistency battery: nothing to check without a pack, and
// with one the managers' checks in their order, or one named manager's.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ixo/debug/DebugClass.h"
#include "ixo/system/SystemManager.h"

namespace {

class ConsistencyCheck : public ::testing::Test {
protected:
    void TearDown() override { SystemManager::GetInstance()->mDiskPackLoaded = false; }

    static std::string run(const char* module, bool& passed)
    {
        std::ostringstream out;
        passed = DebugClass::GetInstance()->intConsistencyCheck(out, true, module);
        return out.str();
    }
};

TEST_F(ConsistencyCheck, PassesWithoutAPack)
{
    bool passed = false;
    EXPECT_EQ(run(nullptr, passed), "No disk pack loaded.\n");
    EXPECT_TRUE(passed);
}

TEST_F(ConsistencyCheck, RunsEveryManagersCheckInOrder)
{
    SystemManager::GetInstance()->mDiskPackLoaded = true;
    bool passed = false;
    const std::string report = run(nullptr, passed);
    // The pack manager has no pack of its own here: its check refuses.
    EXPECT_FALSE(passed) << report;
    const std::string stars(36, '*');
    EXPECT_TRUE(report.starts_with(stars + "\nRunning internal consistency checks:\n"
                                           "DiskPackManager:\n----------------\n"
                                           "Result = StatusCode::DiskPackNotLoaded\n\n"))
        << report;
    size_t at = 0;
    for (const char* heading :
         {"\nRegionManager:\n---------------\n", "\nZoneManager:\n------------\n", "\nZ0IT:\n-----\n",
          "\nClusterManager:\n---------------\n", "\nCatManager:\n-----------\n", "\nHLBAT Cache:\n------------\n",
          "\nZMDT Cache:\n-----------\n", "Internal consistency checks complete\n"}) {
        const size_t found = report.find(heading, at);
        ASSERT_NE(found, std::string::npos) << heading << report;
        at = found;
    }
    EXPECT_TRUE(report.ends_with("Internal consistency checks complete\n" + stars + "\n"));
}

TEST_F(ConsistencyCheck, AModuleRunsOnlyItsOwnCheck)
{
    SystemManager::GetInstance()->mDiskPackLoaded = true;
    bool passed = false;
    std::string report = run("zoit", passed);
    EXPECT_TRUE(passed);
    EXPECT_NE(report.find("Z0IT:\n-----\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("Result = "), report.rfind("Result = ")) << report;
    // A key is compared whole.
    report = run("zo", passed);
    EXPECT_TRUE(passed);
    EXPECT_EQ(report.find("Result = "), std::string::npos) << report;
}

} // namespace
