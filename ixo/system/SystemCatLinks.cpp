// The answers of the scavenger ticker, the cluster scavenger, the bitmap
// block updates monitor, the host request manager and the system manager
// to the CAT below them, registered when the process image loads.
#include "ixo/cat/CatNeighbours.h"
#include "ixo/foundation/Registration.h"
#include "ixo/hostapp/CalServ.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/reclaim/BitmapBlockUpdatesMonitor.h"
#include "ixo/reclaim/ClusterScavenger.h"
#include "ixo/reclaim/ScavengerTicker.h"
#include "ixo/system/SystemManager.h"

namespace {

class SystemCatNeighbours : public Registration<CatNeighbours> {
public:
    UINT8 ScavengerTick() override { return ScavengerTicker::GetInstance()->tick8(); }
    UINT32 HighestLun() override { return HRManager::GetInstance()->maxLun; }
    UINT32 MaxLuns() override { return SystemManager::GetInstance()->mMaxLuns; }
    bool BgThreadsAllowed() override { return SystemManager::GetInstance()->mAllowBgThreads; }
    CacheRangeTracker* HostLbaCache() override { return SystemManager::GetInstance()->pHostLbaCacheTracker; }
    void RecordLatency(unsigned long milliseconds) override
    {
        SystemManager::GetInstance()->RecordLatency(milliseconds);
    }
    void StopScavenger() override { ClusterScavenger::GetInstance()->Stop(); }
    void ResumeScavenger() override { ClusterScavenger::GetInstance()->Resume(); }
    void MonitorDeleteLun(UINT32 lun, IOTracker& iot) override
    {
        (void)BitmapBlockUpdatesMonitor::GetInstance()->DeleteLUN(lun, iot); // the deletion goes on regardless
    }
    void MonitorCompleteLunDelete(IOTracker& iot) override
    {
        (void)BitmapBlockUpdatesMonitor::GetInstance()->CompleteLunDelete(iot);
    }
    unsigned long HostIops() override { return HRManager::GetInstance()->getIOPS(); }
    // TODO(hostapp): the host manager's rebuild flag, set while a degraded relayout runs.
    bool RebuildInProgress() override { return false; }
    long CalendarTime() override
    {
        long seconds = 0;
        return CalServ::GetInstance()->getTime(seconds).ok() ? seconds : 0;
    }
    bool AlarmExists(UINT32 source) override
    {
        long remaining = 0;
        return CalServ::GetInstance()->queryAlarm(source, remaining).ok();
    }
    StatusCode RegisterOneShotAlarm(UINT32 source, long seconds) override
    {
        return CalServ::GetInstance()->registerAlarm(source, CalServ::ONE_SHOT, static_cast<unsigned long>(seconds));
    }
    bool IsAlarmExpired(UINT32 source) override { return CalServ::GetInstance()->isAlarmExpired(source); }
};

// Never destroyed: host threads may still ask while the process exits.
SystemCatNeighbours* const neighbours = new SystemCatNeighbours;

} // namespace
