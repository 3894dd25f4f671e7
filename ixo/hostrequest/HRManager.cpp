/*
 * Brings the host request path up, follows the state of its transports and waits for it to run
 * dry. Initialize builds the fast path, the management queue and the transports in that order, and
 * only then offers the manager to the job scheduler. Transports report through transportChange,
 * whose count drainHRM polls together with the in-flight and tag counts. Board queries are passed
 * to the one transport given to setTransport and fail while there is none.
 */
#include "ixo/hostrequest/HRManager.h"

#include <cerrno>

#include "ixo/cat/CatNeighbours.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/OsTrace.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/hostrequest/HostTransport.h"
#include "ixo/hostrequest/TransportStart.h"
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
    // Gives the interval in time base ticks: at 500 ticks per microsecond, 60 seconds are
    // 30,000,000,000 ticks, more than 32 bits can hold.
    return kWarnIntervalSeconds * kMicrosecondsPerSecond * timebase_us();
}

constexpr UINT32 kDrainReportSeconds = 10;

// A host that lost its transport may come back reading elsewhere: what
// was read ahead for it no longer follows its streams.
void invalidateReadAheadWindows()
{
    if (CacheRangeTracker* cache = catNeighbours().HostLbaCache()) {
        // The cast is unchecked, so whatever answers HostLbaCache must really be a HostLbaTracker.
        static_cast<HostLbaTracker*>(cache)->InvalidateReadAheadWindows();
    }
}

} // namespace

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

// Both tests are needed: the rate covers a past second and may be 0 while a slow request is still
// in flight.
bool HRManager::Busy() { return getIOPS() != 0 || getIoInFlight() != 0; }

// Without a transport onBattery is left as the caller had it, unlike the flags of
// getPMUFlagsState, so the status must be checked first.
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
    // The queue carries pointers, not requests, so a posted request must stay alive until its
    // receiver has finished with it.
    mMgmtDownQueue = vx::msgQCreate(kMgmtQueueMessages, sizeof(HostRequest*), kMgmtQueueOptions);
    if (mMgmtDownQueue == nullptr) {
        HRMTraceErrorFlow << "HRManager::Initialise: Can't create 'mgmtDown' queue, errno=" << errno << std::endl;
        return StatusCode::InitFailed;
    }
    const StatusCode transports = transportStart().InitializeTransports();
    if (transports.failed()) {
        return transports;
    }
    registerLunCommands();
    // The performance log lists the statistics from start-up on.
    (void)statistics();
    // From here the scheduler's question reaches Busy; the registered pointer stays valid because
    // the instance is never destroyed.
    Registered<HostActivity>::Set(this);
    // Set only after every step has succeeded, so hasInitialised stays false after a failure.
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
        // The lock covers only the limiter's decision; the line is written after it is released,
        // so other threads completing I/Os do not wait for the output.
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
        // Checked before the decrement, since an unsigned count would wrap below 0.
        IXO_ASSERT_CMP("transportsUp", numTransportsUp(), >, "0", 0u);
        if (qvAtomicDec32(&transportsUp) == 1) {
            lastTransportDown = interface;
        }
        // Runs for every transport lost, even while others are still up.
        invalidateReadAheadWindows();
        break;
    case 2:
    case 3:
        break;
    default:
        IXO_ASSERT("state", false);
        return;
    }
    // The listener is told after the count has changed, so numTransportsUp already reflects an up
    // or down state. States 2 and 3 reach it too; an unknown state does not.
    if (mTransportStateListener != nullptr) {
        mTransportStateListener(state);
    }
}

// A return does not prove that the path is empty: the wait also ends as soon as a transport comes
// up or the media becomes ready.
void HRManager::drainHRM()
{
    J1Tag* tags = J1Tag::GetInstance();
    // Held by scope until the function returns, so it covers the whole wait.
    J1Tag::InstantDrainHold drain(tags);
    const UINT64 reportTicks = static_cast<UINT64>(kDrainReportSeconds) * cached_sysclk_rate_get();
    UINT64 waited = 0;
    while (numTransportsUp() == 0 && !mediaReady) {
        // All three must hold in the same pass: intake paused, no host I/O unanswered and no J1
        // tag allocated.
        if (hrmPaused && getIoInFlight() == 0 && tags->numTagsAllocated() == 0) {
            break;
        }
        vx::taskDelay(1);
        // The count advances on every pass, traced or not. At 60 ticks a second reportTicks is
        // 600, which gives a line about every 10 seconds.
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

bool HRManager::isEsataUp() const { return mTransport != nullptr && mTransport->isEsataUp(); }
