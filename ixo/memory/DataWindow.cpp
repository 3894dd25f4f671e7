/*
 * Presents byte ranges scattered over reference-counted block stores as one run of bytes that can
 * be cut, joined, copied, compared, filled and summed. Building and cutting touch the pane list
 * alone; a pane takes a reference on its store when constructed and drops it when destroyed. Bytes
 * are reached through begin() and GetNext(), which hand out p and len chunk by chunk until the
 * iterator equals end(). The data operations sit on that walk, through ForEachChunk for bytewise
 * copies or through WindowCursor where chunks must hold whole 4-byte words. Pane count and window
 * length are kept beside the list and must change with it.
 */
#include "ixo/memory/DataWindow.h"

#include <cstring>
#include <iomanip>
#include <iostream>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/memory/DataWindowCursor.h"
#include "ixo/memory/SharedRegionPool.h"

namespace {

constexpr unsigned long kWord = 4;
constexpr unsigned long kCompareContext = 32;

std::ostream& errorLine(const char* what) { return threadPrefix(DataTraceALLFlow) << "Error: " << what; }

// Dumps the word at pos with up to 32 bytes on either side, clamped to the chunk so that nothing
// outside it is read. With pos 100 in a 512-byte chunk it prints bytes 68 to 135; with pos 8 in a
// 40-byte chunk it prints all 40.
void dumpAround(UINT8* chunk, unsigned long chunkLength, unsigned long pos)
{
    const unsigned long from = pos > kCompareContext ? pos - kCompareContext : 0;
    const unsigned long to = std::min(chunkLength, pos + kWord + kCompareContext);
    hexDump(chunk + from, to - from, coutTrace);
}

} // namespace

// Panes.

DataWindow::DataPane::DataPane(DataStore* store, unsigned long offset, unsigned long length)
    : pStore(store), mPaneOffset(offset), mPaneLength(length)
{
    if (pStore != nullptr) {
        pStore->IncRef();
    }
}

// Delegates to the main constructor so that the copy takes its own store reference, which its
// destructor will drop.
DataWindow::DataPane::DataPane(const DataPane& other) : DataPane(other.pStore, other.mPaneOffset, other.mPaneLength) {}

DataWindow::DataPane::~DataPane()
{
    if (pStore != nullptr) {
        pStore->DecRef();
    }
}

void DataWindow::DataPane::InitStaticPool()
{
    initSharedRegionPool<DataPane>("/DPP", kPoolEntries, "Creating DataPane pool at baseAddress %08lx to %08lx\n");
}

DataStore::iterator DataWindow::DataPane::begin(DataStore::iterator hint, unsigned long hintBlockStart, UINT8*& p,
                                                unsigned long& len)
{
    IXO_ASSERT("pStore", pStore != nullptr);
    DataStore::iterator found = pStore->begin(hint, hintBlockStart, mPaneOffset, p, len);
    // The store's chunk may reach past the pane's end. Since p stands at the pane's first byte,
    // cutting len to the pane's length is enough.
    len = std::min(len, mPaneLength);
    return found;
}

DataStore::iterator DataWindow::DataPane::begin(UINT8*& p, unsigned long& len)
{
    IXO_ASSERT("pStore", pStore != nullptr);
    return begin(pStore->BlocksBegin(), 0, p, len);
}

DataStore::iterator DataWindow::DataPane::end()
{
    IXO_ASSERT("pStore", pStore != nullptr);
    return pStore->end(mPaneOffset, mPaneLength);
}

std::ostream& operator<<(std::ostream& os, DataWindow::DataPane& pane)
{
    os << "DP: " << hex(&pane) << " : Offset=" << pane.mPaneOffset << " Length=" << pane.mPaneLength << std::endl;
    os << "DataStore in DataPane: " << hex(pane.pStore) << std::endl;
    if (pane.pStore != nullptr) {
        os << *pane.pStore;
    }
    return os;
}

// Iteration.

DataWindow::iterator DataWindow::begin(UINT8*& p, unsigned long& len)
{
    // An empty window has no pane to ask, so p and len are cleared and the result equals end(); a
    // caller's loop stops before its first step.
    if (mNumPanes == 0) {
        p = nullptr;
        len = 0;
        return end();
    }
    iterator it;
    // EnterPane reads the pane's offset through itPane, so itPane has to be set before that call.
    it.itPane = mPanes.begin();
    it.pDataWindow = this;
    const DataStore::iterator block = it.itPane->begin(p, len);
    it.EnterPane(block, p, len);
    return it;
}

