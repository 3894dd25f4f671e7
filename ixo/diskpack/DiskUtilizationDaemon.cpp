#include "ixo/diskpack/DiskUtilizationDaemon.h"

#include <fcntl.h>

#include "abi/ixoRegisterRecords.h"
#include "abi/objectNames.h"
#include "ixo/diskpack/DudTraces.h"
#include "ixo/foundation/EventManager.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/taskLib.h"

Trace DUDTraceVrbhData("dud", "vrbh", "data", false);
Trace DUDTraceVrbhFlow("dud", "vrbh", "flow", false);
Trace DUDTraceVrbmFlow("dud", "vrbm", "flow", false);
Trace DUDTraceVrblFlow("dud", "vrbl", "flow", true);
Trace DUDTraceErrorFlow("dud", "error", "flow", true);
Trace DUDTraceUpdateFlow("dud", "update", "flow", false);

int currentPriority()
{
    int priority = 0;
    (void)vx::taskPriorityGet(vx::taskIdSelf(), &priority); // the caller's own task always answers
    return priority;
}

namespace {

constexpr unsigned long kLayoutFlashingStarts = 0x8000;
constexpr int kDudPriority = 203;
constexpr int kTimerPriority = 100;

unsigned long flashSetting(const char* name, unsigned long fallback)
{
    unsigned long value = fallback;
    return FlashConfigData::GetInstance()->GetValueUint32(name, value).ok() ? value : fallback;
}

// "tDUD thread created", or the failure on "error"; 0 as the id then.
bool startThread(int& id, const char* name, int action, int priority)
{
    if (vxworks_thread_create(&id, name, reinterpret_cast<FUNCPTR>(DiskUtilizationDaemon::DUDThread), action,
                              priority) == 0) {
        TRACE(DUDTraceVrbmFlow) << "[" << selfThreadName() << "] " << name << " thread created" << std::endl;
        return true;
    }
    TRACE(DUDTraceErrorFlow) << "DiskUtilizationDaemon:" << __LINE__ << " " << name << " thread was not created"
                             << std::endl;
    id = 0;
    return false;
}

} // namespace

DiskUtilizationDaemon* DiskUtilizationDaemon::GetInstance()
{
    static DiskUtilizationDaemon instance;
    return &instance;
}

DiskUtilizationDaemon::DiskUtilizationDaemon() { Init(); }

DiskUtilizationDaemon::~DiskUtilizationDaemon()
{
    mbShutdown = true;
    if (mWakeSem == nullptr) {
        return; // never initialised: no thread runs
    }
    (void)vx::semGive(mWakeSem);
    while (mBackgroundProcess != nullptr) {
        vx::taskDelay(1);
    }
    if (mDudThreadId != 0) {
        (void)vx::taskDelete(mDudThreadId);
    }
    if (mTimerThreadId != 0) {
        (void)vx::taskDelete(mTimerThreadId);
    }
    (void)vx::semDelete(mWakeSem);
}

void DiskUtilizationDaemon::Init()
{
    mLowWatermark = 8500;
    mHighWatermark = 9500;
    mProvSoftThreshold = 85;
    redModeFactor = 100;
    mScaleFactor = static_cast<UINT32>(flashSetting("ScaleFactor", 1));
    mbDemoMode = flashSetting("DemoMode", 0) != 0;
    mbRedModeSlowdownDisabled = mbDemoMode;
    purpleModeFactor = static_cast<UINT32>(0x80000 / (2 * cached_sysclk_rate_get()));
    mManageCapacityLEDs = true;
    mbShowCapacityHostView = false;
    mDiskPackLoaded = false;
    mSoftAlert = false;
    mbLargePackMode = false;
    mbDegraded = false;
    ZM_PotentialZones = ZM_UnprotectedZones = mPreviousPotentialZones = mPreviousFreeZones = 0;
    ZM_PotentialZonesInBulk = 0;
    mClustersPerZone = mUsedClusters = mUsedClustersInBulk = mUsedClustersHost = 0;
    mLastUICallTime = mLastDUDRunTime = mLastReduceCROUsage = mLastTempRunTime = mLastCPURunTime = 0;
    mLastBgSchedTickSecs = mLastHAMFlushTime = mLastThroughputRunTime = mLastFlushTime = 0;
    mLastDriveLifeTime = mLoopStartTime = 0;
    for (DriveHealth& drive : mDriveHealth) {
        drive = {};
    }
}

StatusCode DiskUtilizationDaemon::Initialize()
{
    (void)EventManager::GetInstance()->AddHandlerEnd(LAYOUT_LEDS_FLASHING_EVENT, this, DoRebuild);
    mWakeSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    if (mWakeSem == nullptr) {
        tracef(DUDTraceErrorFlow, "%s:%u ", "DiskUtilizationDaemon", static_cast<unsigned>(__LINE__));
        TRACE(DUDTraceErrorFlow) << "tDUD sem was not created" << std::endl;
        return StatusCode::InitFailed;
    }
    const bool dud = startThread(mDudThreadId, "tDUD", 0, kDudPriority);
    const bool timer = startThread(mTimerThreadId, "tTimer", 1, kTimerPriority);
    mRegisterFd = vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR); // without it the meter stays dark
    return dud && timer ? StatusCode::Success : StatusCode::InitFailed;
}

StatusCode DiskUtilizationDaemon::LoadDiskPack()
{
    Init();
    mWatermarkStatus = 0;
    mDiskPackLoaded = true;
    DUDUpdate(false, nullptr);
    return StatusCode::Success;
}

StatusCode DiskUtilizationDaemon::UnloadDiskPack()
{
    mDiskPackLoaded = false;
    mWatermarkStatus = 0;
    mbSelfMirrored = false;
    mUnprotectedZones = 0;
    mFreeClusters = mUsedClusters = mUsedClustersHost = mTotalClusters = mTotalClustersProtected = 0;
    mTotalClustersPossible = mTotalClustersTrans = mFreeClustersTrans = mUsedClustersTrans = 0;
    mTotalClustersInBulk = mUsedClustersInBulk = mTotalClustersProtectedInBulk = mTotalClustersPossibleInBulk = 0;
    return StatusCode::Success;
}

void DiskUtilizationDaemon::WakeDUD()
{
    if (mWakeSem != nullptr) {
        (void)vx::semGive(mWakeSem); // a binary semaphore already given stays given
    }
}

void DiskUtilizationDaemon::DoRebuild(EVENT_TYPE, void* context, unsigned long argument, void*)
{
    if ((argument & kLayoutFlashingStarts) == 0) {
        static_cast<DiskUtilizationDaemon*>(context)->WakeDUD();
    }
}

int DiskUtilizationDaemon::DUDThread(int action)
{
    DiskUtilizationDaemon* daemon = GetInstance();
    switch (action) {
    case 0:
        daemon->DUDLoop();
        return 0;
    case 1:
        return daemon->timerLoop();
    default:
        TRACE(DUDTraceErrorFlow) << "DUDThread called with unknown action" << std::endl;
        return 0;
    }
}

void DiskUtilizationDaemon::sendMeter(UINT32 value) const
{
    if (mRegisterFd >= 0) {
        (void)vx::ioctl(mRegisterFd, zelko::abi::IXO_REGISTER_SET_CAPACITY_PERCENTAGE_FULL,
                        static_cast<_Vx_ioctl_arg_t>(value)); // the meter's answer changes nothing
    }
}
