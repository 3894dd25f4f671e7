// The bytes of a loaded bitmap window that hold a run's bits: the bytes the
// run covers in part, visited with the mask of its bits in each, and the
// stretches of bytes it covers whole, visited a stretch at a time; and the
// run's allocated clusters counted that way.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>

#include "ixo/clustermanager/BitmapSegmentLoader.h"
#include "ixo/clustermanager/ClusterBitmaps.h"
#include "ixo/clustermanager/ClusterRun.h"
#include "ixo/foundation/Assert.h"

// Calls part(byte, mask, firstClusterOfByte) for each byte the run covers
// in part and whole(bytes, count, firstCluster) for each stretch of bytes
// it covers whole. Within one 512-byte sector the window's bytes are
// contiguous, so the window is searched once per sector and a stretch
// never crosses a sector.
template <typename Part, typename Whole>
void forEachRunPiece(BitmapSegmentLoader& loader, const ClusterRun& run, Part&& part, Whole&& whole)
{
    constexpr UINT32 kClustersPerSector = CMClusterBitmapManager::kClustersPerSector;
    const UINT32 zone = run.startCluster.zone;
    const UINT32 end = run.startCluster.cluster + run.numberOfClusters;
    for (UINT32 cluster = run.startCluster.cluster; cluster < end;) {
        UINT8* byte = loader.GetAddress(zone, cluster);
        IXO_ASSERT("address", byte != nullptr);
        const UINT32 sectorEnd = std::min(end, (cluster / kClustersPerSector + 1) * kClustersPerSector);
        if (const UINT32 shift = cluster % 8; shift != 0) {
            const UINT32 bits = std::min(8 - shift, sectorEnd - cluster);
            part(*byte++, static_cast<UINT8>(((1u << bits) - 1) << shift), cluster - shift);
            cluster += bits;
        }
        if (const UINT32 bytes = (sectorEnd - cluster) / 8; bytes != 0) {
            whole(byte, bytes, cluster);
            byte += bytes;
            cluster += 8 * bytes;
        }
        if (cluster < sectorEnd) {
            part(*byte, static_cast<UINT8>((1u << (sectorEnd - cluster)) - 1), cluster);
            cluster = sectorEnd;
        }
    }
}

// The set bits of `count` bytes, four at a time.
inline UINT32 setBitsOf(const UINT8* bytes, UINT32 count)
{
    UINT32 set = 0;
    UINT32 i = 0;
    for (; i + sizeof(UINT32) <= count; i += sizeof(UINT32)) {
        UINT32 word = 0;
        std::memcpy(&word, bytes + i, sizeof word);
        set += word == 0xFFFFFFFFu ? 32 : static_cast<UINT32>(std::popcount(word));
    }
    for (; i < count; ++i) {
        set += static_cast<UINT32>(std::popcount(static_cast<unsigned>(bytes[i])));
    }
    return set;
}

// The first of `count` bytes with a bit set, else bytes + count.
inline UINT8* firstSetByte(UINT8* bytes, UINT32 count)
{
    UINT32 i = 0;
    for (UINT32 word = 0; i + sizeof(UINT32) <= count; i += sizeof(UINT32)) {
        std::memcpy(&word, bytes + i, sizeof word);
        if (word != 0) {
            break;
        }
    }
    return std::find_if(bytes + i, bytes + count, [](UINT8 byte) { return byte != 0; });
}

// The clusters of the run whose bits are set in the loaded window.
inline UINT32 allocatedClusters(BitmapSegmentLoader& loader, const ClusterRun& run)
{
    UINT32 set = 0;
    forEachRunPiece(
        loader, run,
        [&](UINT8& byte, UINT8 mask, UINT32) {
            set += static_cast<UINT32>(std::popcount(static_cast<unsigned>(byte & mask)));
        },
        [&](UINT8* bytes, UINT32 count, UINT32) { set += setBitsOf(bytes, count); });
    return set;
}