DataWindow::iterator DataWindow::end()
{
    iterator it;
    it.itPane = mPanes.end();
    // Iterators compare by pane and block position, so the end needs a block position too: the one
    // GetNext leaves behind after the last pane's last chunk. An empty window has no store and
    // borrows the end of nullStore.
    it.itStore = mNumPanes != 0 ? mPanes.back()->end() : nullStore.BlocksEnd();
    it.pDataWindow = this;
    return it;
}

// Steps past the current chunk, staying in the pane while bytes are left and otherwise entering
// the next one. mPaneOffset is the chunk's store offset, mBlockRemaining its length. With
// 4096-byte blocks and a pane at offset 1000 of length 5000, paneEnd is 6000: the first chunk has
// 3096 bytes, the second starts at 4096 with 1904, and the next call reaches 6000 and leaves the
// pane. At the window's end p and len keep their old values, so callers must compare with end()
// before using them.
void DataWindow::iterator::GetNext(UINT8*& p, unsigned long& len, const char* file, int line)
{
    if (itPane == pDataWindow->mPanes.end()) {
        ReportEnd(file, line);
        IXO_ASSERT("itPane != pDataWindow->mPanes.end()", false);
        return;
    }
    const DataStore* store = itPane->pStore;
    // Saved before the block position moves, since the next pane may start in this same block and
    // the search can then resume from it.
    const DataStore::iterator previousBlock = itStore;
    const bool previousOffsetKnown = blockOffsetKnown;
    const unsigned long previousBlockOffset = blockOffset;
    mPaneOffset += mBlockRemaining;
    const bool trim = itPane->pStore->IsTrim();
    const unsigned long paneEnd = itPane->mPaneOffset + itPane->mPaneLength;
    // A trim store stays on its block, so later chunks of the pane are handed out from the start
    // of that same block's memory. Other stores move to the next block, after a check that the
    // current one still belongs to the pane.
    if (!trim) {
        if (PastPane(paneEnd)) {
            ReportStoreEnd();
            IXO_ASSERT("itStore != itPane->end()", false);
            return;
        }
        ++itStore;
    }
    blockOffsetKnown = false;
    blockOffset = 0;
    if (mPaneOffset < paneEnd) {
        const DataBlock& block = DataStore::BlockAt(itStore);
        // After a pane's first chunk the data starts at the block's first byte, so p needs no
        // adjustment and blockOffset can take mPaneOffset as it is.
        p = block.Data();
        len = std::min<unsigned long>(block.Size(), paneEnd - mPaneOffset);
        mBlockRemaining = len;
        blockOffsetKnown = true;
        blockOffset = mPaneOffset;
        return;
    }
    ++itPane;
    if (itPane == pDataWindow->mPanes.end()) {
        // The step skipped above for a trim store is made up here, so that the walk finishes one
        // block past the last one used, as it does for other stores.
        if (trim) {
            ++itStore;
        }
        return;
    }
    FirstChunkOfNextPane(p, len, store, previousBlock, previousOffsetKnown, previousBlockOffset);
}

// Panes that walk forward through one store continue from the block the
// previous pane reached instead of rescanning from the store's head.
void DataWindow::iterator::FirstChunkOfNextPane(UINT8*& p, unsigned long& len, const DataStore* previousStore,
                                                DataStore::iterator previousBlock, bool previousOffsetKnown,
                                                unsigned long previousBlockOffset)
{
    DataPane& pane = *itPane;
    // The hint serves only a pane of the same store that starts at or past the hint block. From a
    // block at 8192, a pane at 9000 or 12288 continues there, while a pane at 4096 is searched
    // from the store's first block.
    const bool fromHint =
        previousOffsetKnown && pane.pStore == previousStore && previousBlockOffset <= pane.mPaneOffset;
    const DataStore::iterator block =
        fromHint ? pane.begin(previousBlock, previousBlockOffset, p, len) : pane.begin(p, len);
    EnterPane(block, p, len);
}

