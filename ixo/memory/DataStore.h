// Data stores: a reference-counted list of data blocks in byte order, the
// buffer under every transfer. "Unmap" and "WriteSame0" stores (trim
// stores) hold one block that stands for every repetition of its size up to
// the store's length. A store takes no lock: its owner serialises changes
// to its block list; only the counts are atomic.
#pragma once

#include <ostream>

#include "ixo/foundation/dList.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/memory/DataBlock.h"
#include "ixo/memory/ObjectPool.h"
#include "ixo/memory/SlabList.h"

class DataStore : public ObjectPool<DataStore> {
public:
    enum DataStoreType : UINT32 { Normal = 0, Unmap = 1, WriteSame0 = 2, Instruction = 3, Invalid = 4 };

    using BlockNode = SlabList<DataBlock>::node_type;
    using BlockList = dList<BlockNode>;
    using iterator = BlockList::iterator;

    static constexpr unsigned long kPoolEntries = 187245;

    DataStore();
    // One block over the caller's memory, owned by the pool when one is given.
    DataStore(UINT8* data, unsigned long length, DataBlockPool* pool, unsigned long blockSize, DataStoreType type);
    DataStore(UINT8* data, unsigned long length, DataStoreType type);
    // Owned 32 KiB blocks enough for the length.
    DataStore(unsigned long length, bool& uncached);
    // Owned blocks of the size (cached memory blocks for 32 KiB, else the heap).
    DataStore(unsigned long blockCount, unsigned long blockSize);
    virtual ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    static void InitStaticPool();

    void IncRef();
    // The last reference destroys the store.
    void DecRef();

    UINT32 GetRefCount() { return qvAtomicGet32(&mRefCount); }
    UINT32 GetLRUCount() { return qvAtomicGet32(&mLRUCount); }
    UINT32 GetJ1ActiveRefCount() { return qvAtomicGet32(&mJ1ActiveRefCount); }
    // One per journal tag that refers to the store and is not drained yet;
    // the decrement returns the count left.
    void IncJ1ActiveRefCount() { qvAtomicInc32(&mJ1ActiveRefCount); }
    UINT32 DecJ1ActiveRefCount() { return qvAtomicDec32(&mJ1ActiveRefCount) - 1; }
    unsigned long GetLength() const { return mStoreLength; }
    DataStoreType GetType() const { return mType; }
    bool IsTrim() const { return mType == Unmap || mType == WriteSame0; }
    DataBlockPool* GetMemoryPool() const;

    iterator BlocksBegin() const { return mStore.begin(); }
    iterator BlocksEnd() const { return mStore.end(); }
    UINT32 NumBlocks() const { return mStore.size(); }
    static DataBlock& BlockAt(iterator position) { return position->mValue; }

    // The position of the byte at the offset, its address and the bytes
    // that follow it in its block; the end position, null and 0 past the end.
    iterator begin(unsigned long offset, UINT8*& data, unsigned long& length);
    // The same, searched from a hint whose block starts at hintStart (not beyond the offset).
    iterator begin(iterator hint, unsigned long hintStart, unsigned long offset, UINT8*& data, unsigned long& length);
    // The position after the block that holds byte offset + length - 1.
    iterator end(unsigned long offset, unsigned long length);

    void add(const DataBlock& block);
    void add(iterator position, const DataBlock& block);
    void add(unsigned long blockCount, unsigned long blockSize);

    DataStore& move(DataStore& source, unsigned long blockCount, iterator position);
    DataStore& move(DataStore& source);
    DataStore& moveBytes(DataStore& source, unsigned long byteCount);
    DataStore& remove(unsigned long blockCount);
    DataStore& removeBytes(unsigned long byteCount);

    void Validate();

    friend std::ostream& operator<<(std::ostream& os, DataStore& store);

private:
    // Counted in the store's bytes; the lengths change with the blocks.
    void Append(const DataBlock& block);
    void MoveFront(DataStore& source, unsigned long blockCount, iterator position);
    // The pool of every block when they share one and nobody else holds
    // any of them: then the pool can take the whole list back at once.
    DataBlockPool* SoleOwnerPool() const;
    void DestroyTrim();

    BlockList mStore;
    QV_ATOMIC32 mLRUCount = 0;
    QV_ATOMIC32 mRefCount = 1;
    UINT32 mStoreLength = 0;
    DataStoreType mType = Normal;
    UINT32 mRepeatLength = 0;
    QV_ATOMIC32 mJ1ActiveRefCount = 0;

    friend class MemoryPool;
};

// The process-wide empty "Normal" store.
extern DataStore& nullStore;

// Flat memory that callers hand to the window copies.
struct DataBuffer {
    UINT32 mLength;
    UINT8* pData;
};

std::ostream& operator<<(std::ostream& os, DataBuffer& buffer);
