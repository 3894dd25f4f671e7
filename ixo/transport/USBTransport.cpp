#include "ixo/transport/USBTransport.h"

#include <algorithm>
#include <cstring>

#include "abi/kernelRtpObjects.h"
#include "abi/objectNames.h"
#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/hostrequest/HRManager.h"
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
constexpr int kMediaInterface = 5;

StatusCode FromSyscall(int rc) { return rc == 0 ? StatusCode::Success : StatusCode::InternalError; }

// Maps one of the kernel's channel regions, which exist before the process
// starts.
void* mapChannelRegion(const char* name, UINT32 size)
{
    void* address = nullptr;
    SD_ID id = SD_OPEN(name, 0, 0, size, 0, vx::SD_ATTR_RW, &address);
    IXO_ASSERT("id", id != nullptr);
    return address;
}

} // namespace

USBTransport::USBTransport()
{
    void* sgLoc = mapChannelRegion(zelko::abi::kUsbSgListName, zelko::abi::kUsbSgListSize);
    IXO_ASSERT("sgLoc", sgLoc != nullptr);
    auto* sharedReqQLoc =
        static_cast<char*>(mapChannelRegion(zelko::abi::kUsbCmdRespName, zelko::abi::kUsbCmdRespSize));
    IXO_ASSERT("sharedReqQLoc", sharedReqQLoc != nullptr);
    mSgList = static_cast<qvSgList*>(sgLoc);
    mRequestRing = reinterpret_cast<_UsbRtpKernelRequestQueue*>(sharedReqQLoc + zelko::abi::kUsbRequestQueueOffset);
    mResponseRing = reinterpret_cast<_UsbRtpKernelResponseQueue*>(sharedReqQLoc + zelko::abi::kUsbResponseQueueOffset);
    IXO_ASSERT("sharedResponseQ", mResponseRing != nullptr);
    for (std::atomic<int>& state : mInterfaceStates) {
        state = kTransportDown;
    }
}

USBTransport::~USBTransport() = default;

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

USBTransport* USBTransport::GetInstance()
{
    // Never destroyed: the shutdown paths may still use it while the process exits.
    static USBTransport* instance = new USBTransport;
    return instance;
}

// TODO(transport): the medium trace line "USBTransport::transportEnable: allow = ".
StatusCode USBTransport::transportEnable(bool allow)
{
    using namespace zelko::abi;
    // The serial number word is not used for these states.
    return FromSyscall(
        ixoSyscall(kEnableIoScSlot, allow ? kEnableIoInterfacesUp : kEnableIoInterfacesDownForReboot, 0));
}

StatusCode USBTransport::mediaAccess(bool allow)
{
    using namespace zelko::abi;
    HRManager* host = HRManager::GetInstance();
    if (host->numTransportsUp() > 0) {
        (void)transportEnable(false); // the kernel's refusal leaves the link as it was
        vx::taskDelay(kLinkBounceSeconds * cached_sysclk_rate_get());
        host->transportChange(kTransportDown, kMediaInterface);
        (void)transportEnable(true);
        host->transportChange(kTransportUp, kMediaInterface);
    }
    // TODO(transport): the rtpState trace lines.
    return FromSyscall(ixoSyscall(kEnableIoScSlot, allow ? kEnableIoRtpReady : kEnableIoRtpNotReady, 0));
}

StatusCode USBTransport::getSerialNum(char* buffer, unsigned long length)
{
    using namespace zelko::abi;
    QV_ASSERT(length >= 1);
    char serial[kSerialNumSize] = {};
    StatusCode result = FromSyscall(ixoSyscall(kGetSerialNumScSlot, ixoSyscallArg(serial)));
    if (result.failed()) {
        return result;
    }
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
        onBattery = (word & kStartedOnBattery) != 0;
    }
    return result;
}

void USBTransport::freeWriteBuffer(unsigned char* buffer, unsigned long size)
{
    writebuffer::NotifyKernelBufferFreed(buffer, size);
}
