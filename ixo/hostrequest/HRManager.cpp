#include "ixo/hostrequest/HRManager.h"

#include "ixo/transport/USBTransport.h"
#include "ixo/writejournal/WriteBuffer.h"

HRManager* HRManager::GetInstance()
{
    // Never destroyed: threads may still ask for it while the process exits.
    static HRManager* instance = new HRManager;
    return instance;
}

// No host request is admitted yet, so none was in the last second.
// TODO(hostrequest): count the requests admitted in the last second.
unsigned long HRManager::getIOPS() const { return 0; }

StatusCode HRManager::getBattBootState(bool& onBattery)
{
    return USBTransport::GetInstance()->getBattBootState(onBattery);
}

StatusCode HRManager::getSerialNumber(char* buffer, unsigned long size)
{
    return USBTransport::GetInstance()->getSerialNum(buffer, size);
}

StatusCode HRManager::getPMUFlagsState(int& flags) { return USBTransport::GetInstance()->getPMUFlagsState(flags); }

StatusCode HRManager::Initialize()
{
    return writebuffer::CreateDataFastPathSemaphoresAndNativeQueues() == 1 ? StatusCode::Success
                                                                          : StatusCode::InitFailed;
}
