// Region metadata copies as they lie on a disk image: read, changed below
// the drive with their CRCs made good again, and compared.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "ixo/foundation/CRC32.h"
#include "ixo/regionmanager/RegionManager.h"
#include "tests/support/DiskStack.h"

namespace regionimages {

constexpr UINT32 kSector = 512;

// A copy's header sector and bitmap, as bytes.
struct Copy {
    std::vector<UINT8> bytes;

    rMMDHeader& header() { return *reinterpret_cast<rMMDHeader*>(bytes.data()); }
    rABitmap& bitmap() { return *reinterpret_cast<rABitmap*>(bytes.data() + kSector); }
    UINT32 bitmapBytes() const { return UINT32(bytes.size()) - kSector; }

    // Both CRCs computed again over the changed copy, each with its field 0.
    void sealCrcs()
    {
        header().crc.Set(0);
        header().crc.Set(GetCRC(bytes.data(), kSector));
        bitmap().crc.Set(0);
        bitmap().crc.Set(GetCRC(&bitmap(), bitmapBytes()));
    }
};

// `bitmapBytes` 0: as the header on the image says.
inline Copy readCopy(diskstack::DiskStack& disks, unsigned slot, UINT64 lba, UINT32 bitmapBytes = 0)
{
    Copy copy;
    copy.bytes = disks.imageBytes(slot, lba * kSector, kSector);
    if (bitmapBytes == 0) {
        bitmapBytes = copy.header().bitmapSize.Get();
    }
    std::vector<UINT8> bitmap = disks.imageBytes(slot, (lba + 1) * kSector, bitmapBytes);
    copy.bytes.insert(copy.bytes.end(), bitmap.begin(), bitmap.end());
    return copy;
}

inline void writeCopy(diskstack::DiskStack& disks, unsigned slot, UINT64 lba, const Copy& copy)
{
    disks.writeImage(slot, lba * kSector, copy.bytes);
}

// The header CRC the way a reader checks it: GetCRC over the sector with the field 0.
inline UINT32 headerCrcOf(Copy copy)
{
    copy.header().crc.Set(0);
    return GetCRC(copy.bytes.data(), kSector);
}

} // namespace regionimages