void DataWindow::iterator::EnterPane(DataStore::iterator block, UINT8* p, unsigned long len)
{
    itStore = block;
    mPaneOffset = itPane->mPaneOffset;
    mBlockRemaining = len;
    // p may lie inside its block, so its distance from the block's first byte leads back to the
    // block's store offset: a pane at 5000 whose p is 904 bytes in gives 4096. A null p has no
    // block to measure, and the offset fields stay as they were.
    if (p != nullptr) {
        UINT8* blockStart = DataStore::BlockAt(itStore).Data();
        blockOffsetKnown = true;
        blockOffset = mPaneOffset - static_cast<unsigned long>(p - blockStart);
    }
}

// The block's start offset stands in for a walk to the pane's end block:
// the block after the one that holds the pane's last byte is the first
// that starts at or past the pane's end (a pane of no bytes at the store's
// head, whose first block starts there too, ends after that block).
bool DataWindow::iterator::PastPane(unsigned long paneEnd) const
{
    // For a pane ending at 6000, a block starting at 4096 still belongs to it and one starting at
    // 8192 does not.
    return itStore == itPane->pStore->BlocksEnd() || (paneEnd != 0 && blockOffset >= paneEnd);
}

// Writes the iterator's state and the whole window to the trace, or nothing when this flow is not
// traced. GetNext asserts only afterwards, so the details are out first.
void DataWindow::iterator::ReportEnd(const char* file, int line)
{
    if (!dataTracing(DataTraceALLFlow)) {
        return;
    }
    errorLine("GetNext") << " called on end() iterator; caller " << file << ":" << line
                         << "; blockOffsetKnown: " << (blockOffsetKnown ? 1 : 0)
                         << "; blockOffset: " << hex(blockOffset) << "; mPaneOffset: " << hex(mPaneOffset)
                         << "; mBlockRemaining: " << hex(mBlockRemaining) << "; DataWindow " << hex(pDataWindow) << ":"
                         << std::endl;
    DataTraceALLFlow << *pDataWindow;
}

void DataWindow::iterator::ReportStoreEnd()
{
    if (!dataTracing(DataTraceALLFlow)) {
        return;
    }
    errorLine("GetNext") << " called with itStore == itPane->end(); blockOffsetKnown=" << (blockOffsetKnown ? 1 : 0)
                         << "; blockOffset=" << hex(blockOffset) << "; mPaneOffset=" << hex(mPaneOffset)
                         << "; mBlockRemaining=" << mBlockRemaining << "; Window " << hex(pDataWindow) << std::endl;
    DataTraceALLFlow << *pDataWindow;
}

// Building, cutting and joining.

DataWindow::DataWindow(const DataWindow& w) { InitWindow(w); }

DataWindow::DataWindow(unsigned long size, unsigned long offset, unsigned long length)
{
    IXO_ASSERT_CMP("size", size, >=, "offset + length", offset + length);
    bool uncached = false;
    InitializeAndTransferStore(new DataStore(size, uncached), offset, length);
}

DataWindow::DataWindow(unsigned long numBlocks, unsigned long blockSize, unsigned long offset, unsigned long length)
{
    IXO_ASSERT_CMP("numBlocks * blockSize", numBlocks * blockSize, >=, "offset + length", offset + length);
    InitializeAndTransferStore(new DataStore(numBlocks, blockSize), offset, length);
}

// Shares the stores of `window` and copies no bytes. The first loop skips panes until it finds the
// one holding offset; the second takes from each pane until length is used up, relying on the
// length assertion instead of an end test. With panes of 100, 200 and 300 bytes, offset 150 and
// length 200, it skips the first, takes 150 from byte 50 of the second and 50 from the start of
// the third. An offset equal to the window's length fails the second assertion even when length is
// 0.
DataWindow::DataWindow(DataWindow& window, unsigned long offset, unsigned long length)
{
    IXO_ASSERT_CMP("window.GetLength()", window.GetLength(), >=, "offset + length", offset + length);
    IXO_ASSERT_CMP("window.GetLength()", window.GetLength(), >, "offset", offset);
    PaneList::iterator pane = window.mPanes.begin();
    unsigned long inPane = offset;
    while (pane != window.mPanes.end() && inPane >= pane->mPaneLength) {
        inPane -= pane->mPaneLength;
        ++pane;
    }
    for (unsigned long wanted = length; wanted != 0; ++pane, inPane = 0) {
        const unsigned long take = std::min(pane->mPaneLength - inPane, wanted);
        AppendPane(pane->pStore, pane->mPaneOffset + inPane, take);
        wanted -= take;
    }
}

