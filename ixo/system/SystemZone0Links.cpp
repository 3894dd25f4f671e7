// The answers to the Zone-0 info table below: the system's zone-metadata
// cache and the zone manager's marks on zone 0. Registered when the
// process image loads; each reaches its manager through GetInstance.
#include "ixo/foundation/Registration.h"
#include "ixo/system/SystemManager.h"
#include "ixo/zonemanager/ZoneManager.h"
#include "ixo/zonetable/Zone0Links.h"

namespace {

ZoneManager& zones() { return *ZoneManager::GetInstance(); }

class SystemZone0Links : public Registration<Zone0Links> {
public:
    ZoneMetaDataTracker* MetaDataCache() override { return SystemManager::GetInstance()->pMetaDataTracker; }
    bool IsMirrorOnly(UINT32 zone, IOTracker& iot) override { return zones().IsMirrorOnly(zone, iot); }
    bool IsMetadata(UINT32 zone, IOTracker& iot) override { return zones().IsMetadata(zone, iot); }
    StatusCode SetMirrorOnly(UINT32 zone, IOTracker& iot) override { return zones().SetMirrorOnly(zone, iot, true); }
    StatusCode SetMetadata(UINT32 zone, IOTracker& iot) override { return zones().SetMetadata(zone, iot, true); }
    StatusCode SetZoneOwnership(UINT32 zone, RecoveryBlock::_ZISRecovery::_ZoneOwnership& owner,
                                IOTracker& iot) override
    {
        return zones().SetZoneOwnership(zone, owner, iot);
    }
};

// Never destroyed: the layers below may still ask while the process exits.
SystemZone0Links* const links = new SystemZone0Links;

} // namespace
