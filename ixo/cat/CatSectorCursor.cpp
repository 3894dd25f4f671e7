#include "ixo/cat/CatSectorCursor.h"

#include <algorithm>
#include <cstring>

#include "ixo/foundation/Assert.h"

namespace {

constexpr UINT32 kSectorBytes = 512;
// The entries' bytes of a sector: all but its padding byte.
constexpr UINT32 kEntryBytesPerSector = kSectorBytes - 1;
constexpr UINT32 kEntriesPerSector = kEntryBytesPerSector / CATEntry::kBytes;

// A move of 32 bytes at any alignment; memcpy would cut it into the build's
// own 16-byte moves.
typedef long long Move32 __attribute__((vector_size(32), may_alias, aligned(1)));

template <UINT32 kWidth>
[[gnu::always_inline]] inline void move(UINT8* to, const UINT8* from)
{
    if constexpr (kWidth == sizeof(Move32)) {
        *reinterpret_cast<Move32*>(to) = *reinterpret_cast<const Move32*>(from);
    } else {
        std::memcpy(to, from, kWidth);
    }
}

// The i386 C library's memcpy moves a sector's 511 bytes at well under half
// the speed of plain moves. The last move overlaps the one before, so that
// no byte outside the run is touched. A run spans several entries, so it is
// addressed as the buffer's bytes, not as one entry's.
template <UINT32 kWidth>
[[gnu::always_inline]] inline void copyRun(UINT8* to, const UINT8* from, UINT32 bytes)
{
    if (bytes < kWidth) {
        if constexpr (kWidth > 16) {
            copyRun<16>(to, from, bytes);
        } else {
            std::memcpy(to, from, bytes);
        }
        return;
    }
    const UINT8* lastFrom = from + bytes - kWidth;
    UINT8* lastTo = to + bytes - kWidth;
    for (; from < lastFrom; from += kWidth, to += kWidth) {
        move<kWidth>(to, from);
    }
    move<kWidth>(lastTo, lastFrom);
}

// `count` entries between the packed buffer bytes and consecutive sectors,
// from byte `inSector` of the first; out: from the sectors to the buffer.
// The whole stretch in one call, so that nothing but the moves is done per
// sector.
template <UINT32 kWidth, bool kOut>
[[gnu::always_inline]] inline void copyEntries(CatPackedBytes<kOut> packed, UINT8* sector, UINT32 inSector,
                                               UINT32 count)
{
    UINT32 run = std::min(count, (kEntryBytesPerSector - inSector) / CATEntry::kBytes);
    UINT8* place = sector + inSector;
    for (;;) {
        const UINT32 bytes = run * CATEntry::kBytes;
        if constexpr (kOut) {
            copyRun<kWidth>(packed, place, bytes);
        } else {
            copyRun<kWidth>(place, packed, bytes);
        }
        count -= run;
        if (count == 0) {
            return;
        }
        packed += bytes;
        sector += kSectorBytes;
        place = sector;
        run = std::min(count, kEntriesPerSector);
    }
}

template <bool kOut>
void copyNarrow(CatPackedBytes<kOut> packed, UINT8* sector, UINT32 inSector, UINT32 count)
{
    copyEntries<16, kOut>(packed, sector, inSector, count);
}

#if defined(__i386__) || defined(__x86_64__)
// A core stores about one move a cycle whatever its width, so 32-byte
// moves, where the processor has them, halve the copy of a long lookup.
template <bool kOut>
[[gnu::target("avx2")]] void copyWide(CatPackedBytes<kOut> packed, UINT8* sector, UINT32 inSector, UINT32 count)
{
    copyEntries<sizeof(Move32), kOut>(packed, sector, inSector, count);
}

// Runs of at most two wide moves: the call through the choice costs more
// than the wider moves save.
constexpr UINT32 kShortRun = 2 * sizeof(Move32) / CATEntry::kBytes;

template <bool kOut>
[[gnu::always_inline]] inline void copy(CatPackedBytes<kOut> packed, UINT8* sector, UINT32 inSector, UINT32 count)
{
    if (count <= kShortRun) {
        copyEntries<16, kOut>(packed, sector, inSector, count);
        return;
    }
    static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    (wide ? copyWide<kOut> : copyNarrow<kOut>)(packed, sector, inSector, count);
}
#else
template <bool kOut>
void copy(CatPackedBytes<kOut> packed, UINT8* sector, UINT32 inSector, UINT32 count)
{
    copyNarrow<kOut>(packed, sector, inSector, count);
}
#endif

} // namespace

CatSectorCursor::CatSectorCursor(CATEntries& entries, UINT32 byteOffset) : mEntries(entries), mPosition(byteOffset)
{
    unsigned long length = 0;
    mBlock = entries.catEntryWindow.begin(entries.pCacheAddr, length);
    entries.blockLen = static_cast<UINT32>(length);
    while (mPosition >= mEntries.blockLen) {
        NextBlock();
    }
    mInSector = mPosition % kSectorBytes;
}

void CatSectorCursor::NextBlock()
{
    mPosition -= mEntries.blockLen;
    unsigned long length = 0;
    mBlock.GetNext(mEntries.pCacheAddr, length, __FILE__, __LINE__);
    mEntries.blockLen = static_cast<UINT32>(length);
    IXO_ASSERT("index % mSectorSize", mEntries.blockLen % kSectorBytes == 0);
}

template <bool kOut>
[[gnu::always_inline]] inline void CatSectorCursor::Copy(CatPackedBytes<kOut> packed, UINT32 count)
{
    while (count > 0) {
        if (mPosition >= mEntries.blockLen) {
            NextBlock();
        }
        const UINT32 sectorStart = mPosition - mInSector;
        const UINT32 inBlock = (kEntryBytesPerSector - mInSector) / CATEntry::kBytes +
                               kEntriesPerSector * ((mEntries.blockLen - sectorStart) / kSectorBytes - 1);
        const UINT32 run = std::min(count, inBlock);
        copy<kOut>(packed, mEntries.pCacheAddr + sectorStart, mInSector, run);
        // Entry 0 of the next sector follows entry 72, past the padding byte.
        const UINT32 fromSectorStart = mInSector / CATEntry::kBytes + run;
        mInSector = fromSectorStart % kEntriesPerSector * CATEntry::kBytes;
        mPosition = sectorStart + fromSectorStart / kEntriesPerSector * kSectorBytes + mInSector;
        packed += run * CATEntry::kBytes;
        count -= run;
    }
}

void CatSectorCursor::CopyOut(CATEntry* to, UINT32 count) { Copy<true>(reinterpret_cast<UINT8*>(to), count); }

void CatSectorCursor::CopyIn(const CATEntry* from, UINT32 count)
{
    Copy<false>(reinterpret_cast<const UINT8*>(from), count);
}
