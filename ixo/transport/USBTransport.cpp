/*
 * Connects the process to the kernel's host channel and turns the kernel controls into calls that
 * answer a StatusCode. The constructor maps the shared regions; Initialize then opens the queues,
 * creates the locks and starts the two intake threads, in that order. Handles are kept in members
 * as they are made, so an Initialize that failed part way can be called again and goes on from
 * there. The system-call wrappers need none of that state: they pass their arguments to the kernel
 * and translate its result.
 */
#include "ixo/transport/USBTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "abi/kernelRtpObjects.h"
#include "abi/objectNames.h"
#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/HRManager.h"
#include "ixo/transport/USBHostRequest.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "platform/vx/taskLib.h"

namespace {

constexpr UINT32 kStartedOnBattery = 0x2;
// The host link taken down around a change of media access: long enough
// for the host to see it gone.
constexpr int kLinkBounceSeconds = 10;
// The transport states and the interface number of a media access change.
constexpr int kTransportUp = 0;
constexpr int kTransportDown = 1;
// One past the last index of mInterfaceStates, so this number goes to the request manager's
// transportChange and must not be passed to interfaceState or setInterfaceState, which accept 0 to
// 4.
constexpr int kMediaInterface = 5;

constexpr int kIntakePriority = 100;
constexpr int kShimStackSize = 64 * 1024;
constexpr int kDataStackSize = 32 * 1024;

// Any nonzero return becomes InternalError, so the caller learns that the kernel refused but not
// the reason.
StatusCode FromSyscall(int rc) { return rc == 0 ? StatusCode::Success : StatusCode::InternalError; }

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// Maps one of the kernel's channel regions, which exist before the process
// starts.
void* MapChannelRegion(const char* name, UINT32 size)
{
    void* address = nullptr;
    // No create flag is given, so a missing region fails the assertion instead of being made
    // empty.
    SD_ID id = SD_OPEN(name, 0, 0, size, 0, vx::SD_ATTR_RW, &address);
    IXO_ASSERT("id", id != nullptr);
    return address;
}

// Opens one of the kernel's management queues; never creates it.
MSG_Q_ID OpenManagementQueue(const char* name)
{
    return vx::msgQOpen(name, zelko::abi::kMgmtQueueMessages, zelko::abi::kMgmtQueueMessageSize, vx::MSG_Q_PRIORITY, 0,
                        nullptr);
}

} // namespace

USBTransport::USBTransport()
{
    using namespace zelko::abi;
    void* sgLoc = MapChannelRegion(kUsbSgListName, kUsbSgListSize);
    IXO_ASSERT("sgLoc", sgLoc != nullptr);
    // Kept as a char pointer because both rings lie in this one region and their offsets count
    // bytes.
    auto* sharedReqQLoc = static_cast<char*>(MapChannelRegion(kUsbCmdRespName, kUsbCmdRespSize));
    IXO_ASSERT("sharedReqQLoc", sharedReqQLoc != nullptr);
    mSgList = static_cast<qvSgList*>(sgLoc);
    mRequestRing = reinterpret_cast<_UsbRtpKernelRequestQueue*>(sharedReqQLoc + kUsbRequestQueueOffset);
    mResponseRing = reinterpret_cast<_UsbRtpKernelResponseQueue*>(sharedReqQLoc + kUsbResponseQueueOffset);
    IXO_ASSERT("sharedResponseQ", mResponseRing != nullptr);
    // Every interface counts as down until a state is reported for it.
    for (std::atomic<int>& state : mInterfaceStates) {
        state = kTransportDown;
    }
}

USBTransport::~USBTransport()
{
    if (mLastRead != nullptr) {
        mLastRead->destroy();
    }
}

USBTransport* USBTransport::GetInstance()
{
    // Never destroyed: the shutdown paths may still use it while the process exits.
    static USBTransport* instance = new USBTransport;
    return instance;
}

StatusCode USBTransport::Initialize()
{
    HRMTraceVRBHFlow << ">>> USBTransport::initialize " << std::endl;
    // The flag is set only after both steps below succeeded, so a repeat after success is refused
    // while a retry after a failure passes.
    if (mInitialised) {
        HRMTraceErrorFlow << "USBTransport::initialize: ERROR called > 1 times! " << std::endl;
        return StatusCode::InitFailed;
    }
    // The channel comes first because the intake threads use its queues and mutex once they run.
    StatusCode opened = openChannel();
    if (opened.failed()) {
        return opened;
    }
    StatusCode started = startIntakeThreads();
    if (started.failed()) {
        return started;
    }
    mInitialised = true;
    ++HRManager::GetInstance()->mRegisteredTransports;
    HRMTraceVRBHFlow << "<<<< USBTransport::initialize " << std::endl;
    return StatusCode::Success;
}

