// What the host request manager's LUN work asks of the layers above it:
// the system manager's LUN limit, its pack-loaded state and its reboot at
// the next standby for a new LUN; the transport told each LUN's size and
// the highest LUN; the management protocol's LUN cache. The system
// registers the answers when the process image loads
// (Registered<LunNeighbours>); the defaults are those of a unit without
// them: 16 LUNs, no pack loaded, nothing to tell.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class LunNeighbours {
public:
    virtual ~LunNeighbours() = default;

    // The system manager's largest number of LUNs.
    virtual UINT32 MaxLuns() { return 16; }
    // The system manager has a disk pack loaded.
    virtual bool PackLoaded() { return false; }
    // A LUN was created or deleted: the next standby reboots.
    virtual void SetNewLunPending() {}
    // The transport told that `lun` is the highest LUN, of maximum LBA
    // `maxLba`; or only that LUN's maximum LBA.
    virtual StatusCode SetMaxLun(UINT32 /*lun*/, UINT64 /*maxLba*/) { return StatusCode::Success; }
    virtual StatusCode SetMaxLba(UINT32 /*lun*/, UINT64 /*maxLba*/) { return StatusCode::Success; }
    // Media access allowed or forbidden to the host.
    virtual StatusCode MediaAccess(bool /*allow*/) { return StatusCode::Success; }
    // The management protocol's LUN cache kept in step.
    virtual void LunCreated(UINT32 /*lun*/, UINT64 /*maxLba*/) {}
    virtual void LunDeleted(UINT32 /*lun*/) {}
};

inline LunNeighbours& lunNeighbours() { return Registered<LunNeighbours>::Get(); }
