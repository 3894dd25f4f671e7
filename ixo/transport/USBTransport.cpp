#include "ixo/transport/USBTransport.h"

#include <algorithm>
#include <cstring>

#include "abi/systemCallArgs.h"
#include "ixo/foundation/Assert.h"

// TODO(transport): the other host request trace switches.
Trace HRMTraceErrorFlow("hrm", "error", "flow", true);

namespace {

constexpr UINT32 kStartedOnBattery = 0x2;

StatusCode FromSyscall(int rc) { return rc == 0 ? StatusCode::Success : StatusCode::InternalError; }

} // namespace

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
