#include "ixo/system/SystemClusterHooks.h"

#include <vector>

#include "ixo/cat/CATManager.h"
#include "ixo/clustermanager/ClusterManager.h"
#include "ixo/clustermanager/CmNeighbours.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/hostrequest/TopEnd.h"
#include "ixo/layout/LayoutNeighbours.h"
#include "ixo/system/SystemManager.h"
#include "ixo/system/SystemTiering.h"
#include "ixo/writejournal/J1Tag.h"

namespace {

SystemManager& manager() { return *SystemManager::GetInstance(); }
CATManager& cat() { return *CATManager::GetInstance(); }

class SystemForClusters : public CmNeighbours {
public:
    bool MinimalLoadMode() override { return manager().mMinimalLoad; }
    bool ClearDiskRequested() override { return manager().clearDiskRequested(); }
    bool PackLoaded() override { return manager().mDiskPackLoaded; }
    UINT32 TransTierZones() override { return manager().transTierSize; }
    void ControlWvLogging(UINT32 control) override { (void)manager().ControlWvLogging(control); }

    void SetCmThrottleTicks(UINT32 ticks) override { HRManager::GetInstance()->cmThrottleTicks = ticks; }
    void SetSynchronousWriteMode(bool on) override
    {
        TopEnd& topEnd = *TopEnd::GetInstance();
        if (on) {
            topEnd.setSynchronous();
        } else {
            topEnd.clearSynchronous();
        }
    }
    void WakeJ1DrainThread(bool trans) override { J1Tag::GetInstance()->WakeJ1TagDrainThread(trans); }
    bool HostNoSpace() const override { return HRManager::GetInstance()->noSpace(); }

    bool MayOverwriteOutsidePT() override { return cat().mayOverwriteOutsidePT; }
    bool MayOverwriteAcrossPools() override { return cat().mayOverwriteAcrossPools; }

    bool PhysicalTiering() const override { return manager().transTierMode == tiering::kPhysicalTier; }

    unsigned long CalendarSeconds() const override { return CalServ::getTime(); }
};

class SystemForLayout : public LayoutNeighbours {
public:
    std::vector<UINT32> TransTierZones() override
    {
        return ClusterManager::GetInstance()->GetPool(ClusterManager::CM_TRANS_POOL).OwnedZones();
    }
};

} // namespace

void RegisterSystemClusterHooks()
{
    // Never destroyed: the pools' threads may still ask while the process exits.
    static SystemForClusters* const clusters = new SystemForClusters;
    static SystemForLayout* const layout = new SystemForLayout;
    Registered<CmNeighbours>::Set(clusters);
    Registered<LayoutNeighbours>::Set(layout);
}
