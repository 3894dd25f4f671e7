#include "ixo/hostrequest/HRManager.h"

#include <cerrno>
#include <sstream>
#include <string>

#include "ixo/cat/CATManager.h"
#include "ixo/cat/CatNeighbours.h"
#include "ixo/eventlog/EventLogManager.h"
#include "ixo/eventlog/SystemEventLogs.h"
#include "ixo/eventlog/UserEventLogManager.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/HostTransport.h"
#include "ixo/rangecache/HostLbaTracker.h"
#include "ixo/writejournal/J1Tag.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/taskLib.h"

namespace {

Trace HRMInfoFlow("hrm", "info", "flow", false);

constexpr unsigned long kWarningLockLevel = 90;
constexpr unsigned long long kWarnIntervalSeconds = 60;
// 'mgmtDown' waiters queue by priority and may be interrupted.
constexpr int kMgmtQueueOptions = vx::MSG_Q_PRIORITY | vx::MSG_Q_INTERRUPTIBLE;

unsigned long long warnInterval()
{
    (void)getTimebase(); // learns the time base's frequency
    return kWarnIntervalSeconds * kMicrosecondsPerSecond * timebase_us();
}

constexpr UINT32 kDrainReportSeconds = 10;

constexpr int kUserEventCreateFailed = 504;
constexpr int kUserEventCreated = 505;
constexpr int kUserEventBackupCreated = 506;

// A maximum LBA up to 135 blocks short of 2^31 or 2^32 blocks is kept
// 136 blocks lower, clear of the window.
constexpr UINT64 kAdjustWindow = 135;
constexpr UINT64 kAdjustment = 136;

UINT64 adjustedMaxLba(UINT64 maxLba)
{
    for (const UINT64 limit : {1ull << 31, 1ull << 32}) {
        if (maxLba < limit && maxLba >= limit - kAdjustWindow) {
            return maxLba - kAdjustment;
        }
    }
    return maxLba;
}

CATLookupTable& lookupTable() { return CATManager::GetInstance()->GetCATLookupTable(); }

std::string sizeText(UINT64 maxLba)
{
    std::ostringstream text;
    SizeDumper((maxLba + 1) * 512).dump(text, 2);
    return text.str();
}

// A host that lost its transport may come back reading elsewhere: what
// was read ahead for it no longer follows its streams.
void invalidateReadAheadWindows()
{
    if (CacheRangeTracker* cache = catNeighbours().HostLbaCache()) {
        static_cast<HostLbaTracker*>(cache)->InvalidateReadAheadWindows();
    }
}

void postEvent(const std::ostringstream& text)
{
    if (EventLogManager* log = systemEventLogs().eventLog) {
        log->PostEvent(text);
    }
}

void postUserEvent(int id, UINT32 lun, const std::string& size)
{
    if (UserEventLogManager* log = systemEventLogs().userEventLog) {
        const uel::EventArgs args{{"LUN_NUMBER", std::to_string(lun)}, {"SIZE", size}};
        (void)log->PostEvent(id, &args); // the user event log reports its own failures
    }
}

} // namespace

Trace HRMTraceErrorFlow("hrm", "error", "flow", true);

HRManager::HRManager()
    : mTransportWarnLimiter(warnInterval()), mWarningLock("warning lock", kWarningLockLevel),
      mStandbyWarnLimiter(warnInterval())
{
}

HRManager* HRManager::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static HRManager* instance = new HRManager;
    return instance;
}

bool HRManager::Busy() { return getIOPS() != 0 || getIoInFlight() != 0; }

StatusCode HRManager::getBattBootState(bool& onBattery)
{
    return mTransport != nullptr ? mTransport->getBattBootState(onBattery) : StatusCode::InternalError;
}

StatusCode HRManager::getSerialNumber(char* buffer, unsigned long size)
{
    return mTransport != nullptr ? mTransport->getSerialNum(buffer, size) : StatusCode::InternalError;
}

StatusCode HRManager::getPMUFlagsState(int& flags)
{
    if (mTransport == nullptr) {
        flags = 0;
        return StatusCode::InternalError;
    }
    return mTransport->getPMUFlagsState(flags);
}

StatusCode HRManager::Initialize()
{
    if (mHasInitialised) {
        HRMTraceErrorFlow << "HRManager::initialize: ERROR called > 1 times!" << std::endl;
        return StatusCode::InitFailed;
    }
    if (writebuffer::CreateDataFastPathSemaphoresAndNativeQueues() != 1) {
        HRMTraceErrorFlow << "HRManager::Initialise: Fatal error creating shared semaphores for FAST PATHS!"
                          << std::endl;
        return StatusCode::InitFailed;
    }
    mMgmtDownQueue = vx::msgQCreate(kMgmtQueueMessages, sizeof(HostRequest*), kMgmtQueueOptions);
    if (mMgmtDownQueue == nullptr) {
        HRMTraceErrorFlow << "HRManager::Initialise: Can't create 'mgmtDown' queue, errno=" << errno << std::endl;
        return StatusCode::InitFailed;
    }
    // TODO(transport): initialise the USB transport, then the multi-issue
    // transport (always both); the result is the first's failure, else the
    // second's status.
    // TODO(hostrequest): register the LUN console commands.
    // TODO(hostrequest): make the statistics (statistics()) so that the log lists them from start-up.
    Registered<HostActivity>::Set(this);
    mHasInitialised = true;
    return StatusCode::Success;
}

