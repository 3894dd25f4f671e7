// The cluster manager's questions as the system manager answers them: the
// system's load state and tier, the host side's throttle, write mode and
// no-space words, the CAT's overwrite settings.
#include <gtest/gtest.h>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemTiering.h"

namespace {

// Moves values both ways between the manager singletons and the CmNeighbours object that answers()
// looks up. One test sets fields of SystemManager and asks for them, another writes through the
// object and reads HRManager and TopEnd, and the last sets CATManager's fields. Each test calls
// SystemManager::GetInstance() before its first answers(). The singletons are shared by the tests,
// so each test ends by switching off what it switched on.
CmNeighbours& answers() { return Registered<CmNeighbours>::Get(); }

TEST(SystemClusterHooks, TheSystemsStateAndTierAnswerAsTheyStand)
{
    SystemManager& manager = *SystemManager::GetInstance();
    manager.mMinimalLoad = true;
    manager.mDiskPackLoaded = true;
    manager.setClearDiskRequested(true);
    manager.transTierSize = 7;
    manager.transTierMode = tiering::kPhysicalTier;
    EXPECT_TRUE(answers().MinimalLoadMode());
    EXPECT_TRUE(answers().PackLoaded());
    EXPECT_TRUE(answers().ClearDiskRequested());
    EXPECT_EQ(answers().TransTierZones(), 7u);
    EXPECT_TRUE(answers().PhysicalTiering());

    manager.mMinimalLoad = false;
    manager.mDiskPackLoaded = false;
    manager.setClearDiskRequested(false);
    manager.transTierSize = manager.defaultTransTierSize;
    manager.transTierMode = 0;
    EXPECT_FALSE(answers().MinimalLoadMode());
    EXPECT_FALSE(answers().PackLoaded());
    EXPECT_FALSE(answers().ClearDiskRequested());
    // The tier size is back at its default here, but only the mode is asked for again.
    EXPECT_FALSE(answers().PhysicalTiering());
}

TEST(SystemClusterHooks, TheThrottleAndWriteModeReachTheHostSide)
{
    SystemManager::GetInstance();
    HRManager& hrm = *HRManager::GetInstance();
    TopEnd& topEnd = *TopEnd::GetInstance();
    answers().SetCmThrottleTicks(120);
    answers().SetSynchronousWriteMode(true);
    EXPECT_EQ(hrm.cmThrottleTicks, 120u);
    EXPECT_TRUE(topEnd.syncMode);
    answers().SetCmThrottleTicks(0);
    answers().SetSynchronousWriteMode(false);
    EXPECT_EQ(hrm.cmThrottleTicks, 0u);
    EXPECT_FALSE(topEnd.syncMode);

    // cmThrottleTicks was just set back to 0 and nonCMThrottleTicks has not been touched. The
    // change to true below therefore comes from nonCMThrottleTicks alone.
    EXPECT_FALSE(answers().HostNoSpace());
    hrm.nonCMThrottleTicks = 5;
    EXPECT_TRUE(answers().HostNoSpace());
    hrm.nonCMThrottleTicks = 0;
}

TEST(SystemClusterHooks, TheCatsOverwriteSettingsStartOffAndAnswerAsSet)
{
    SystemManager::GetInstance();
    CATManager& cat = *CATManager::GetInstance();
    EXPECT_FALSE(answers().MayOverwriteOutsidePT());
    EXPECT_FALSE(answers().MayOverwriteAcrossPools());
    // The two settings go on one after the other, so an answer wired to the wrong field would show
    // while only the first is set.
    cat.mayOverwriteOutsidePT = true;
    EXPECT_TRUE(answers().MayOverwriteOutsidePT());
    EXPECT_FALSE(answers().MayOverwriteAcrossPools());
    cat.mayOverwriteAcrossPools = true;
    EXPECT_TRUE(answers().MayOverwriteAcrossPools());
    cat.mayOverwriteOutsidePT = false;
    cat.mayOverwriteAcrossPools = false;
}

} // namespace
