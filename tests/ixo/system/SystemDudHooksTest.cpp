// The utilisation daemon's LUN check as the system answers it: the host
// request manager's highest LUN and the CAT's LUN sizes, on a loaded pack
// whose disks hold less than one LUN of the default size.
#include <gtest/gtest.h>

#include "ixo/cat/CATManager.h"
#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/system/SystemManager.h"
#include "tests/ixo/clustermanager/ClusterPackFixture.h"

namespace {

TEST(SystemDudHooks, TheFirstLunIsMadeOnceAndThenCoversTheCapacity)
{
    clusterpack::onLoadedPack([] {
        CATLookupTable& table = CATManager::GetInstance()->GetCATLookupTable();
        DiskUtilizationDaemon& daemon = *SystemManager::GetInstance()->mDiskUtilizationDaemon;
        ASSERT_FALSE(table.HasLunBeenUsed(0, true));
        HAManager::GetInstance()->autoLunCreate = true;

        daemon.DUDUpdate(false, nullptr);
        const UINT64 capacity = daemon.mTotalClusters << SystemDrivePackInfo.mClusterSectorBits;
        ASSERT_GT(capacity, 0u);
        ASSERT_LT(capacity, SystemDrivePackInfo.mMaxDefaultLBA + 1);
        ASSERT_TRUE(table.HasLunBeenUsed(0, true));
        EXPECT_EQ(table.GetMaxLbaSupported(0), SystemDrivePackInfo.mMaxDefaultLBA);

        daemon.CheckLun();
        EXPECT_FALSE(table.HasLunBeenUsed(1, true));
        EXPECT_EQ(HRManager::GetInstance()->maxLun, 0u);
    });
}

} // namespace