DataWindow::DataWindow(DataStore& store, unsigned long offset, unsigned long length)
{
    IXO_ASSERT_CMP("store.GetLength()", store.GetLength(), >=, "offset + length", offset + length);
    AppendPane(&store, offset, length);
}

DataWindow::~DataWindow() { Clear(); }

DataWindow& DataWindow::operator=(const DataWindow& w)
{
    // With both sides the same window, Clear() would delete the very panes InitWindow() is about
    // to copy.
    if (this != &w) {
        Clear();
        InitWindow(w);
    }
    return *this;
}

void DataWindow::Clear()
{
    if (mNumPanes != 0) {
        mPanes.clearAndDelete();
    }
    mNumPanes = 0;
    mWindowLength = 0;
}

// The list takes over the pane, which Clear() later deletes. List, count and length change
// together here; code that edits mPanes directly has to keep the other two in step itself.
void DataWindow::Append(DataPane* pane)
{
    mPanes.push_back(pane);
    ++mNumPanes;
    mWindowLength += pane->mPaneLength;
}

void DataWindow::AppendPane(DataStore* store, unsigned long offset, unsigned long length)
{
    Append(new DataPane(store, offset, length));
}

void DataWindow::InitWindow(const DataWindow& w)
{
    for (const DataPane& pane : w.mPanes) {
        mPanes.push_back(new DataPane(pane));
    }
    // Count and length are assigned, not added, so this window must have no panes on entry;
    // operator= calls Clear() first for that reason.
    mNumPanes = w.mNumPanes;
    mWindowLength = w.mWindowLength;
}

void DataWindow::InitializeAndTransferStore(DataStore* pNewStore, unsigned long offset, unsigned long length)
{
    InitializeAndShareStore(pNewStore, offset, length);
    // The pane has taken its own reference by now. Dropping the caller's any earlier could release
    // the store before the pane holds it.
    pNewStore->DecRef();
}

void DataWindow::InitializeAndShareStore(DataStore* pNewStore, unsigned long offset, unsigned long length)
{
    IXO_ASSERT_CMP("pNewStore->GetLength()", pNewStore->GetLength(), >=, "offset + length", offset + length);
    // If this window already shows the same store, the caller's reference keeps the store alive
    // while the old panes go.
    Clear();
    AppendPane(pNewStore, offset, length);
}

DataWindow& DataWindow::add(DataWindow& w)
{
    for (DataPane& pane : w.mPanes) {
        // Panes are copied, not moved: w keeps its own, and bytes written through one window are
        // seen through the other.
        Append(new DataPane(pane));
    }
    return *this;
}

void DataWindow::add(DataStore& store, unsigned long offset, unsigned long length)
{
    // A range past the store's end adds no pane. The values are traced before the assertion so
    // that they are on record.
    if (offset + length > store.GetLength()) {
        if (dataTracing(DataTraceALLFlow)) {
            errorLine("add") << " called with store.GetLength() = " << hex(store.GetLength())
                             << "; offset = " << hex(offset) << "; length = " << hex(length) << std::endl;
        }
        IXO_ASSERT_CMP("store.GetLength()", store.GetLength(), >=, "offset + length", offset + length);
        return;
    }
    AppendPane(&store, offset, length);
}

void DataWindow::add(DataStore& store) { add(store, 0, store.GetLength()); }

// Moves up to n bytes from the front of this window to the end of dest and returns how many moved,
// which is less than n when the window is shorter. Whole panes change lists; a pane that straddles
// the cut is split. With panes of 100 and 200 bytes and n = 150, the first pane moves, dest gets a
// new 50-byte pane, and the second pane here starts 50 bytes later with 150 left.
unsigned long DataWindow::cropFront(DataWindow& dest, unsigned long n)
{
    unsigned long moved = 0;
    UINT32 panes = 0;
    PaneList::iterator last = mPanes.begin();
    while (last != mPanes.end() && moved + last->mPaneLength <= n) {
        moved += last->mPaneLength;
        ++panes;
        ++last;
    }
    if (panes != 0) {
        dest.mPanes.splice(dest.mPanes.end(), mPanes, mPanes.begin(), last);
        // splice() moves the nodes without passing through Append(), so the counts and lengths of
        // both windows are settled by hand.
        mNumPanes -= panes;
        dest.mNumPanes += panes;
        mWindowLength -= moved;
        dest.mWindowLength += moved;
    }
    // Either the cut fell on a pane boundary or the panes ran out; in both cases there is nothing
    // to split.
    if (moved >= n || last == mPanes.end()) {
        return moved;
    }
    const unsigned long split = n - moved;
    dest.AppendPane(last->pStore, last->mPaneOffset, split);
    last->mPaneOffset += split;
    last->mPaneLength -= split;
    mWindowLength -= split;
    return n;
}

