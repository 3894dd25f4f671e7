// The system manager's answers to the disk pack below it: a pack that can
// no longer go on reboots the unit; a disk added, removed or expunged is
// passed on to the other managers. Registered when the process image loads.
#include "ixo/diskpack/PackSystem.h"
#include "ixo/foundation/Registration.h"
#include "ixo/system/SystemManager.h"

namespace {

class SystemForPack : public Registration<PackSystem> {
public:
    void AddDisk(UINT16 ld, UINT16 slot) override { SystemManager::GetInstance()->AddDisk(ld, slot); }
    void RemoveDisk(UINT16 ld, UINT16 slot) override { SystemManager::GetInstance()->RemoveDisk(ld, slot); }
    void ExpungeDisk(UINT16 ld, UINT16 slot) override { SystemManager::GetInstance()->ExpungeDisk(ld, slot); }

protected:
    void ReportNonViable(const char* reporter) override { SystemManager::GetInstance()->nonViableDiskPack(reporter); }
};

// Never destroyed: the layers below may still ask while the process exits.
SystemForPack* const packSystemHook = new SystemForPack;

} // namespace
