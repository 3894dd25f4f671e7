// The geometry of the loaded disk pack and the unit's blade and node
// numbers: one process-wide record, filled in by the managers that load the
// pack and read by nearly every component. Each value has a flag that says
// whether it has been set; a value whose flag is clear is 0. Hot paths read
// the fields directly; the guarded getters are for callers that may run
// before the pack is loaded. Every write is reported on the console trace,
// so that a stray or repeated write shows.
#pragma once

#include <ostream>

#include "platform/vx/vxTypes.h"

struct SYSTEM_DRIVE_PACK_INFO {
    // A guarded getter of a value that is not set reports it and fails an
    // assertion; if the assertion returns, the stored 0 is returned.
    UINT32 GetZoneSize() const;
    UINT32 GetRegionSize() const;
    UINT32 GetClusterSize() const;
    UINT64 GetMaxDefaultLBA() const;

    // A second write is reported, not refused.
    void SetZoneSize(unsigned long zoneSize);
    void SetRegionSize(UINT32 regionSize);
    void SetMaxDefaultLBA(UINT64 maxDefaultLBA);
    void SetBlade(unsigned long blade);
    void SetNode(unsigned long node);
    // Writes all four cluster fields from the exponent; a cluster smaller
    // than one 512-byte block is an assertion failure.
    void SetClusterSizeBits(UINT32 bits);

    // Each clears a value (the cluster fields together) that is set, and
    // does nothing to one that is not.
    void ClearZoneSize();
    void ClearRegionSize();
    void ClearClusterSizeBits();

    std::ostream& Dump(std::ostream& os) const;

    UINT64 mMaxDefaultLBA;
    bool mMaxDefaultLBASet;
    UINT32 mClusterSizeBits;
    UINT32 mClusterSize;
    UINT64 mClusterSectors;
    UINT32 mClusterSectorBits;
    bool mClusterSet;
    UINT32 mZoneSize;
    bool mZoneSet;
    UINT32 mRegionSize;
    bool mRegionSet;
    UINT32 mNode;
    UINT32 mBlade;
    bool mBladeSet;
    bool mNodeSet;
};

extern SYSTEM_DRIVE_PACK_INFO SystemDrivePackInfo;