// Appends panes for the first n bytes of src, which stays unchanged. With panes of 100 and 200
// bytes and n = 150, it copies the first and adds one for the first 50 bytes of the second. If src
// is shorter than n, the panes copied so far stay in this window and InternalError is returned.
StatusCode DataWindow::copyFrontToEnd(DataWindow& src, unsigned long n)
{
    unsigned long wanted = n;
    PaneList::iterator pane = src.mPanes.begin();
    for (; pane != src.mPanes.end() && pane->mPaneLength <= wanted; ++pane) {
        Append(new DataPane(*pane));
        wanted -= pane->mPaneLength;
    }
    if (wanted == 0) {
        return StatusCode::Success;
    }
    if (pane == src.mPanes.end()) {
        std::cout << "DataWindow::copyFrontToEnd complete pane copy failed - ran out of panes" << std::endl;
        return StatusCode::InternalError;
    }
    AppendPane(pane->pStore, pane->mPaneOffset, wanted);
    return StatusCode::Success;
}

// Puts the last n bytes of src before this window's contents. It walks the panes backwards and
// pushes each to the front, which preserves their order. With panes of 100 and 200 bytes and n =
// 250, the second goes in whole, then a pane for bytes 50 to 99 of the first goes before it. As in
// copyFrontToEnd, running out of panes leaves those already added in place.
StatusCode DataWindow::copyEndToFront(DataWindow& src, unsigned long n)
{
    unsigned long wanted = n;
    PaneList::iterator pane = src.mPanes.end();
    auto putInFront = [this](DataPane* added) {
        mPanes.push_front(added);
        ++mNumPanes;
        mWindowLength += added->mPaneLength;
    };
    while (wanted != 0 && pane != src.mPanes.begin()) {
        --pane;
        if (pane->mPaneLength > wanted) {
            putInFront(new DataPane(pane->pStore, pane->mPaneOffset + pane->mPaneLength - wanted, wanted));
            return StatusCode::Success;
        }
        putInFront(new DataPane(*pane));
        wanted -= pane->mPaneLength;
    }
    if (wanted == 0) {
        return StatusCode::Success;
    }
    std::cout << "DataWindow::copyEndToFront complete pane copy failed - ran out of panes" << std::endl;
    return StatusCode::InternalError;
}

// Data.

void DataWindow::Write(DataWindow& src)
{
    // The windows must be equally long but may be divided differently: a 4096-byte chunk here
    // against chunks of 1024 and 3072 there is copied in two spans of those sizes.
    const unsigned long length = src.GetLength();
    IXO_ASSERT_CMP("this->GetLength()", GetLength(), ==, "length", length);
    WindowCursor from(src, "itSrc != itSrcEnd", kWord);
    WindowCursor to(*this, "itDest != itDestEnd", kWord);
    // Both windows can show the same store, so source and destination may overlap inside a span;
    // memmove allows that where memcpy does not.
    forEachSpan(to, from, length,
                [](UINT8* dest, UINT8* source, unsigned long n, unsigned long) { memmove(dest, source, n); });
}

// Clips the copy to this window: at length 1000, destOffset 900 and length 300 write 100 bytes,
// and an offset at or past the end writes nothing. The source is not clipped; the sub-window
// constructor asserts that src covers srcOffset + n.
void DataWindow::Write(DataWindow& src, unsigned long destOffset, unsigned long srcOffset, unsigned long length)
{
    if (destOffset >= GetLength()) {
        return;
    }
    const unsigned long n = std::min(length, GetLength() - destOffset);
    DataWindow dest(*this, destOffset, n);
    DataWindow source(src, srcOffset, n);
    dest.Write(source);
}

