// What the disk pack's start asks of the layers above it: the system
// manager's load stages and boot checkpoints, the region manager's check
// of a disk's metadata, the zone manager's answers on a read-only pack and
// the system policy's marks. The system manager registers it at its
// construction (Registered<PackStartSystem>). The defaults are those of a
// unit without those layers: nothing loads, no metadata is sound, no disk
// is critical.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class PackStartSystem {
public:
    virtual ~PackStartSystem() = default;

    // The system manager's named boot checkpoint.
    virtual void bootCheckpoint(const char*) {}
    // The disk-LBA metadata cache's set of the slot emptied: what is read
    // next comes from the disk.
    virtual void clearDiskLbaSet(UINT16) {}
    // Prepares the process for a writable pack load (the journal loaded,
    // the region manager writable); once per start.
    virtual void prepForPackLoad() {}
    // The pack being loaded is new: the managers create fresh metadata.
    virtual void setNewPack() {}
    // The second load stage; it reports its outcome to the disk pack
    // manager itself.
    virtual bool LoadDiskPack2() { return false; }
    // The chosen pack's region and zone metadata, read-only.
    virtual StatusCode LoadDiskPackReadOnly() { return StatusCode::RM_NoDisks; }
    virtual StatusCode UnloadDiskPackReadOnly() { return StatusCode::Success; }
    // The event log and the user event log of the read-only pack shown.
    virtual void displayPackLogs() {}
    // The region manager's verdict on a logical disk's metadata.
    virtual bool regionMetadataSound(UINT16) { return false; }
    // The zone manager's answers on the read-only pack.
    virtual bool isCriticalDisk(UINT16) { return false; }
    virtual bool hasDegradedZones() { return false; }
    virtual bool zoneZeroSelfMirrored() { return false; }
    [[nodiscard]] virtual StatusCode physicallyFreeZones(UINT32&) { return StatusCode::NotExecuted; }
    // The system policy: no pack could be loaded; a slot's disk cannot be
    // used.
    virtual void help() {}
    virtual void DiskUnsuitable(UINT16) {}
};

inline PackStartSystem& packStartSystem() { return Registered<PackStartSystem>::Get(); }