StatusCode USBTransport::openChannel()
{
    // Each handle is made only while it is still null, so a retry neither reopens a queue nor
    // replaces a lock. If the first queue opened and the second did not, the next call goes
    // straight to the second.
    if (mToRtpQueue == nullptr && (mToRtpQueue = OpenManagementQueue(zelko::abi::kQvToRtpQName)) == nullptr) {
        HRMTraceErrorFlow << "USBTransport::Initialize: Failed to open qvToRtpQ queue, errno=" << errno << std::endl;
        return StatusCode::InitFailed;
    }
    if (mFromRtpQueue == nullptr && (mFromRtpQueue = OpenManagementQueue(zelko::abi::kQvFromRtpQName)) == nullptr) {
        HRMTraceErrorFlow << "USBTransport::Initialize: Failed to open qvFromRtpQ queue, errno=" << errno << std::endl;
        return StatusCode::InitFailed;
    }
    if (mTransportMutex == nullptr) {
        IXO_ASSERT("transport mutex", vxworks_mutex_init(&mTransportMutex, "USBTransport") != 0);
    }
    // The kernel never sets the response ring's lock: the process's
    // producers are the only ones that take it. What the shared header holds
    // before is left from an earlier run of the process.
    if (mResponseLock == nullptr) {
        // Created full, so the first producer gets it without waiting. It is a binary semaphore: a
        // task that already holds it would block for ever on a second take.
        mResponseLock = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
        IXO_ASSERT("queueSem", mResponseLock != nullptr);
        mResponseRing->queueSem = mResponseLock;
    }
    return StatusCode::Success;
}

StatusCode USBTransport::startIntakeThreads()
{
    struct Thread {
        const char* name;
        FUNCPTR entry;
        int stackSize;
        int* tid;
    };
    const Thread threads[] = {
        {"USBtxShim", reinterpret_cast<FUNCPTR>(&usbTxThreadEntry), kShimStackSize, &mShimThread},
        {"USBtxData", reinterpret_cast<FUNCPTR>(&usbTxFastPathThreadEntry), kDataStackSize, &mDataThread},
    };
    for (const Thread& thread : threads) {
        // An id of -1 marks a thread not yet started. If USBtxShim started and USBtxData failed,
        // the next call skips the first and creates only the second, so no channel gets two intake
        // threads.
        if (*thread.tid != -1) {
            continue; // started by an earlier call that failed later
        }
        if (vxworks_thread_create_custom(thread.tid, thread.name, thread.entry, 0, kIntakePriority, thread.stackSize) !=
            0) {
            *thread.tid = -1;
            HRMTraceErrorFlow << "USBTransport::Initialize: Failed to create " << thread.name
                              << " thread, errno=" << errno << std::endl;
            return StatusCode::InitFailed;
        }
    }
    return StatusCode::Success;
}

int USBTransport::interfaceState(int interface) const
{
    QV_ASSERT(interface >= 0 && interface < NUM_INTERFACE_TYPES);
    return mInterfaceStates[interface].load();
}

void USBTransport::setInterfaceState(int interface, int state)
{
    QV_ASSERT(interface >= 0 && interface < NUM_INTERFACE_TYPES);
    mInterfaceStates[interface] = state;
}

// ---- Kernel controls ----

StatusCode USBTransport::setTransportState(int command)
{
    using namespace zelko::abi;
    HRMTraceVRBMFlow << "USBTransport::setTransportState: cmd = " << command << std::endl;
    return FromSyscall(ixoSyscall(kSetTransportStateScSlot, static_cast<UINT32>(command)));
}

StatusCode USBTransport::transportInactive()
{
    HRMTraceVRBMFlow << "USBTransport::transportInactive: make "
                     << "transport in kernel inactive" << std::endl;
    return setTransportState(zelko::abi::kTransportInactive);
}

StatusCode USBTransport::fakeTransportDisableForShutdown() { return setTransportState(zelko::abi::kTransportShutdown); }

StatusCode USBTransport::fakeTransportEnable(bool allow)
{
    using namespace zelko::abi;
    HRMTraceVRBMFlow << "USBTransport::fakeTransportEnable: allow = " << TrueFalse(allow) << std::endl;
    return setTransportState(allow ? kTransportFakeUp : kTransportFakeDown);
}

