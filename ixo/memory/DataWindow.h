// Data windows: the buffer every data path passes around. A window owns no
// bytes; it is an ordered list of panes, each a byte range of one data
// store, and its contents are their concatenation. Cutting and joining
// windows moves or copies panes and store references, never data. The
// bytes are reached through the iterator, chunk by chunk: a chunk is the
// part of one pane that lies in one block of its store.
#pragma once

#include <ostream>

#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/dList.h"
#include "ixo/memory/DataStore.h"
#include "ixo/memory/ObjectPool.h"
#include "ixo/memory/ThreadCachedRecord.h"

class DataWindow {
public:
    class DataPane : public dNode, public ObjectPool<DataPane> {
    public:
        static constexpr unsigned long kPoolEntries = 262144;

        // A cache hit makes one pane and drops it again, a CAT lookup two
        // (the hit's and its descriptor's copy): the thread keeps two.
        static void* operator new(size_t size) { return KeptPane::Take(size); }
        static void operator delete(void* p, size_t size) { KeptPane::Give(p, size); }

        // Takes a reference on the store.
        DataPane(DataStore* store, unsigned long offset, unsigned long length);
        DataPane(const DataPane& other);
        DataPane& operator=(const DataPane&) = delete;
        ~DataPane() override;

        static void InitStaticPool();

        // The chunk at the pane's first byte, searched from the hint block
        // that starts at store offset hintBlockStart; len is cut to the pane.
        DataStore::iterator begin(DataStore::iterator hint, unsigned long hintBlockStart, UINT8*& p,
                                  unsigned long& len);
        DataStore::iterator begin(UINT8*& p, unsigned long& len);
        // The block position just past the block that holds the pane's last byte.
        DataStore::iterator end();

        DataStore* pStore;
        unsigned long mPaneOffset;
        unsigned long mPaneLength;

    private:
        using KeptPane = ThreadCachedRecord<DataPane, ObjectPoolRecords<DataPane>, 2>;
    };

    using PaneList = dList<DataPane>;

    class iterator {
    public:
        // Only the pane and block positions are compared.
        bool operator==(const iterator& other) const { return itPane == other.itPane && itStore == other.itStore; }
        bool operator!=(const iterator& other) const { return !(*this == other); }

        // The next chunk; file and line are the caller's, for the error report.
        void GetNext(UINT8*& p, unsigned long& len, const char* file, int line);

        PaneList::iterator itPane;
        DataStore::iterator itStore;
        bool blockOffsetKnown = false;
        unsigned long blockOffset = 0;
        DataWindow* pDataWindow = nullptr;
        unsigned long mPaneOffset = 0;
        unsigned long mBlockRemaining = 0;

    private:
        friend class DataWindow;

        // The chunk found at the pane's first byte becomes the current one.
        void EnterPane(DataStore::iterator block, UINT8* p, unsigned long len);
        // True when the current block holds none of the pane's bytes.
        bool PastPane(unsigned long paneEnd) const;
        void FirstChunkOfNextPane(UINT8*& p, unsigned long& len, const DataStore* previousStore,
                                  DataStore::iterator previousBlock, bool previousOffsetKnown,
                                  unsigned long previousBlockOffset);
        void ReportEnd(const char* file, int line);
        void ReportStoreEnd();
    };

    DataWindow() = default;
    DataWindow(const DataWindow& w);
    // A new store of size bytes in cached 32 KiB blocks, seen from offset.
    DataWindow(unsigned long size, unsigned long offset, unsigned long length);
    DataWindow(unsigned long numBlocks, unsigned long blockSize, unsigned long offset, unsigned long length);
    // The sub-window of `window` from offset for length bytes.
    DataWindow(DataWindow& window, unsigned long offset, unsigned long length);
    DataWindow(DataStore& store, unsigned long offset, unsigned long length);
    virtual ~DataWindow();
    DataWindow& operator=(const DataWindow& w);
    // Empty again: every pane dropped.
    void Reset() { Clear(); }

    void InitWindow(const DataWindow& w);
    // The caller's reference on the store passes to the window.
    void InitializeAndTransferStore(DataStore* pNewStore, unsigned long offset, unsigned long length);
    // The same, and the caller keeps its own reference.
    void InitializeAndShareStore(DataStore* pNewStore, unsigned long offset, unsigned long length);

