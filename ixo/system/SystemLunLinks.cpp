// The answers of the system manager, the transport and the management
// protocol to the host request manager's LUN work, registered when the
// process image loads.
#include "ixo/foundation/Registration.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/hostrequest/LunNeighbours.h"
#include "ixo/system/SystemManager.h"
#include "ixo/transport/USBTransport.h"

namespace {

class SystemLunNeighbours : public Registration<LunNeighbours> {
public:
    UINT32 MaxLuns() override { return SystemManager::GetInstance()->mMaxLuns; }
    bool PackLoaded() override { return SystemManager::GetInstance()->mDiskPackLoaded; }
    void SetNewLunPending() override { SystemManager::GetInstance()->mNewLunPending = true; }
    StatusCode SetMaxLun(UINT32 lun, UINT64 maxLba) override
    {
        return USBTransport::GetInstance()->setMaxLun(lun, maxLba);
    }
    StatusCode SetMaxLba(UINT32 lun, UINT64 maxLba) override
    {
        return USBTransport::GetInstance()->setMaxLba(lun, maxLba);
    }
    StatusCode MediaAccess(bool allow) override { return USBTransport::GetInstance()->mediaAccess(allow); }
    void LunCreated(UINT32 lun, UINT64 maxLba) override { HAManager::GetInstance()->mHamCache.createLun(lun, maxLba); }
    void LunDeleted(UINT32 lun) override { HAManager::GetInstance()->mHamCache.deleteLun(lun); }
};

// Never destroyed: LUNs may be made until the process exits.
SystemLunNeighbours* const neighbours = new SystemLunNeighbours;

} // namespace
