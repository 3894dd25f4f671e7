#include "ixo/transport/USBTransport.h"

#include "abi/systemCallArgs.h"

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
    int rc = ixoSyscall(kEnableIoScSlot, allow ? kEnableIoInterfacesUp : kEnableIoInterfacesDownForReboot, 0);
    return rc == 0 ? StatusCode::Success : StatusCode::InternalError;
}
