// Walks the 7-byte entries of the CAT sectors a lookup's window holds,
// from a byte offset into the window: entry 0 of a sector follows entry
// 72 of the one before, its padding byte skipped. Every block of the
// window starts on a sector boundary, so no entry straddles two.
#pragma once

#include <type_traits>

#include "ixo/cat/CATEntries.h"

// The buffer's side of a copy between it and the window: written when the
// entries are copied out, only read when they are copied in.
template <bool kOut>
using CatPackedBytes = std::conditional_t<kOut, UINT8*, const UINT8*>;

class CatSectorCursor {
public:
    // The descriptor's pCacheAddr and blockLen follow the current block.
    CatSectorCursor(CATEntries& entries, UINT32 byteOffset);

    // The next `count` entries of the window copied to `to`, entries
    // packed, or written from `from`; the padding bytes are not touched.
    void CopyOut(CATEntry* to, UINT32 count);
    void CopyIn(const CATEntry* from, UINT32 count);

private:
    // The next `count` entries between the window and the buffer's
    // `packed` bytes; out: from the window. A block's entries are copied
    // in one go.
    template <bool kOut>
    void Copy(CatPackedBytes<kOut> packed, UINT32 count);
    void NextBlock();

    CATEntries& mEntries;
    DataWindow::iterator mBlock;
    UINT32 mPosition;
    UINT32 mInSector;
};
