// The snapshot thread "tZMDTSnap": every 30 seconds, once a pack is loaded
// and the disks are powered, it runs as background process 2 "ZMDTSnap",
// takes a snapshot at most once an hour when host requests came in since
// the previous hourly check, and has the zone temperatures cooled and saved.
#include <mutex>

#include "ixo/debug/SystemStateQueries.h"
#include "ixo/diskmanager/DiskPowerManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/zonetable/ZmdtSnapshot.h"
#include "ixo/zonetable/ZoneMetaDataTracker.h"
#include "platform/vx/taskLib.h"

namespace {

using namespace zmdtsnap;

// The code-path priority of the background processes' task groups.
constexpr int kBackgroundCodePathPriority = 202;

// Snapshots wait while the disks sleep or are off.
bool powerAllowsWork(const DiskPowerManager& power)
{
    const DiskPowerManager::DiskPMStateType state = power.GetSystemState();
    return state == DiskPowerManager::kFullPower || state == DiskPowerManager::kPowerIdle ||
           state == DiskPowerManager::kWaking;
}

UINT32 secondsNow() { return static_cast<UINT32>(getTimeSecond()); }

UINT64 millisecondsSince(UINT64 start) { return ticksToUs(getTimebase() - start) / 1000; }

} // namespace

StatusCode ZoneMetaDataTracker::JoinAndCreateZmdtSnap(UINT32* count, bool& created, bool skip)
{
    BgSched::BackgroundProcess* process = mSnapBgProcess.load();
    if (process == nullptr) {
        // No snapshot thread yet: nothing to run as.
        if (count != nullptr) {
            *count = 0;
        }
        return StatusCode::NotExecuted;
    }
    int priority = kBackgroundCodePathPriority;
    vxworks_code_path_priority_start(&priority);
    process->Group().join();
    process->scheduler->start(process, false, nullptr);
    const StatusCode status = CreateZmdtSnap(*process, count, created, skip);
    process->scheduler->stop(process, true, true, nullptr);
    process->Group().leave();
    vxworks_code_path_priority_end(&priority);
    return status;
}

void ZoneMetaDataTracker::ZMDTSnapThreadLoop()
{
    const DiskPowerManager& power = *DiskPowerManager::GetInstance();
    BgSched::BackgroundProcess process(BgSched::BGP_ID_ZMDT_SNAP, "ZMDTSnap");
    int priority = kBackgroundCodePathPriority;
    vxworks_code_path_priority_start(&priority);
    process.Group().join();
    mSnapBgProcess.store(&process);
    ZmdtSnapSystem& system = zmdtSnapSystem();
    for (;;) {
        if (!system.BackgroundThreadsAllowed()) {
            coutTrace << "suspending " << selfThreadName() << " task" << std::endl;
            (void)vx::taskSuspend(vx::taskIdSelf()); // resumed from outside, or never
        }
        vx::taskDelay(static_cast<int>(kPassSeconds) * cached_sysclk_rate_get());
        if (!systemDiskPackLoaded() || !powerAllowsWork(power)) {
            continue;
        }
        process.scheduler->start(&process, false, nullptr);
        if (secondsNow() - mLastSnapCheckTime >= kSnapPeriodSeconds) {
            const UINT32 requests = system.HostRequestCount();
            if (requests != mLastSnapHostRequestCount) {
                const UINT64 start = getTimebase();
                UINT32 count = 0;
                bool created = false;
                const StatusCode status = CreateZmdtSnap(process, &count, created, false);
                mLastSnapCroCount = count;
                coutTrace << "[" << selfThreadName() << "] "
                          << "ZMDT Snapshot: " << (created ? "created " : "wrote ") << count << " CROs in "
                          << millisecondsSince(start) << "mS with " << status << std::endl;
            }
            mLastSnapCheckTime = secondsNow();
            mLastSnapHostRequestCount = requests;
        }
        system.UpdateZoneTemperatures();
        process.scheduler->stop(&process, true, true, nullptr);
    }
}

int ZMDTSnapThread()
{
    ZoneMetaDataTracker* cache = zmdtSnapSystem().ZoneMetaDataCache();
    IXO_ASSERT("pMetaDataTracker", cache != nullptr);
    cache->ZMDTSnapThreadLoop();
}

int SpawnZmdtSnapThread()
{
    // One thread for the life of the process, whoever asks first.
    static std::mutex spawnLock;
    static int tid = -1;
    std::lock_guard<std::mutex> hold(spawnLock);
    if (tid == -1 &&
        vxworks_thread_create(&tid, "tZMDTSnap", reinterpret_cast<FUNCPTR>(ZMDTSnapThread), 0, kThreadPriority) != 0) {
        tid = -1;
    }
    return tid;
}