void DataWindow::Read(DataWindow& dest, unsigned long srcOffset, unsigned long destOffset, unsigned long length)
{
    if (srcOffset >= GetLength()) {
        return;
    }
    // Clipped here to what this window can supply, then in Write() to what dest can take.
    dest.Write(*this, destOffset, srcOffset, std::min(GetLength() - srcOffset, length));
}

StatusCode DataWindow::Write(DataBuffer& buffer, unsigned long offset, unsigned long length)
{
    // The offset must be 0 and takes no part in the copy. The shorter of window and requested
    // length decides how much is copied, and bytes beyond that stay untouched.
    QV_ASSERT_CMP(offset, ==, 0ul);
    ForEachChunk(std::min(GetLength(), length),
                 [&](UINT8* chunk, unsigned long at, unsigned long n) { memcpy(chunk, buffer.pData + at, n); });
    return StatusCode::Success;
}

StatusCode DataWindow::Write(DataBuffer& buffer) { return Write(buffer, 0, buffer.mLength); }

StatusCode DataWindow::Write(DataBlock& block)
{
    ForEachChunk(std::min<unsigned long>(GetLength(), block.Size()),
                 [&](UINT8* chunk, unsigned long at, unsigned long n) { memcpy(chunk, block.Data() + at, n); });
    return StatusCode::Success;
}

StatusCode DataWindow::Read(DataBuffer& buffer, unsigned long offset, unsigned long length)
{
    QV_ASSERT_CMP(offset, ==, 0ul);
    ForEachChunk(std::min(GetLength(), length),
                 [&](UINT8* chunk, unsigned long at, unsigned long n) { memcpy(buffer.pData + at, chunk, n); });
    return StatusCode::Success;
}

StatusCode DataWindow::Read(DataBuffer& buffer) { return Read(buffer, 0, buffer.mLength); }

StatusCode DataWindow::Read(DataBlock& block)
{
    ForEachChunk(std::min<unsigned long>(GetLength(), block.Size()),
                 [&](UINT8* chunk, unsigned long at, unsigned long n) { memcpy(block.Data() + at, chunk, n); });
    return StatusCode::Success;
}

// Stops at the first difference, dumps the surroundings from both windows and returns
// InternalError. The windows must be equally long, though their chunk boundaries may differ.
StatusCode DataWindow::CompareContents(DataWindow& ref)
{
    const unsigned long length = ref.GetLength();
    IXO_ASSERT_CMP("this->GetLength()", GetLength(), ==, "length", length);
    WindowCursor mine(*this, "itDest != itDestEnd", kWord);
    WindowCursor theirs(ref, "itSrc != itSrcEnd", kWord);
    for (unsigned long done = 0; done < length;) {
        UINT8* a = mine.At();
        UINT8* b = theirs.At();
        const unsigned long n = std::min({mine.Left(), theirs.Left(), length - done});
        if (memcmp(a, b, n) != 0) {
            unsigned long word = 0;
            // The span is known to differ and holds whole words, so this search ends inside it. It
            // finds the word, not the byte: a difference at byte 10 is reported as offset 8.
            while (memcmp(a + word, b + word, kWord) == 0) {
                word += kWord;
            }
            coutTrace << "Compare difference, window offset = " << done + word << std::endl;
            coutTrace << "This Window contents:" << std::endl;
            dumpAround(mine.Chunk(), mine.ChunkLength(), mine.Pos() + word);
            coutTrace << "Reference Window contents:" << std::endl;
            dumpAround(theirs.Chunk(), theirs.ChunkLength(), theirs.Pos() + word);
            return StatusCode::InternalError;
        }
        mine.Advance(n);
        theirs.Advance(n);
        done += n;
    }
    return StatusCode::Success;
}

