/*
 * Keeps a transfer's bytes as a list of block handles and adjusts mStoreLength as blocks are
 * added, moved or removed. Moves between stores splice list nodes, so no data is copied. Lookups
 * walk the list from the front or from a hint, except in trim stores, where the offset is folded
 * into the single repeated block. When the last reference goes, the blocks of a pool return in one
 * call if the store alone holds them all, otherwise through their own handles.
 */
#include "ixo/memory/DataStore.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/memory/DataBlockPool.h"
#include "ixo/memory/DataBufferTrace.h"
#include "ixo/memory/MemoryBlock.h"
#include "ixo/memory/SharedRegionPool.h"

namespace {

// The enum values index the table, so the names must stand in enum order; a value above Invalid
// also prints as Invalid.
const char* typeName(DataStore::DataStoreType type)
{
    static const char* const kNames[] = {"Normal", "Unmap", "WriteSame0", "Instruction", "Invalid"};
    return type <= DataStore::Invalid ? kNames[type] : "Invalid";
}

bool isTrim(DataStore::DataStoreType type) { return type == DataStore::Unmap || type == DataStore::WriteSame0; }

DataBlock ownedBlock(unsigned long size, bool uncached)
{
    return DataBlock(new DataBlock::DataBlockValue(size, uncached));
}

} // namespace

// Refers to a heap object that is not destroyed at exit, so it outlasts the destruction of other
// statics.
DataStore& nullStore = *new DataStore;

DataStore::DataStore() { MarkOutsidePool(); }

// For a trim type the block covers only blockSize bytes while the store reports the whole length:
// 1 MiB with a blockSize of 4096 gives one block standing for 256 repetitions. Other types ignore
// blockSize.
DataStore::DataStore(UINT8* data, unsigned long length, DataBlockPool* pool, unsigned long blockSize,
                     DataStoreType type)
    : mStoreLength(length), mType(type), mRepeatLength(isTrim(type) ? blockSize : length)
{
    MarkOutsidePool();
    mStore.push_back(new BlockNode(DataBlock(new DataBlock::DataBlockValue(data, mRepeatLength, pool))));
}

DataStore::DataStore(UINT8* data, unsigned long length, DataStoreType type)
    : mStoreLength(length), mType(type), mRepeatLength(length)
{
    MarkOutsidePool();
    mStore.push_back(new BlockNode(DataBlock(new DataBlock::DataBlockValue(data, length, nullptr))));
}

DataStore::DataStore(unsigned long length, bool& uncached) : mStoreLength(length), mRepeatLength(length)
{
    MarkOutsidePool();
    // Rounds up: 40000 bytes need (40000 + 32767) / 32768 = 2 blocks, and a length of 0 needs
    // none.
    const unsigned long blocks = (length + memoryblock::kDataSize - 1) / memoryblock::kDataSize;
    for (unsigned long i = 0; i < blocks; ++i) {
        mStore.push_back(new BlockNode(ownedBlock(memoryblock::kDataSize, uncached)));
    }
}

DataStore::DataStore(unsigned long blockCount, unsigned long blockSize)
{
    MarkOutsidePool();
    add(blockCount, blockSize);
    // Set only after add has summed the block sizes into mStoreLength.
    mRepeatLength = mStoreLength;
}

DataStore::~DataStore()
{
    IXO_ASSERT_CMP("mLRUCount", GetLRUCount(), ==, "0", 0u);
    // The count is 1 and not 0 here because DecRef deletes the store without dropping the last
    // reference; the decrement below does that.
    IXO_ASSERT_CMP("mRefCount", GetRefCount(), ==, "1", 1u);
    qvAtomicDec32(&mRefCount);
    if (IsTrim()) {
        DestroyTrim();
        return;
    }
    if (DataBlockPool* pool = SoleOwnerPool()) {
        pool->ReturnBlocks(*this);
    }
    mStore.clearAndDelete();
}

void DataStore::DestroyTrim()
{
    if (dataTracing(DataTraceDSFlow)) {
        threadPrefix(DataTraceDSFlow) << "Deleting trim DataStore mStoreLength=" << mStoreLength << std::endl;
    }
    IXO_ASSERT_CMP("mStore.size()", mStore.size(), ==, "1", 1u);
    mStore.clearAndDelete();
    mStoreLength = 0;
}

