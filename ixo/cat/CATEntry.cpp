#include "ixo/cat/CATEntry.h"

#include "ixo/cat/CatNeighbours.h"
#include "ixo/cat/CltTraces.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"

void CATEntry::SetZoneNumber(UINT32 zone)
{
    IXO_ASSERT_CMP("zoneNumber", zone, <, "(1 << (14 + 4))", kZoneLimit);
    bytes[0] = static_cast<UINT8>(zone);
    bytes[1] = static_cast<UINT8>((bytes[1] & 0xC0) | ((zone >> 8) & 0x3F));
    bytes[4] = static_cast<UINT8>((bytes[4] & 0x87) | ((zone >> 14) & 0x0F) << 3);
}

void CATEntry::SetClusterNumber(UINT32 cluster)
{
    bytes[1] = static_cast<UINT8>((bytes[1] & 0x3F) | (cluster & 0x03) << 6);
    bytes[2] = static_cast<UINT8>(cluster >> 2);
    bytes[3] = static_cast<UINT8>(cluster >> 10);
}

void CATEntry::SetHashKey(UINT8 key)
{
    QV_ASSERT_CMP(key, <=, 7);
    bytes[4] = static_cast<UINT8>((bytes[4] & 0xF8) | (key & 0x07));
    bytes[5] = catNeighbours().ScavengerTick();
}

bool CATEntry::IsContiguous(const CATEntry& next) const
{
    TRACE(CLTTraceVRBHFlow) << "mIsContiguous: first = " << GetClusterNumber()
                            << " second = " << next.GetClusterNumber() << std::endl;
    return GetZoneNumber() == next.GetZoneNumber() && next.GetClusterNumber() == GetClusterNumber() + 1;
}

std::ostream& CATEntry::Dump(std::ostream& os) const
{
    const UINT32 hashKey = GetHashKey() | static_cast<UINT32>(bytes[5]) << 8;
    return os << "Zone: " << GetZoneNumber() << " Cluster: " << HexPrint{GetClusterNumber(), 4}
              << " HashKey: " << HexPrint{hashKey, 2} << " Timestamp: " << HexPrint{GetTimestamp(), 2} << std::endl;
}

std::ostream& operator<<(std::ostream& os, const CATEntry& entry) { return entry.Dump(os); }
