// What the Zone-0 info table asks of the layers above it: the system's
// zone-metadata cache, through which it reads and writes its 4096 bytes,
// and the zone manager's marks on zone 0 (mirror-only, metadata, owned by
// the table in its recovery blocks). The system manager registers its
// answers when the process image loads (ixo/system/SystemZone0Links.cpp);
// until then, and in a program without it, no cache exists, nothing is
// read or written and zone 0 counts as marked.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "ixo/regionmanager/RegionLayouts.h"
#include "platform/vx/vxTypes.h"

class IOTracker;
class ZoneMetaDataTracker;

class Zone0Links {
public:
    virtual ~Zone0Links() = default;

    // Null until start-up makes it, and by default.
    virtual ZoneMetaDataTracker* MetaDataCache() { return nullptr; }

    virtual bool IsMirrorOnly(UINT32, IOTracker&) { return true; }
    virtual bool IsMetadata(UINT32, IOTracker&) { return true; }
    [[nodiscard]] virtual StatusCode SetMirrorOnly(UINT32, IOTracker&) { return StatusCode::Success; }
    [[nodiscard]] virtual StatusCode SetMetadata(UINT32, IOTracker&) { return StatusCode::Success; }
    [[nodiscard]] virtual StatusCode SetZoneOwnership(UINT32, RecoveryBlock::_ZISRecovery::_ZoneOwnership&, IOTracker&)
    {
        return StatusCode::Success;
    }
};

inline Zone0Links& zone0Links() { return Registered<Zone0Links>::Get(); }
