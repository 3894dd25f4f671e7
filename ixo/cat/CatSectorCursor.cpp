#include "ixo/cat/CatSectorCursor.h"

#include <algorithm>

#include "ixo/foundation/Assert.h"

namespace {

constexpr UINT32 kSectorBytes = 512;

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

UINT8* CatSectorCursor::NextRun(UINT32 wanted, UINT32& count)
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
