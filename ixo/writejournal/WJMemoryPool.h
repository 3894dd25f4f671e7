// The memory pool behind every journal data buffer. It owns no memory: the
// kernel's transports have already placed the host's data in a buffer of
// "/SHJ1", and the transport wraps that buffer in a store owned by this
// pool (CreateStore). When the last reference goes the pool hands the
// buffer back to the kernel's allocator and, in batches (and whenever the
// pool is nearly empty, when a transfer may be waiting), tells the kernel
// that space was freed. Trim stores all stand over one cluster of zeros.
// One instance per pack load, kept by the write journal.
//
// No lock is taken on the store paths: the counters are atomics, and the
// kernel may be told of freed space by several threads at once.
#pragma once

#include <ostream>

#include "ixo/foundation/qvAtomic.h"
#include "ixo/memory/DataStore.h"
#include "ixo/rangecache/MemoryPool.h"

class WJMemoryPool : public MemoryPool {
public:
    // Returns of at most this many bytes count as small.
    static constexpr unsigned long kSmallReturnBytes = 32768;
    // The kernel is told once per this many returns of each size, plus one.
    static constexpr UINT32 kReturnsPerNotification = 100;

    // Records the partition (SetWPartitionStart) with the region's start
    // and size and the second region (null in this system).
    WJMemoryPool(void* regionStart, unsigned long regionSize, void* secondRegion);
    ~WJMemoryPool() override = default;

    // A store over the journal buffer, owned by this pool.
    DataStore* CreateStore(unsigned char* buffer, unsigned long length, DataStore::DataStoreType type);
    // A store over `length` bytes whose memory is really actualLen bytes,
    // owned by owner (may be null); no counter changes. Null for a length
    // of 0; a null buffer or an actualLen of 0 is an assertion failure.
    static DataStore* CreateSpecialStore(unsigned char* buffer, unsigned long length, MemoryPool* owner,
                                         unsigned long actualLen, DataStore::DataStoreType type);
    // A store of `length` bytes over the trim buffer (one cluster of
    // zeros, no owner). Null for a length of 0; before the trim buffer is
    // set, an assertion failure.
    DataStore* CreateTrimStore(unsigned long length, DataStore::DataStoreType type);

    // One zero-filled cluster that every trim store points at; set by the
    // pack load once the host data cache exists.
    void SetTrimBuffer(unsigned char* buffer) { pTrimBuffer = buffer; }
    unsigned char* GetTrimBuffer() const { return pTrimBuffer; }

    // Each block comes back through ReturnBlock: this only traces.
    void ReturnBlocks(DataStore& store) override;
    // Gives the buffer back to the kernel and releases the block's record.
    void ReturnBlock(DataBlock& block) override;

    UINT32 BlocksInUse() { return qvAtomicGet32(&mBlocksInUse); }
    UINT32 BytesInUse() { return qvAtomicGet32(&mBytesInUse); }

    friend std::ostream& operator<<(std::ostream& os, WJMemoryPool& pool);

private:
    // Returns since the kernel was last told, by size.
    QV_ATOMIC32 mSmallReturns = 0;
    QV_ATOMIC32 mLargeReturns = 0;
    // Stores from CreateStore whose block has not come back, and their bytes.
    QV_ATOMIC32 mBlocksInUse = 0;
    QV_ATOMIC32 mBytesInUse = 0;
    unsigned char* pTrimBuffer = nullptr;
};
