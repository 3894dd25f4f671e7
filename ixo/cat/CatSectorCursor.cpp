#include "ixo/cat/CatSectorCursor.h"

#include <algorithm>
#include <cstring>

#include "ixo/foundation/Assert.h"

namespace {

constexpr UINT32 kSectorBytes = 512;
constexpr UINT32 kMoveBytes = 16;

// The i386 C library's memcpy moves a sector's 511 bytes at well under half
// the speed of plain 16-byte moves. The last move overlaps the one before,
// so that no byte outside the run is touched. A run spans several entries,
// so it is addressed as the buffer's bytes, not as one entry's.
void copyRun(UINT8* to, const UINT8* from, UINT32 bytes)
{
    if (bytes < kMoveBytes) {
        std::memcpy(to, from, bytes);
        return;
    }
    const UINT8* lastFrom = from + bytes - kMoveBytes;
    UINT8* lastTo = to + bytes - kMoveBytes;
    for (; from < lastFrom; from += kMoveBytes, to += kMoveBytes) {
        std::memcpy(to, from, kMoveBytes);
    }
    std::memcpy(lastTo, lastFrom, kMoveBytes);
}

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

inline UINT8* CatSectorCursor::NextRun(UINT32 wanted, UINT32& count)
{
    if (mPosition >= mEntries.blockLen) {
        NextBlock();
    }
    UINT8* entry = mEntries.pCacheAddr + mPosition;
    count = std::min(wanted, (kSectorBytes - 1 - mInSector) / CATEntry::kBytes);
    mPosition += count * CATEntry::kBytes;
    mInSector += count * CATEntry::kBytes;
    if (mInSector + 1 == kSectorBytes) {
        ++mPosition;
        mInSector = 0;
    }
    return entry;
}

void CatSectorCursor::CopyOut(CATEntry* to, UINT32 count)
{
    for (UINT32 i = 0, run = 0; i < count; i += run) {
        const UINT8* from = NextRun(count - i, run);
        copyRun(reinterpret_cast<UINT8*>(to) + i * CATEntry::kBytes, from, run * CATEntry::kBytes);
    }
}

void CatSectorCursor::CopyIn(const CATEntry* from, UINT32 count)
{
    for (UINT32 i = 0, run = 0; i < count; i += run) {
        UINT8* to = NextRun(count - i, run);
        copyRun(to, reinterpret_cast<const UINT8*>(from) + i * CATEntry::kBytes, run * CATEntry::kBytes);
    }
}
