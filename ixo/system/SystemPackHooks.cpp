// The system manager's answer to the disk pack below it: a pack that can
// no longer go on reboots the unit. Registered when the process image loads.
#include "ixo/diskpack/PackSystem.h"
#include "ixo/foundation/Registration.h"
#include "ixo/system/SystemManager.h"

namespace {

class SystemForPack : public Registration<PackSystem> {
protected:
    void ReportNonViable(const char* reporter) override { SystemManager::GetInstance()->nonViableDiskPack(reporter); }
};

// Never destroyed: the layers below may still ask while the process exits.
SystemForPack* const packSystemHook = new SystemForPack;

} // namespace
