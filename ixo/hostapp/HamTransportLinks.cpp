// The host application's answers to the management queue's intake,
// registered when the process image loads.
#include "ixo/foundation/Registration.h"
#include "ixo/hostapp/HAManager.h"
#include "ixo/transport/MgmtNeighbours.h"

namespace {

class HamMgmtNeighbours : public Registration<MgmtNeighbours> {
public:
    void HostLogin(UINT32 lun) override { HAManager::GetInstance()->mHamCache.login(lun); }
    void HostLogout(UINT32 lun) override { HAManager::GetInstance()->mHamCache.logout(lun); }
};

// Never destroyed: hosts may log in and out until the process exits.
HamMgmtNeighbours* const neighbours = new HamMgmtNeighbours;

} // namespace
