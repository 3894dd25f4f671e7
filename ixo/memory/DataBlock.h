// Data blocks: a DataBlock is a handle on one reference-counted block of
// data memory (DataBlock::DataBlockValue). The memory is a block of a
// memory pool (a DataBlockPool), a 32 KiB memory block of the cached or uncached pool, a heap
// block, or the caller's own. The last handle of a pool block gives the
// block back to its pool, whose free store keeps it alive.
#pragma once

#include <ostream>

#include "ixo/foundation/LogicalBlockAddressRange.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/memory/ObjectPool.h"

class DataBlockPool;
struct MemoryBlock;
struct MemoryBlockUncached;

class DataBlock {
public:
    class DataBlockValue : public ObjectPool<DataBlockValue> {
    public:
        static constexpr unsigned long kPoolEntries = 262144;

        // Over the caller's memory, which a pool (when given) owns.
        DataBlockValue(UINT8* data, unsigned long size, DataBlockPool* pool);
        // Memory of its own: a cached or uncached memory block for 32 KiB, the heap otherwise.
        DataBlockValue(unsigned long size, bool uncached);
        ~DataBlockValue();
        DataBlockValue(const DataBlockValue&) = delete;
        DataBlockValue& operator=(const DataBlockValue&) = delete;

        static void InitStaticPool();

        QV_ATOMIC32 mRefCount;
        UINT8* pBlock;
        UINT32 mBlockSize;
        bool mOwnData;
        DataBlockPool* pMemoryPool;
        MemoryBlock* pMemoryBlock;
        MemoryBlockUncached* pMemoryBlockUncached;

    private:
        void CheckBlock() const;
    };

    // Adopts the value's reference: the value's creator hands its first one over.
    explicit DataBlock(DataBlockValue* value) : pValue(value) {}
    DataBlock(const DataBlock& other);
    DataBlock& operator=(const DataBlock&) = delete;
    virtual ~DataBlock();

    UINT8* Data() const { return pValue->pBlock; }
    UINT32 Size() const { return pValue->mBlockSize; }
    DataBlockPool* Pool() const { return pValue->pMemoryPool; }

    DataBlockValue* pValue;
};

std::ostream& operator<<(std::ostream& os, DataBlock& block);
