/*
 * Computes the stored size of an allocation bitmap from its region count and prints a metadata
 * header field by field.
 */
#include "ixo/regionmanager/RegionLayouts.h"

#include <ios>

UINT32 rABitmap::SizeFor(UINT32 regions)
{
    // 4000 regions take 500 bytes, which with the 12-byte head fill exactly one sector; region
    // 4001 makes it 513 bytes and so 1024.
    const UINT32 bytes = kHeadBytes + (regions + 7) / 8;
    return (bytes + kSectorSize - 1) / kSectorSize * kSectorSize;
}

std::ostream& operator<<(std::ostream& os, const rMMDHeader& header)
{
    // Kept because the hex fields below would otherwise change how the caller's stream prints
    // numbers afterwards.
    const std::ios_base::fmtflags flags = os.flags();
    os << "        Signature : 0x" << std::hex << header.signature.Get() << std::dec << std::endl;
    os << "         Version #: " << header.version.Get() << std::endl;
    os << "       Header Size: " << header.headerSize.Get() << std::endl;
    os << " Region Size (LBA): " << header.regionSize.Get() << std::endl;
    os << " Generation Number: " << header.generation.Get() << std::endl;
    os << "   Bitmap Size (B): " << header.bitmapSize.Get() << std::endl;
    os << "DiskCapacity (LBA): " << header.capacity << " (Derived value)" << std::endl;
    // The pointer is derived when a copy is read, so a bare header may have none.
    if (header.bitmap != nullptr) {
        os << "  Physical Regions: " << header.bitmap->physicalRegions.Get() << std::endl;
    } else {
        os << "  Physical Regions: BITMAP NOT ATTACHED" << std::endl;
    }
    os << "      Free Regions: " << header.freeRegions << " (Derived value)" << std::endl;
    os << "   Unavail Regions: " << header.unavailRegions.Get() << std::endl;
    os << "  FirstFree Region: " << header.firstFreeRegion << " (Derived value)" << std::endl;
    os << "      Stored CRC32: 0x" << std::hex << header.crc.Get() << std::dec << std::endl;
    // The padding is a single byte, which the stream would print as a character without the
    // conversion.
    os << "    Region Padding: " << unsigned(header.regionPadding) << std::endl;
    os << "RecoveryGeneration: " << header.recoveryGeneration.Get() << std::endl;
    os << " MetadataAllocBase: " << header.metadataAllocBase.Get() << std::endl;
    os << "FirstFreeMD Region: " << header.firstFreeMDRegion << std::endl;
    os.flags(flags);
    return os;
}
