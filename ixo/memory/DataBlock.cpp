/*
 * Manages the life of reference-counted data blocks. A value starts with a count of 1 that belongs
 * to its creator; the handle built on it adopts that reference, copies add one, and a handle's
 * destruction either drops one or hands a pool block back. Only a value that owns its memory frees
 * it, by the counterpart of the way it was allocated.
 */
#include "ixo/memory/DataBlock.h"

#include <cstdlib>
#include <malloc.h>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/memory/DataBlockPool.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/memory/MemoryBlock.h"
#include "ixo/memory/SharedRegionPool.h"

namespace {

constexpr size_t kHeapAlignment = 32;

const char* truth(bool value) { return value ? "TRUE" : "FASLE"; }

} // namespace

DataBlock::DataBlockValue::DataBlockValue(UINT8* data, unsigned long size, DataBlockPool* pool)
    : mRefCount(1), pBlock(data), mBlockSize(size), mOwnData(false), pMemoryPool(pool), pMemoryBlock(nullptr),
      pMemoryBlockUncached(nullptr)
{
    CheckBlock();
}

DataBlock::DataBlockValue::DataBlockValue(unsigned long size, bool uncached)
    : mRefCount(1), pBlock(nullptr), mBlockSize(size), mOwnData(true), pMemoryPool(nullptr), pMemoryBlock(nullptr),
      pMemoryBlockUncached(nullptr)
{
    // Only a size of exactly 32 KiB uses a memory block object; other sizes, even larger ones,
    // come from the heap, where the uncached request has no effect.
    if (size == memoryblock::kDataSize && uncached) {
        pMemoryBlockUncached = new MemoryBlockUncached;
        pBlock = pMemoryBlockUncached->Data();
    } else if (size == memoryblock::kDataSize) {
        pMemoryBlock = new MemoryBlock;
        pBlock = pMemoryBlock->Data();
    } else {
        pBlock = static_cast<UINT8*>(memalign(kHeapAlignment, size));
    }
    // Runs after the body has chosen the memory, since pBlock is still null in the initialiser
    // list.
    CheckBlock();
}

void DataBlock::DataBlockValue::CheckBlock() const
{
    QV_ASSERT_CMP(mBlockSize % kSectorSize, ==, 0u);
    QV_ASSERT_CMP(pBlock, !=, nullptr);
}

DataBlock::DataBlockValue::~DataBlockValue()
{
    // ~DataBlock deletes the value only after its exchange has taken the count from 1 to 0.
    IXO_ASSERT_CMP("mRefCount", qvAtomicGet32(&mRefCount), ==, "0", 0u);
    if (dataTracing(DataTraceDBVFlow)) {
        threadPrefix(DataTraceDBVFlow) << "~DataBlockValue (mOwnData = " << truth(mOwnData) << ")" << std::endl;
    }
    if (!mOwnData) {
        return;
    }
    if (dataTracing(DataTraceDBVFlow)) {
        threadPrefix(DataTraceDBVFlow) << "                 (pMemoryBlock != 0) " << truth(pMemoryBlock != nullptr)
                                       << "  (pMemoryBlockUncached != 0) " << truth(pMemoryBlockUncached != nullptr)
                                       << std::endl;
    }
    // At most one of the two memory block pointers is set; with both null the memory came from
    // memalign and goes back through free.
    if (pMemoryBlock != nullptr) {
        delete pMemoryBlock;
    } else if (pMemoryBlockUncached != nullptr) {
        delete pMemoryBlockUncached;
    } else {
        free(pBlock);
    }
}

void DataBlock::DataBlockValue::InitStaticPool()
{
    initSharedRegionPool<DataBlockValue>("/DBVP", kPoolEntries,
                                         "Creating DataBlockValue pool at baseAddress %08lx to %08lx\n");
}

// The source handle keeps its own reference during the copy, so the count cannot reach 0 before
// the increment.
DataBlock::DataBlock(const DataBlock& other) : pValue(other.pValue) { qvAtomicInc32(&pValue->mRefCount); }

DataBlock::~DataBlock()
{
    // Whether this is the last handle and the drop are one step, so two
    // handles let go at once never both take the last-handle path.
    UINT32 count = qvAtomicGet32(&pValue->mRefCount);
    for (;;) {
        // The count stays at 1 and the value is not deleted here: the block goes to its pool with
        // that reference still on it.
        if (count == 1 && pValue->pMemoryPool != nullptr) {
            if (dataTracing(DataTraceDBFlow)) {
                threadPrefix(DataTraceDBFlow) << "~DataBlock()  ReturnBlock " << std::endl;
            }
            pValue->pMemoryPool->ReturnBlock(*this);
            return;
        }
        // With two handles, both may read 2; one exchange makes it 1, the other fails, rereads 1
        // and takes the last-handle path.
        if (qvAtomicCas32(&pValue->mRefCount, count, count - 1)) {
            break;
        }
        count = qvAtomicGet32(&pValue->mRefCount);
    }
    if (dataTracing(DataTraceDBFlow)) {
        threadPrefix(DataTraceDBFlow) << "~DataBlock()  (refCount = " << count << " -> " << count - 1 << ")"
                                      << std::endl;
    }
    // count is the value from before the drop, so 1 here means that no reference is left.
    if (count == 1) {
        delete pValue;
    }
}

std::ostream& operator<<(std::ostream& os, DataBlock& block)
{
    DataBlock::DataBlockValue& value = *block.pValue;
    return os << "DB: block " << HexPrint{reinterpret_cast<uintptr_t>(&block), 2} << " len = " << value.mBlockSize
              << " pData = " << HexPrint{reinterpret_cast<uintptr_t>(value.pBlock), 2}
              << " owned = " << (value.mOwnData ? 1 : 0) << " refCount = " << qvAtomicGet32(&value.mRefCount)
              << std::endl;
}