StatusCode USBTransport::rtpState(int state, int serial)
{
    using namespace zelko::abi;
    HRMTraceVRBHFlow << ">>>> USBTransport::rtpState: state = " << state << std::endl;
    StatusCode result =
        FromSyscall(ixoSyscall(kEnableIoScSlot, static_cast<UINT32>(state), static_cast<UINT32>(serial)));
    HRMTraceVRBHFlow << "<<<< USBTransport::rtpState " << std::endl;
    return result;
}

StatusCode USBTransport::transportEnable(bool allow)
{
    using namespace zelko::abi;
    HRMTraceVRBMFlow << "USBTransport::transportEnable: allow = " << TrueFalse(allow) << std::endl;
    // The serial number word is not used for these states.
    return rtpState(allow ? kEnableIoInterfacesUp : kEnableIoInterfacesDownForReboot, 0);
}

StatusCode USBTransport::mediaAccess(bool allow)
{
    using namespace zelko::abi;
    HRManager* host = HRManager::GetInstance();
    if (host->numTransportsUp() > 0) {
        (void)transportEnable(false); // the kernel's refusal leaves the link as it was
        // taskDelay counts clock ticks, so the seconds are multiplied by the tick rate: at 100
        // ticks a second this waits 1,000 ticks. The caller is blocked for the whole time.
        vx::taskDelay(kLinkBounceSeconds * cached_sysclk_rate_get());
        host->transportChange(kTransportDown, kMediaInterface);
        (void)transportEnable(true);
        host->transportChange(kTransportUp, kMediaInterface);
    }
    // Only this call decides the returned status; the results of the link calls above are
    // discarded.
    return rtpState(allow ? kEnableIoRtpReady : kEnableIoRtpNotReady, 0);
}

StatusCode USBTransport::getSerialNum(char* buffer, unsigned long length)
{
    using namespace zelko::abi;
    // With a length of 0, the index copied - 1 below would wrap round and the write would land far
    // outside the buffer.
    QV_ASSERT(length >= 1);
    // The kernel fills a full-size local array first, so a shorter caller's buffer is not overrun,
    // and a refused call leaves that buffer untouched.
    char serial[kSerialNumSize] = {};
    StatusCode result = FromSyscall(ixoSyscall(kGetSerialNumScSlot, ixoSyscallArg(serial)));
    if (result.failed()) {
        return result;
    }
    // The terminator takes the last copied byte: with a length of 8 and a larger kSerialNumSize,
    // eight bytes are copied and the eighth becomes zero, which leaves at most seven characters. A
    // length of 1 gives an empty text.
    const unsigned long copied = std::min<unsigned long>(length, kSerialNumSize);
    memcpy(buffer, serial, copied);
    buffer[copied - 1] = '\0';
    return result;
}

StatusCode USBTransport::readPMUFlags(UINT32& flags)
{
    using namespace zelko::abi;
    return FromSyscall(ixoSyscall(kGetBattBootStateScSlot, ixoSyscallArg(&flags)));
}

StatusCode USBTransport::getPMUFlagsState(int& flags)
{
    UINT32 word = 0;
    StatusCode result = readPMUFlags(word);
    if (result.failed()) {
        // Zeroed on failure, whereas getBattBootState leaves its output alone; only the status
        // tells "no flags set" from "no answer".
        flags = 0;
        HRMTraceErrorFlow << "Returning Error from USBTransport::getPMUFlagsState" << std::endl;
        return result;
    }
    flags = static_cast<int>(word);
    return result;
}

StatusCode USBTransport::getBattBootState(bool& onBattery)
{
    UINT32 word = 0;
    StatusCode result = readPMUFlags(word);
    if (result.ok()) {
        // Tests one bit: a word of 0x6 gives 0x6 & 0x2 = 0x2, so true; 0x5 gives 0, so false. On
        // failure the caller's value stays as it was.
        onBattery = (word & kStartedOnBattery) != 0;
    }
    return result;
}

StatusCode USBTransport::getRebootRequiredState(bool& required)
{
    using namespace zelko::abi;
    UINT32 word = 0;
    StatusCode result = FromSyscall(ixoSyscall(kGetRebootRequiredStateScSlot, ixoSyscallArg(&word)));
    if (result.ok()) {
        required = word != 0;
    }
    return result;
}

void USBTransport::freeWriteBuffer(unsigned char* buffer, unsigned long size)
{
    writebuffer::NotifyKernelBufferFreed(buffer, size);
}

void USBTransport::profileShow(std::ostream&) {}
