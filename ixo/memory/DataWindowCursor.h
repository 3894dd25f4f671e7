// Walks over a window for its operations. A position inside a window's current chunk, for the operations that walk
// a window in units (32-bit words, 512-byte sectors): every chunk must hold
// whole units, or a unit would run past its chunk.
#pragma once

#include <algorithm>

#include "ixo/foundation/Assert.h"
#include "ixo/memory/DataWindow.h"

class WindowCursor {
public:
    WindowCursor(DataWindow& window, const char* endText, unsigned long unit)
        : mIt(window.begin(mChunk, mLength)), mEnd(window.end()), mEndText(endText), mUnit(unit)
    {
        CheckUnit();
    }

    // The current byte; the cursor must not be past the window.
    UINT8* At()
    {
        IXO_ASSERT(mEndText, mIt != mEnd);
        return mChunk + mPos;
    }
    unsigned long Left() const { return mLength - mPos; }
    unsigned long Pos() const { return mPos; }
    UINT8* Chunk() const { return mChunk; }
    unsigned long ChunkLength() const { return mLength; }

    // True when the move reached the next chunk.
    bool Advance(unsigned long n)
    {
        mPos += n;
        if (mPos < mLength) {
            return false;
        }
        mIt.GetNext(mChunk, mLength, __FILE__, __LINE__);
        mPos = 0;
        CheckUnit();
        return true;
    }

private:
    void CheckUnit()
    {
        if (mIt != mEnd) {
            IXO_ASSERT_CMP("len % unit", mLength % mUnit, ==, "0", 0ul);
        }
    }

    UINT8* mChunk = nullptr;
    unsigned long mLength = 0;
    unsigned long mPos = 0;
    DataWindow::iterator mIt;
    DataWindow::iterator mEnd;
    const char* mEndText;
    unsigned long mUnit;
};

// Calls fn(bytes, count, windowOffset) on the contiguous stretches of the
// first total bytes.
template <class Fn>
void forEachSpan(WindowCursor& cursor, unsigned long total, Fn fn)
{
    for (unsigned long done = 0; done < total;) {
        UINT8* at = cursor.At();
        const unsigned long n = std::min(cursor.Left(), total - done);
        fn(at, n, done);
        cursor.Advance(n);
        done += n;
    }
}

// The same over two windows at once, their chunks advancing independently.
template <class Fn>
void forEachSpan(WindowCursor& first, WindowCursor& second, unsigned long total, Fn fn)
{
    for (unsigned long done = 0; done < total;) {
        UINT8* a = first.At();
        UINT8* b = second.At();
        const unsigned long n = std::min({first.Left(), second.Left(), total - done});
        fn(a, b, n, done);
        first.Advance(n);
        second.Advance(n);
        done += n;
    }
}

template <class Fn>
void DataWindow::ForEachChunk(unsigned long count, Fn fn)
{
    UINT8* p = nullptr;
    unsigned long len = 0;
    const iterator last = end();
    unsigned long done = 0;
    for (iterator it = begin(p, len); done < count && it != last; it.GetNext(p, len, __FILE__, __LINE__)) {
        const unsigned long n = std::min(len, count - done);
        fn(p, done, n);
        done += n;
    }
}