// A value count of 1 means that this store's node is its only handle; one shared block, or one of
// another pool, is enough to give null.
DataBlockPool* DataStore::SoleOwnerPool() const
{
    DataBlockPool* pool = GetMemoryPool();
    if (pool == nullptr) {
        return nullptr;
    }
    for (const BlockNode& node : mStore) {
        DataBlock::DataBlockValue* value = node.mValue.pValue;
        if (value->pMemoryPool != pool || qvAtomicGet32(&value->mRefCount) != 1) {
            return nullptr;
        }
    }
    return pool;
}

void DataStore::InitStaticPool()
{
    initSharedRegionPool<DataStore>("/DSP", kPoolEntries, "Creating DataStore pool at baseAddress %08lx to %08lx\n");
}

void DataStore::IncRef()
{
    IXO_ASSERT_CMP("mRefCount", GetRefCount(), >, "0", 0u);
    qvAtomicInc32(&mRefCount);
}

void DataStore::DecRef()
{
    UINT32 count = GetRefCount();
    for (;;) {
        IXO_ASSERT_CMP("mRefCount", count, >, "0", 0u);
        if (count == 1) {
            delete this;
            return;
        }
        // Fails when another holder changed the count since it was read; the loop then checks
        // again whether this is the last reference.
        if (qvAtomicCas32(&mRefCount, count, count - 1)) {
            return;
        }
        count = GetRefCount();
    }
}

DataBlockPool* DataStore::GetMemoryPool() const { return mStore.empty() ? nullptr : mStore.front()->mValue.Pool(); }

DataStore::iterator DataStore::begin(unsigned long offset, UINT8*& data, unsigned long& length)
{
    return begin(mStore.begin(), 0, offset, data, length);
}

// In a store that is not trim, hintStart must be the byte offset at which the hint's block begins;
// if it lay beyond the offset, the subtraction below would wrap.
DataStore::iterator DataStore::begin(iterator hint, unsigned long hintStart, unsigned long offset, UINT8*& data,
                                     unsigned long& length)
{
    // Cleared first so that each return of the end position leaves null and 0.
    data = nullptr;
    length = 0;
    if (IsTrim()) {
        if (hint == mStore.end() || offset >= mStoreLength) {
            return mStore.end();
        }
        IXO_ASSERT_CMP("mStore.size()", mStore.size(), ==, "1", 1u);
        const DataBlock& block = hint->mValue;
        // With a 4096-byte block and a store length of 10240, offset 5000 gives within = 904 and
        // 3192 bytes left in that repetition. Offset 9000 gives within = 808 and lies in the
        // partial last repetition, so the length is 10240 - 9000 = 1240.
        const unsigned long within = offset % mRepeatLength;
        const bool inPartialLast =
            mStoreLength % mRepeatLength != 0 && offset / mRepeatLength == mStoreLength / mRepeatLength;
        data = block.Data() + within;
        length = inPartialLast ? mStoreLength - offset : block.Size() - within;
        return hint;
    }
    unsigned long start = hintStart;
    for (iterator it = hint; it != mStore.end(); ++it) {
        const DataBlock& block = it->mValue;
        // An offset equal to the end of this block belongs to the next one.
        if (offset < start + block.Size()) {
            data = block.Data() + (offset - start);
            length = block.Size() - (offset - start);
            return it;
        }
        start += block.Size();
    }
    return mStore.end();
}

DataStore::iterator DataStore::end(unsigned long offset, unsigned long length)
{
    unsigned long sum = 0;
    for (iterator it = mStore.begin(); it != mStore.end(); ++it) {
        sum += it->mValue.Size();
        // With 4096-byte blocks, offset 4096 and length 4096 reach 8192 at the second block, so
        // the third position is returned. A range that runs past the last block gives the end
        // position.
        if (sum >= offset + length) {
            return ++it;
        }
    }
    return mStore.end();
}

void DataStore::Append(const DataBlock& block)
{
    mStore.push_back(new BlockNode(block));
    mStoreLength += block.Size();
}

void DataStore::add(const DataBlock& block)
{
    assertValid();
    Append(block);
}

