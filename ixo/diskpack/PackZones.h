// What the disk pack asks of the zone manager above it: which of the pack's
// logical disks it cannot lose. The zone manager registers its answers when
// the process image loads (Registered<PackZones>); without them no disk is
// critical.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/scheduler/BgSched.h"
#include "platform/vx/vxTypes.h"

class ExtendingLockObject;
class IOTracker;

class PackZones {
public:
    virtual ~PackZones() = default;
    // The examined disks (bit n for logical disk n) the pack cannot lose,
    // by a walk of the zone table paced by `process` (may be null).
    virtual UINT32 AreDisksCritical(UINT32, bool, bool, bool, IOTracker&, BgSched::BackgroundProcess*) { return 0; }
    // The disks the last complete walk found critical for zones.
    virtual UINT32 GetCachedCriticalDisksForZones() { return 0; }
    // The disk holds the only zone-table copy left on a present disk.
    virtual bool IsZisCriticalDisk(UINT16, bool, IOTracker&) { return false; }
    // The calling thread holds the zone-table lock; without a zone table
    // there is none to hold.
    virtual bool OwnsZoneTableLock() { return true; }
    // The zone-table lock, which a change of the pack's disks holds (before
    // the DIS lock) for its transaction; null without a zone table.
    virtual ExtendingLockObject* ZoneTableLock() { return nullptr; }
};

inline PackZones& packZones() { return Registered<PackZones>::Get(); }