// Returns 0 for equal contents, otherwise a position counted from 1. The walk does not stop at a
// difference, so the last differing word wins, and within it the first differing byte. Differences
// at bytes 5, 6 and 12 give 6 for the first word, then 13, which is returned.
unsigned long DataWindow::DiffContents(DataWindow& other)
{
    const unsigned long length = other.GetLength();
    IXO_ASSERT_CMP("this->GetLength()", GetLength(), ==, "length", length);
    const bool traced = dataTracing(DataTraceDWFlow);
    if (traced) {
        DataTraceDWFlow << "Src window len=" << GetLength() << ", Dest window len=" << length << std::endl;
    }
    WindowCursor dest(*this, "itDest != itDestEnd", kWord);
    WindowCursor src(other, "itSrc != itSrcEnd", kWord);
    unsigned long result = 0;
    for (unsigned long w = 0; w < length; w += kWord) {
        const UINT8* a = dest.At();
        const UINT8* b = src.At();
        for (unsigned long k = 0; k < kWord; ++k) {
            if (a[k] != b[k]) {
                result = w + 1 + k;
                break;
            }
        }
        // Advance() must stand before the trace flag in the condition, or the cursor would not
        // move when tracing is off.
        if (src.Advance(kWord) && traced) {
            DataTraceDWFlow << "Stepping to next DataBlock offsetSrc=" << src.Pos() << ", loop=" << w / kWord + 1
                            << std::endl;
        }
        if (dest.Advance(kWord) && traced) {
            DataTraceDWFlow << "Stepping to next DataBlock offsetDest=" << dest.Pos() << ", loop=" << w / kWord + 1
                            << std::endl;
        }
    }
    return result;
}

namespace {

// The cursor asserts that chunks are multiples of 4 bytes, so the division by kWord leaves no tail
// unfilled. endText is the text its end assertion shows.
void fillWords(DataWindow& window, UINT32 value, const char* endText)
{
    WindowCursor cursor(window, endText, kWord);
    forEachSpan(cursor, window.GetLength(), [value](UINT8* at, unsigned long n, unsigned long) {
        UINT32* words = reinterpret_cast<UINT32*>(at);
        std::fill(words, words + n / kWord, value);
    });
}

} // namespace

void DataWindow::ZeroInit() { fillWords(*this, 0, "itSrc != itSrcEnd"); }

StatusCode DataWindow::PatternFill(unsigned long value)
{
    // Only the low 32 bits of value are written, repeated in each word of the window.
    fillWords(*this, static_cast<UINT32>(value), "itDest != itDestEnd");
    return StatusCode::Success;
}

// Adds up the window's 32-bit words modulo 2^32: 0xFFFFFFFF and 2 give 1. The sum does not depend
// on word order, so exchanged words go unnoticed, and an empty window gives 0.
unsigned long DataWindow::GetChecksum()
{
    UINT32 sum = 0;
    WindowCursor cursor(*this, "itSrc != itSrcEnd", kWord);
    forEachSpan(cursor, GetLength(), [&sum](UINT8* at, unsigned long n, unsigned long) {
        const UINT32* words = reinterpret_cast<const UINT32*>(at);
        for (unsigned long i = 0; i < n / kWord; ++i) {
            sum += words[i];
        }
    });
    return sum;
}

void DataWindow::Dump(std::ostream& os)
{
    ForEachChunk(GetLength(), [&os](UINT8* chunk, unsigned long, unsigned long n) { hexDump(chunk, n, os); });
}

std::ostream& operator<<(std::ostream& os, DataWindow& window)
{
    os << "DW: " << hex(&window) << " contains pane list " << hex(&window.mPanes);
    if (window.mNumPanes != 0) {
        // This offset is the first pane's position in its own store; later panes may lie in other
        // stores.
        os << " window offset: " << window.mPanes.front()->mPaneOffset << " window length: " << window.mWindowLength;
    }
    os << std::endl;
    UINT8* p = nullptr;
    unsigned long len = 0;
    DataWindow::iterator it = window.begin(p, len);
    const DataWindow::iterator last = window.end();
    if (it != last) {
        os << "List of valid DataBlocks in DataWindow:" << std::endl;
    }
    for (unsigned i = 0; it != last; ++i, it.GetNext(p, len, __FILE__, __LINE__)) {
        // A null address ends the block list here, before another GetNext; the pane list below is
        // still printed.
        if (p == nullptr) {
            os << "Invalid NULL block address in DataBlocks list!" << std::endl;
            break;
        }
        os << "DB " << std::setw(4) << std::setfill(' ') << i << ": pAddr = " << hex(p) << " length = " << hex(len)
           << std::endl;
    }
    if (window.mNumPanes != 0) {
        os << std::endl << "List of DataPanes in DataWindow:" << std::endl;
        for (DataWindow::DataPane& pane : window.mPanes) {
            os << pane << std::endl;
        }
    }
    return os;
}