void DataStore::add(iterator position, const DataBlock& block)
{
    mStore.insert(position, new BlockNode(block));
    mStoreLength += block.Size();
}

void DataStore::add(unsigned long blockCount, unsigned long blockSize)
{
    assertValid();
    for (unsigned long i = 0; i < blockCount; ++i) {
        Append(ownedBlock(blockSize, false));
    }
}

void DataStore::MoveFront(DataStore& source, unsigned long blockCount, iterator position)
{
    iterator last = source.mStore.begin();
    unsigned long bytes = 0;
    for (unsigned long i = 0; i < blockCount && last != source.mStore.end(); ++i, ++last) {
        bytes += last->mValue.Size();
    }
    // Nothing was counted, because the source is empty or blockCount is 0, so there is no range to
    // splice.
    if (last == source.mStore.begin()) {
        return;
    }
    mStore.splice(position, source.mStore, source.mStore.begin(), last);
    mStoreLength += bytes;
    source.mStoreLength -= bytes;
}

DataStore& DataStore::move(DataStore& source, unsigned long blockCount, iterator position)
{
    MoveFront(source, blockCount, position);
    return *this;
}

DataStore& DataStore::move(DataStore& source)
{
    if (!source.mStore.empty()) {
        mStore.splice(mStore.end(), source.mStore, source.mStore.begin(), source.mStore.end());
    }
    // Takes over the source's recorded length instead of summing its blocks.
    mStoreLength += source.mStoreLength;
    source.mStoreLength = 0;
    return *this;
}

DataStore& DataStore::moveBytes(DataStore& source, unsigned long byteCount)
{
    unsigned long blocks = 0;
    unsigned long bytes = 0;
    for (iterator it = source.mStore.begin(); bytes < byteCount && it != source.mStore.end(); ++it, ++blocks) {
        bytes += it->mValue.Size();
        // Blocks are not split, so byteCount has to fall on a block boundary: with 4096-byte
        // blocks, 8192 moves two, while 6000 breaks the assertion at the second. A source that
        // runs out first is moved whole.
        QV_ASSERT_CMP(bytes, <=, byteCount);
    }
    MoveFront(source, blocks, mStore.end());
    return *this;
}

DataStore& DataStore::remove(unsigned long blockCount)
{
    for (unsigned long i = 0; i < blockCount; ++i) {
        QV_ASSERT(!mStore.empty());
        BlockNode* node = mStore.front();
        // Read before the node is deleted, since that lets go of the handle on the block.
        mStoreLength -= node->mValue.Size();
        mStore.remove(node);
        delete node;
    }
    return *this;
}

DataStore& DataStore::removeBytes(unsigned long byteCount)
{
    unsigned long removed = 0;
    // Running out of blocks ends the loop quietly, whereas remove itself asserts that there is a
    // block to take.
    while (removed < byteCount && !mStore.empty()) {
        removed += mStore.front()->mValue.Size();
        QV_ASSERT_CMP(removed, <=, byteCount);
        remove(1);
    }
    return *this;
}

void DataStore::Validate()
{
    unsigned long sum = 0;
    for (const BlockNode& node : mStore) {
        sum += node.mValue.Size();
    }
    // Catches a change to the block list that did not adjust mStoreLength.
    IXO_ASSERT_CMP("mStoreLength", static_cast<unsigned long>(mStoreLength), ==, "sum", sum);
}

std::ostream& operator<<(std::ostream& os, DataStore& store)
{
    os << "DS: " << HexPrint{reinterpret_cast<uintptr_t>(&store), 2} << " refCount: " << store.GetRefCount()
       << " LRU count: " << store.GetLRUCount() << " storeLength: " << static_cast<INT32>(store.mStoreLength) << " "
       << typeName(store.mType) << std::endl;
    os << "List of DataBlocks in DataStore:" << std::endl;
    for (DataStore::BlockNode& node : store.mStore) {
        os << node.mValue;
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, DataBuffer& buffer)
{
    return os << "DB: buffer " << HexPrint{reinterpret_cast<uintptr_t>(&buffer), 2} << " len = " << buffer.mLength
              << " pData = " << HexPrint{reinterpret_cast<uintptr_t>(buffer.pData), 2} << std::endl;
}