    unsigned long GetLength() const { return mWindowLength; }
    UINT32 NumPanes() const { return mNumPanes; }
    const PaneList& Panes() const { return mPanes; }

    DataWindow& add(DataWindow& w);
    void add(DataStore& store, unsigned long offset, unsigned long length);
    void add(DataStore& store);
    unsigned long cropFront(DataWindow& dest, unsigned long n);
    StatusCode copyFrontToEnd(DataWindow& src, unsigned long n);
    StatusCode copyEndToFront(DataWindow& src, unsigned long n);

    iterator begin(UINT8*& p, unsigned long& len);
    iterator end();

    void Write(DataWindow& src);
    void Write(DataWindow& src, unsigned long destOffset, unsigned long srcOffset, unsigned long length);
    void Read(DataWindow& dest, unsigned long srcOffset, unsigned long destOffset, unsigned long length);
    StatusCode Write(DataBuffer& buffer, unsigned long offset, unsigned long length);
    StatusCode Write(DataBuffer& buffer);
    StatusCode Write(DataBlock& block);
    StatusCode Read(DataBuffer& buffer, unsigned long offset, unsigned long length);
    StatusCode Read(DataBuffer& buffer);
    StatusCode Read(DataBlock& block);
    StatusCode CompareContents(DataWindow& ref);
    unsigned long DiffContents(DataWindow& other);
    void ZeroInit();
    StatusCode PatternFill(unsigned long value);
    unsigned long GetChecksum();
    void Dump(std::ostream& os);

    // Developer checks.
    void Validate();
    void ValidateAddress(const void* address);
    StatusCode MarkSectors(unsigned long marker);
    bool IsMarked(unsigned long marker, unsigned long& offset);
    void SetMagicMarkers();
    StatusCode CheckMagicMarkers();
    void FindSuspectValues(unsigned long low, unsigned long high, unsigned long stride, unsigned long data1,
                           unsigned long data2);
    void SwapHalfwords();
    StatusCode VerifySectorStamps();

    // Parity, computed by the zone manager's XOR routines (and defined with
    // them, in ixo/zonemanager) with this window as the output: the XOR of the n sources over the first one's length;
    // this ^= other; row parity here and diagonal parity of the sources and
    // the row parity in `diagonal`; diagonal parity of the n sources; and
    // in software, a ^ b (^ c), or this ^= a ^ b (^ c) when accumulating.
    StatusCode XOR(DataWindow** sources, unsigned int n);
    StatusCode XOR(DataWindow& other);
    StatusCode XOR2D(DataWindow& diagonal, DataWindow** sources, unsigned int n, unsigned long stripeBlockSize);
    StatusCode XORDiagonal(DataWindow** sources, unsigned int n, unsigned long stripeBlockSize);
    StatusCode XOR(DataWindow& a, DataWindow& b, bool accumulate);
    StatusCode XOR(DataWindow& a, DataWindow& b, DataWindow& c, bool accumulate);

    // Deals numBlocks stripe blocks from offset on out to the numWindows
    // windows in turn, starting with windows[firstWindow].
    void buildStripeWindows(unsigned long offset, unsigned long stripeBlockSize, unsigned long numBlocks,
                            DataWindow* windows, unsigned long numWindows, unsigned long firstWindow);
    // Gathers the stripe blocks of numSources equal column windows into the
    // numSources - 1 (empty) diagonal windows of targets.
    static void buildXOR2DWindows(unsigned long stripeBlockSize, DataWindow** sources, DataWindow** targets,
                                  unsigned long numSources);
    static constexpr unsigned long kXOR2DColumnsMax = 16;

    friend std::ostream& operator<<(std::ostream& os, DataWindow& window);

private:
    void Clear();
    void Append(DataPane* pane);
    void AppendPane(DataStore* store, unsigned long offset, unsigned long length);
    // Calls fn(chunk, windowOffset, n) on the chunks of the first count bytes.
    template <class Fn>
    void ForEachChunk(unsigned long count, Fn fn);

    PaneList mPanes;
    UINT32 mNumPanes = 0;
    unsigned long mWindowLength = 0;
};

std::ostream& operator<<(std::ostream& os, DataWindow::DataPane& pane);
