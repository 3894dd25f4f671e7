// The zone manager: the zone layer of the loaded pack, owner of the zone
// table. Here it holds its own error-injection point and the zone table's,
// which the console reaches through it.
// TODO(zonemanager): the zones.
#pragma once

#include <ostream>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/system/ManagerBase.h"
#include "ixo/zonetable/ZoneTable.h"

class ZoneManager : public ManagerBase {
public:
    static ZoneManager* GetInstance();

    StatusCode Initialize() override { return StatusCode::Success; }
    StatusCode LoadDiskPack() override { return StatusCode::Success; }
    StatusCode UnloadDiskPack() override { return StatusCode::Success; }

    // The console's error-injection sub-commands on the zone table's points.
    StatusCode enableZoneTableAPIInjectionPoint(const char* module, int argc, char** argv, std::ostream& os);

    // Held shared around every use of the zone table, exclusively around
    // every change of it.
    ExtendingLockObject m_zone_table_lock{"eZoneTableLock", 46};

private:
    ZoneManager();

    ZoneTable m_zone_table;
};
