/*
 * Wraps journal buffers in stores, counts them, and hands each buffer back to the kernel when its
 * block returns. CreateStore raises the in-use counts and names this pool as owner, so that the
 * block comes back through ReturnBlock, which lowers them again. ReturnBlock marks the buffer
 * released before it may notify the kernel, so a woken transfer finds the space already free.
 * Special and trim stores leave the counters alone.
 */
#include "ixo/writejournal/WJMemoryPool.h"

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "ixo/writejournal/WriteJournal.h"

WJMemoryPool::WJMemoryPool(void* regionStart, unsigned long regionSize, void* secondRegion) : MemoryPool(0, 0)
{
    writebuffer::SetWPartitionStart(static_cast<unsigned char*>(regionStart), regionSize,
                                    static_cast<unsigned char*>(secondRegion));
    mPoolLock.SetName("WriteJournal");
    mLRU.mLock.SetName("WriteJournalLRU");
    mGetBlockLock.SetName("WJPoolGetBlockLock");
}

DataStore* WJMemoryPool::CreateStore(unsigned char* buffer, unsigned long length, DataStore::DataStoreType type)
{
    ATOMIC_ADD32(&mBlocksInUse, 1, __FILE__, __LINE__);
    ATOMIC_ADD32(&mBytesInUse, length, __FILE__, __LINE__);
    return new DataStore(buffer, length, this, length, type);
}

DataStore* WJMemoryPool::CreateSpecialStore(unsigned char* buffer, unsigned long length, MemoryPool* owner,
                                            unsigned long actualLen, DataStore::DataStoreType type)
{
    if (length == 0) {
        return nullptr;
    }
    QV_ASSERT(buffer != nullptr);
    QV_ASSERT(actualLen != 0);
    return new DataStore(buffer, length, owner, actualLen, type);
}

DataStore* WJMemoryPool::CreateTrimStore(unsigned long length, DataStore::DataStoreType type)
{
    if (length == 0) {
        return nullptr;
    }
    QV_ASSERT(pTrimBuffer != nullptr);
    // The store claims the full length while its memory is one cluster, so a trim of 100 clusters
    // still takes no journal buffer. With a null owner it never counts as a block of this pool.
    return CreateSpecialStore(pTrimBuffer, length, nullptr, SystemDrivePackInfo.mClusterSize, type);
}

void WJMemoryPool::ReturnBlocks(DataStore&)
{
    if (WJTraceVRBHJournal.IsOn()) {
        WJTraceVRBHJournal << "WJMemoryPool::ReturnBlocks" << std::endl;
    }
}

void WJMemoryPool::ReturnBlock(DataBlock& block)
{
    DataBlock::DataBlockValue* value = block.pValue;
    unsigned char* buffer = value->pBlock;
    const unsigned long length = value->mBlockSize;
    if (WJTraceVRBHJournal.IsOn()) {
        WJTraceVRBHJournal << "WJMemoryPool::ReturnBlock "
                           << "Buffer: " << HexPrint{uintptr_t(buffer), 2} << " Length: " << HexPrint{length, 2}
                           << std::endl;
    }
    qvAtomicSub32(&mBytesInUse, length);
    (void)writebuffer::WriteBufferMarkReleased(buffer, length); // a refusal is traced and counted there
    // A return of 32,768 bytes counts as small, one of 32,769 as large.
    QV_ATOMIC32& returns = length <= kSmallReturnBytes ? mSmallReturns : mLargeReturns;
    ATOMIC_ADD32(&returns, 1, __FILE__, __LINE__);
    // The 101st small return brings the counter to 101, which clears it and sends one notification
    // for the whole batch.
    if (qvAtomicGet32(&mSmallReturns) > kReturnsPerNotification) {
        qvAtomicClear32(&mSmallReturns);
        writebuffer::NotifyKernelBufferFreed(buffer, length);
    }
    // This block is still counted in mBlocksInUse here, so a count of 1 in the second test means
    // that it is the last one out.
    if (qvAtomicGet32(&mLargeReturns) > kReturnsPerNotification) {
        qvAtomicClear32(&mLargeReturns);
        writebuffer::NotifyKernelBufferFreed(buffer, length);
    } else if (qvAtomicGet32(&mBlocksInUse) <= 1) {
        // A transfer may be waiting for the space.
        writebuffer::NotifyKernelBufferFreed(buffer, length);
    }
    qvAtomicDec32(&value->mRefCount);
    delete value;
    qvAtomicDec32(&mBlocksInUse);
}

std::ostream& operator<<(std::ostream& os, WJMemoryPool& pool)
{
    return os << "WRITE JOURNAL MEMORY POOL'S STATE" << std::endl
              << "---------------------------------" << std::endl
              << "Num blocks in use: " << pool.BlocksInUse() << " (" << pool.BytesInUse() << " bytes)" << std::endl;
}
