// Walks the 7-byte entries of the CAT sectors a lookup's window holds,
// from a byte offset into the window: entry 0 of a sector follows entry
// 72 of the one before, its padding byte skipped. Every block of the
// window starts on a sector boundary, so no entry straddles two.
#pragma once

#include "ixo/cat/CATEntries.h"

class CatSectorCursor {
public:
    // The descriptor's pCacheAddr and blockLen follow the current block.
    CatSectorCursor(CATEntries& entries, UINT32 byteOffset);

    // The next `count` entries of the window copied to `to`, entries
    // packed, or written from `from`; the padding bytes are not touched.
    void CopyOut(CATEntry* to, UINT32 count);
    void CopyIn(const CATEntry* from, UINT32 count);

private:
    // The bytes of the next entries up to `wanted` that lie together in
    // the current sector; `count` receives how many (at least one).
    UINT8* NextRun(UINT32 wanted, UINT32& count);
    void NextBlock();

    CATEntries& mEntries;
    DataWindow::iterator mBlock;
    UINT32 mPosition;
    UINT32 mInSector;
};
