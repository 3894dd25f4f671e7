/*
 * Tests whether two entries are adjacent on disk, and prints an entry as text.
 */
#include "ixo/cat/CATEntry.h"

#include "ixo/cat/CltTraces.h"
#include "ixo/foundation/HexDump.h"

bool CATEntry::IsContiguous(const CATEntry& next) const
{
    TRACE(CLTTraceVRBHFlow) << "mIsContiguous: first = " << GetClusterNumber()
                            << " second = " << next.GetClusterNumber() << std::endl;
    // Two unmapped entries do not match, since the second would need cluster 1.
    return GetZoneNumber() == next.GetZoneNumber() && next.GetClusterNumber() == GetClusterNumber() + 1;
}

std::ostream& CATEntry::Dump(std::ostream& os) const
{
    // Byte 5 lands above the key: key 3 stamped at tick 0x12 gives 0x1203.
    const UINT32 hashKey = GetHashKey() | static_cast<UINT32>(bytes[5]) << 8;
    return os << "Zone: " << GetZoneNumber() << " Cluster: " << HexPrint{GetClusterNumber(), 4}
              << " HashKey: " << HexPrint{hashKey, 2} << " Timestamp: " << HexPrint{GetTimestamp(), 2} << std::endl;
}

std::ostream& operator<<(std::ostream& os, const CATEntry& entry) { return entry.Dump(os); }
