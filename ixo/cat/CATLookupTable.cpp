/*
 * Derives the sizes of the CAT lookup table from the pack geometry and manages the memory image
 * laid out by them. SetGeometry must run before AllocateCATZoneInfoData, which takes the buffer's
 * size and each LUN's offsets from its results. The zone lists and bitmaps point into that one
 * buffer, so freeing it nulls them too. HasLunBeenUsed reads the header there and answers false
 * while no image exists.
 */
#include "ixo/cat/CATLookupTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ixo/cat/CltTraces.h"
#include "ixo/cat/LunDelete.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ReentrantLockObject.h"

namespace {

constexpr ErrorInjection::PointText kApiPoints[] = {
    {"ReadCATZoneInfoData.CZ0E", "ReadCATZoneInfoData returns corrupted zone 0 entry"},
    {"ClusterRangeGet.OOR", "ClusterRangeGet returns LBA out-of-range"},
};

constexpr size_t kImageAlignment = 32;
constexpr UINT32 kSectorBytes = 512;

UINT32 roundUpToSector(UINT32 bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes; }

} // namespace

CATLookupTable::CATLookupTable() : rCLTLock("rCLTLock", 0) { mErrorInjection.declareAPIInjectionPoints(kApiPoints); }

CATLookupTable::~CATLookupTable()
{
    FreeCATZoneInfoData();
    std::free(savedV5Header);
}

StatusCode CATLookupTable::Initialize(UINT32 index, const char* name)
{
    zone0Index = index;
    // Copies exactly 8 bytes without a terminator, so name must hold at least 8.
    std::memcpy(signature, name, kSignatureBytes);
    diskPackLoaded = false;
    FreeCATZoneInfoData();
    RegisterReportLuns();
    return StatusCode::Success;
}

StatusCode CATLookupTable::UnloadDiskPack()
{
    LunDelete::GetInstance()->UnloadDiskPack();
    FreeCATZoneInfoData();
    diskPackLoaded = false;
    return StatusCode::Success;
}

void CATLookupTable::SetGeometry(UINT32 chunks)
{
    (void)CopyDrivePackData(); // it cannot fail once the pack's sizes are set
    chunksPerZone = chunks;
    entriesPerSector = kSectorBytes / kCatEntryBytes;
    paddingBytesPerSector = kSectorBytes - entriesPerSector * kCatEntryBytes;
    sectorsPerCATZone = mZoneSize / kSectorBytes;
    numberOfSectorsPerChunk = mZoneSize / chunksPerZone / kSectorBytes;
    sectorsPerNativeSector = numberOfSectorsPerChunk % 8 == 0 ? 8 : 1;
    sectorsPerCluster = mClusterSize / kSectorBytes;
    clustersPerCATZone = entriesPerSector * sectorsPerCATZone;
    // Enough CAT zones for 64 TiB of LUN, in 32-bit arithmetic.
    const UINT32 clustersPerGiB = (1u << 30) / mClusterSize;
    // 64 TiB is 64 x 1024 GiB; the 1024 divides the zone's clusters instead, since 262,144
    // clusters of 4 KiB per GiB times 65,536 would overflow 32 bits. The 1 added makes up for
    // truncation.
    maxCATZones = clustersPerGiB * 64 / (clustersPerCATZone / 1024) + 1;
    catZoneInfoLunSize = roundUpToSector(maxCATZones * 4 + BitmapBytes());
    catZoneInfoDataSize = kHeaderBytes + maxLuns * catZoneInfoLunSize;
}

StatusCode CATLookupTable::AllocateCATZoneInfoData()
{
    FreeCATZoneInfoData();
    // std::aligned_alloc wants a size that is a multiple of the alignment.
    const size_t bytes = (catZoneInfoDataSize + kImageAlignment - 1) / kImageAlignment * kImageAlignment;
    catZoneInfoData = static_cast<UINT8*>(std::aligned_alloc(kImageAlignment, bytes));
    if (catZoneInfoData == nullptr) {
        return StatusCode::InternalError;
    }
    // Zeros leave the LUNs unused: the header's LUN count and zone counts read 0 until filled.
    std::memset(catZoneInfoData, 0, catZoneInfoDataSize);
    for (UINT32 lun = 0; lun < maxLuns; ++lun) {
        zoneLists[lun] = reinterpret_cast<UINT32*>(catZoneInfoData + LunAreaOffset(lun));
        // Counted in UINT32 words, so the bitmap starts maxCATZones x 4 bytes into the LUN's area.
        chunkBitmaps[lun] = zoneLists[lun] + maxCATZones;
        chunkBitmapBytes[lun] = BitmapBytes();
    }
    return StatusCode::Success;
}

void CATLookupTable::FreeCATZoneInfoData()
{
    std::free(catZoneInfoData);
    catZoneInfoData = nullptr;
    for (UINT32 lun = 0; lun < MAX_LUNS; ++lun) {
        zoneLists[lun] = nullptr;
        chunkBitmaps[lun] = nullptr;
        chunkBitmapBytes[lun] = 0;
    }
}

bool CATLookupTable::HasLunBeenUsed(UINT32 lun, bool takeLock)
{
    if (takeLock) {
        ReentrantLockObject::LockInstance hold(&rCLTLock);
        return HasLunBeenUsed(lun, false);
    }
    // The null test comes first because Header() points into the image; the bound keeps lun within
    // the 16 records even if the header claims more.
    return catZoneInfoData != nullptr && lun < std::min(Header().maxLuns, MAX_LUNS) && NumberOfZones(lun) != 0;
}