void HRManager::warnIfInStandby()
{
    if (!baseHooks().inStandby()) {
        return;
    }
    bool due = false;
    {
        ReentrantLockObject::LockInstance hold(&mWarningLock);
        due = mStandbyWarnLimiter.warnNowDefault();
    }
    if (due) {
        HRMTraceErrorFlow << "[" << selfThreadName() << "] "
                          << "Completed an I/O while in standby; I/Os in flight = " << getIoInFlight() << std::endl;
    }
}

void HRManager::transportChange(int state, int interface)
{
    IXO_ASSERT_CMP("interface", interface, <=, "5", kTransportInterfaces - 1);
    switch (state) {
    case 0:
        IXO_ASSERT_CMP("transportsUp", numTransportsUp(), <, "numberOfTransports",
                       static_cast<UINT32>(kTransportInterfaces));
        qvAtomicInc32(&transportsUp);
        break;
    case 1:
        IXO_ASSERT_CMP("transportsUp", numTransportsUp(), >, "0", 0u);
        if (qvAtomicDec32(&transportsUp) == 1) {
            lastTransportDown = interface;
        }
        invalidateReadAheadWindows();
        break;
    case 2:
    case 3:
        break;
    default:
        IXO_ASSERT("state", false);
        return;
    }
    if (mTransportStateListener != nullptr) {
        mTransportStateListener(state);
    }
}

void HRManager::drainHRM()
{
    J1Tag* tags = J1Tag::GetInstance();
    J1Tag::InstantDrainHold drain(tags);
    const UINT64 reportTicks = static_cast<UINT64>(kDrainReportSeconds) * cached_sysclk_rate_get();
    UINT64 waited = 0;
    while (numTransportsUp() == 0 && !mediaReady) {
        if (hrmPaused && getIoInFlight() == 0 && tags->numTagsAllocated() == 0) {
            break;
        }
        vx::taskDelay(1);
        if (++waited % reportTicks == 0 && osTracing()) {
            HRMInfoFlow << "[" << selfThreadName() << "] "
                        << "drainHRM"
                        << ": waited " << waited << " ticks; numTransportsUp()=" << numTransportsUp()
                        << "; mediaReady=" << mediaReady << "; hrmPaused=" << hrmPaused
                        << "; getIoInFlight()=" << getIoInFlight() << "; numTagsAllocated=" << tags->numTagsAllocated()
                        << std::endl;
        }
    }
}

StatusCode HRManager::createLun(UINT64 maxLba, [[maybe_unused]] bool notify, UINT16 uniqueId, bool backup)
{
    if (maxLba == 0) {
        maxLba = SystemDrivePackInfo.mMaxDefaultLBA;
    }
    maxLba = adjustedMaxLba(maxLba);
    const std::string size = sizeText(maxLba);
    IOTracker iot(IOTracker::WRITE);
    UINT32 lun = 0;
    StatusCode status = lookupTable().createLun(lun, maxLba, uniqueId, iot, false, backup);
    const StatusCode committed = iot.commit();
    // A record the CAT could not commit is not a LUN the next boot finds.
    if (status.ok()) {
        status = committed;
    }
    if (status.failed()) {
        std::ostringstream text;
        text << "HRM::createLun: failed by CAT with status " << status;
        postEvent(text);
        postUserEvent(kUserEventCreateFailed, lun, size);
        return status;
    }
    // TODO(hostapp): record the LUN in the management protocol's LUN cache.
    if (lun > maxLun) {
        maxLun = lun;
        // TODO(hostrequest): saveMaxLun, then the transport's setMaxLun.
    }
    // TODO(hostrequest): otherwise the transport's setMaxLba; after either,
    // with `notify` and a pack loaded, the system manager's new-LUN flag
    // (the reboot at the next standby).
    std::ostringstream text;
    text << "HRM:createLun: created LUN #" << lun << " at " << size;
    postEvent(text);
    postUserEvent(backup ? kUserEventBackupCreated : kUserEventCreated, lun, size);
    TRACE(HRMInfoFlow) << "[" << selfThreadName() << "] " << text.str() << std::endl;
    return status;
}

StatusCode HRManager::LoadDiskPack()
{
    // TODO(hostrequest): maxLun and the pending creates from the manager's
    // Zone-0 record, the default LUN when it has none, each LUN to the
    // transport, the host LBA tracker's read of block 0 for the partition
    // table's patch; then mediaReady and the pack ready for host I/O.
    CATLookupTable& table = lookupTable();
    maxLun = 0;
    for (UINT32 lun = 0; lun < CATLookupTable::MAX_LUNS; ++lun) {
        if (table.HasLunBeenUsed(lun, true)) {
            maxLun = lun;
        }
    }
    if (table.EnsureLUNsInit(maxLun).failed()) {
        coutTrace << "HRM::LDP: Failed init one or more CLTs - ignoring error" << std::endl;
    }
    return StatusCode::Success;
}

bool HRManager::isEsataUp() const { return mTransport != nullptr && mTransport->isEsataUp(); }
