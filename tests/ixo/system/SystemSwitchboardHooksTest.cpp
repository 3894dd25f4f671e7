// The switchboard's inputs as the system manager answers them: the pack's
// and the host's used bytes from the utilisation daemon's clusters, the
// host view once the host has reported, nothing while the daemon has no
// capacity.
#include <gtest/gtest.h>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/diskpack/DiskUtilizationDaemon.h"
#include "ixo/scheduler/SwitchboardInputs.h"
#include "ixo/system/SystemManager.h"

namespace {

TEST(SystemSwitchboardHooks, TheDaemonsUsedClustersAndHostReportAnswerInBytes)
{
    SystemManager* manager = SystemManager::GetInstance();
    DiskUtilizationDaemon& daemon = *DiskUtilizationDaemon::GetInstance();
    const UINT32 clusterBits = SystemDrivePackInfo.mClusterSizeBits;
    SystemDrivePackInfo.mClusterSizeBits = 20;
    manager->mDiskPackLoaded = true;
    daemon.mDiskPackLoaded = true;
    daemon.mUsedClusters = 16 * 1024 + 100;
    daemon.mFreeClusters = 3;
    SwitchboardInputs& inputs = switchboardInputs();
    EXPECT_TRUE(inputs.PackLoaded());
    EXPECT_FALSE(inputs.HostCapacityView()) << "until the host reports";
    EXPECT_FALSE(inputs.LunDeletesPending());

    daemon.SetUsedCapacityHost((UINT64{100} << 20) - 1);
    EXPECT_TRUE(inputs.HostCapacityView());
    EXPECT_EQ(inputs.HostUsedBytes(), UINT64{100} << 20) << "the host's bytes rounded up to clusters";
    EXPECT_EQ(inputs.ArrayUsedBytes(), UINT64{16 * 1024 + 100} << 20);

    daemon.mDiskPackLoaded = false;
    EXPECT_EQ(inputs.ArrayUsedBytes(), 0u) << "the daemon has no capacity";

    (void)daemon.UnloadDiskPack();
    manager->mDiskPackLoaded = false;
    SystemDrivePackInfo.mClusterSizeBits = clusterBits;
}

} // namespace
