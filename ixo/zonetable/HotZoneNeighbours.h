// What the hot-zone hints ask of the layers above the zone table: the
// zones that hold the LUNs' CAT (the cluster address translation) with its
// geometry, and the defragmenter that takes targeted requests. The system
// registers its answers when the process image loads; without them no zone
// holds CAT and a request goes nowhere.
#pragma once

#include "ixo/foundation/Registered.h"
#include "platform/vx/vxTypes.h"

class HotZoneNeighbours {
public:
    // One CAT zone of a LUN: the zone holding that part of the LUN's CAT,
    // the CAT zone's index in the LUN, and the first host sector it maps.
    struct PopulateBfcLookup_t {
        UINT32 zone;
        UINT32 lun;
        UINT32 catZone;
        UINT64 lba;
    };

    virtual ~HotZoneNeighbours() = default;

    // Every LUN's CAT zones sorted by zone, in a table the caller frees
    // (free; null with count 0 when there is none).
    virtual void PopulateBfcSetup(PopulateBfcLookup_t*& table, unsigned long& count)
    {
        table = nullptr;
        count = 0;
    }
    // Host sectors the first CAT entry of a 512-byte CAT sector is ahead of
    // the sector's first: sectors per cluster times CAT entries per sector.
    virtual UINT64 HostSectorsPerCatSector() { return 0; }
    // Asks for host sectors [start, end) of the LUN to be defragmented.
    virtual void PutTargetedDefrag(UINT32, UINT64, UINT64, UINT32) {}
};

inline HotZoneNeighbours& hotZoneNeighbours() { return Registered<HotZoneNeighbours>::Get(); }
