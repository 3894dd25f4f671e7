/*
 * Tests how a data store builds, walks, exchanges and releases its list of data blocks. The first
 * tests cover where the memory comes from: pool blocks, the heap or a buffer of the caller. Later
 * ones position inside the store by byte offset, move blocks between stores and follow the
 * reference counts that stores and block values keep. The death tests at the end run broken
 * preconditions in child processes and match the assertion text.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "ixo/memory/DataStore.h"
#include "ixo/memory/MemoryBlock.h"
#include "tests/support/DataBufferTestSupport.h"
#include "tests/support/DeathOutput.h"

namespace {

using databuffertest::PoolsDeathFixture;
using databuffertest::PoolsFixture;

class DataStoreTest : public PoolsFixture {};

// Lists the sizes of the blocks, which can add up to more than GetLength() when the last block is
// not fully needed.
std::vector<UINT32> blockSizes(const DataStore& store)
{
    std::vector<UINT32> sizes;
    for (auto it = store.BlocksBegin(); it != store.BlocksEnd(); ++it) {
        sizes.push_back(DataStore::BlockAt(it).Size());
    }
    return sizes;
}

TEST_F(DataStoreTest, LengthConstructorTakesWholeMemoryBlocksOfTheAskedKind)
{
    // 70000 bytes need three blocks of 32768, since two hold 65536. The store's length stays 70000
    // although its blocks span 98304.
    for (bool uncached : {false, true}) {
        // The pools are shared by the whole process, so the checks compare against counts taken
        // beforehand instead of absolute numbers.
        const UINT32 cachedBefore = ObjectPool<MemoryBlock>::Allocated();
        const UINT32 uncachedBefore = ObjectPool<MemoryBlockUncached>::Allocated();
        {
            DataStore store(70000, uncached);
            EXPECT_EQ(store.GetLength(), 70000u);
            EXPECT_EQ(blockSizes(store), std::vector<UINT32>(3, 32768));
            DataBlock::DataBlockValue& value = *DataStore::BlockAt(store.BlocksBegin()).pValue;
            EXPECT_TRUE(value.mOwnData);
            EXPECT_EQ(value.pMemoryBlock != nullptr, !uncached);
            EXPECT_EQ(value.pMemoryBlockUncached != nullptr, uncached);
            const uintptr_t data = reinterpret_cast<uintptr_t>(value.pBlock);
            // Uncached memory is expected on a 128-byte boundary, cached memory on a 32-byte one.
            EXPECT_EQ(data % (uncached ? 128 : 32), 0u);
            EXPECT_EQ(ObjectPool<MemoryBlock>::Allocated() - cachedBefore, uncached ? 0u : 3u);
            EXPECT_EQ(ObjectPool<MemoryBlockUncached>::Allocated() - uncachedBefore, uncached ? 3u : 0u);
        }
        // The inner scope has ended here, so the store's destructor must have given its three
        // blocks back to their pool.
        EXPECT_EQ(ObjectPool<MemoryBlock>::Allocated(), cachedBefore);
        EXPECT_EQ(ObjectPool<MemoryBlockUncached>::Allocated(), uncachedBefore);
    }
}

TEST_F(DataStoreTest, BlockCountConstructorUsesTheHeapBelowThirtyTwoKiB)
{
    DataStore store(4, 4096);
    EXPECT_EQ(store.GetLength(), 4u * 4096);
    EXPECT_EQ(blockSizes(store), std::vector<UINT32>(4, 4096));
    DataBlock::DataBlockValue& value = *DataStore::BlockAt(store.BlocksBegin()).pValue;
    EXPECT_TRUE(value.mOwnData);
    // The value owns its data yet names no pool block, which is how heap memory is told apart from
    // pool memory.
    EXPECT_EQ(value.pMemoryBlock, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(value.pBlock) % 32, 0u);
    store.Validate();
}

// One position to look up in a repeating store, with the place in the block and the contiguous
// length expected there.
struct TrimCase {
    unsigned long storeLength;
    unsigned long offset;
    long dataOffset; // -1: the end position
    unsigned long length;
};

TEST_F(DataStoreTest, TrimStoreRepeatsItsOneBlockUpToItsLength)
{
    static UINT8 block[4096];
    // The place in the block is the offset modulo 4096, and the length is the lesser of what is
    // left in the block and in the store. For offset 9000 of 10000 that is 9000 - 8192 = 808, with
    // 3288 bytes left in the block but 1000 in the store, so 1000. An offset equal to the store's
    // length is the end position.
    const TrimCase cases[] = {{10 * 4096, 12288, 0, 4096},
                              {10 * 4096, 40960, -1, 0},
                              {10000, 9000, 808, 1000},
                              {10000, 4100, 4, 4092},
                              {10 * 4096, 5, 5, 4091}};
    for (const TrimCase& c : cases) {
        DataStore store(block, c.storeLength, nullptr, sizeof(block), DataStore::Unmap);
        UINT8* data = nullptr;
        // A nonzero start value proves that the end position writes its length of 0.
        unsigned long length = 99;
        DataStore::iterator it = store.begin(c.offset, data, length);
        if (c.dataOffset < 0) {
            EXPECT_EQ(it, store.BlocksEnd());
            EXPECT_EQ(data, nullptr);
        } else {
            EXPECT_EQ(it, store.BlocksBegin());
            EXPECT_EQ(data, block + c.dataOffset) << c.offset;
        }
        EXPECT_EQ(length, c.length) << c.offset;
    }
}

TEST_F(DataStoreTest, PositioningWalksBlocksAndStopsAtTheEnd)
{
    DataStore empty;
    // Both outputs start nonzero, so the checks show that positioning in an empty store resets
    // them.
    UINT8* data = reinterpret_cast<UINT8*>(1);
    unsigned long length = 1;
    EXPECT_EQ(empty.begin(0, data, length), empty.BlocksEnd());
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(empty.GetMemoryPool(), nullptr);

    DataStore store(3, 4096);
    DataStore::iterator second = store.BlocksBegin();
    ++second;
    // Offset 4196 lies 100 bytes into the second block, leaving 3996 contiguous bytes.
    EXPECT_EQ(store.begin(4096 + 100, data, length), second);
    EXPECT_EQ(data, DataStore::BlockAt(second).Data() + 100);
    EXPECT_EQ(length, 4096u - 100);
    // This form resumes from a known block: the second argument is the store offset at which that
    // block starts, the third the offset wanted. From 4096 to 8192 is one whole block, so the walk
    // ends on the third.
    EXPECT_EQ(store.begin(second, 4096, 8192, data, length), ++DataStore::iterator(second));
    EXPECT_EQ(store.begin(3 * 4096, data, length), store.BlocksEnd());
    EXPECT_EQ(length, 0u);

    // The end position is the block after the last one the range touches. A range of 4096 bytes
    // stops before the second block, while 4097 bytes reach one byte into it and so end at the
    // third.
    EXPECT_EQ(store.end(0, 4096), second);
    EXPECT_EQ(store.end(0, 4097), ++DataStore::iterator(second));
    EXPECT_EQ(store.end(0, 3 * 4096), store.BlocksEnd());
}

TEST_F(DataStoreTest, MovesAndRemovesWholeBlocksAndKeepTheLengths)
{
    DataStore source(5, 512);
    DataStore dest;
    dest.move(source, 2, dest.BlocksEnd());
    EXPECT_EQ(dest.GetLength(), 1024u);
    EXPECT_EQ(source.GetLength(), 3u * 512);
    // Asking for more blocks than the source holds is allowed: the three that remain are moved,
    // which makes five in all.
    dest.move(source, 10, dest.BlocksBegin());
    EXPECT_EQ(dest.NumBlocks(), 5u);
    EXPECT_EQ(source.NumBlocks(), 0u);
    EXPECT_EQ(source.GetLength(), 0u);

    // Moving 1024 bytes takes two of the 512-byte blocks and leaves three. The next statement
    // removes two by bytes and the last by count, which empties the store.
    source.moveBytes(dest, 1024);
    EXPECT_EQ(source.GetLength(), 1024u);
    dest.removeBytes(1024).remove(1);
    EXPECT_EQ(dest.NumBlocks(), 0u);
    EXPECT_EQ(dest.GetLength(), 0u);
    dest.move(source);
    EXPECT_EQ(dest.GetLength(), 1024u);
    EXPECT_EQ(source.GetLength(), 0u);
    dest.Validate();
}

TEST_F(DataStoreTest, BlocksHeldByTwoStoresLiveUntilTheLastHandle)
{
    static UINT8 memory[1024];
    // Allocated with new because the store is destroyed when its own count falls to zero; the
    // pointer must not be used after the last DecRef.
    DataStore* first = new DataStore(memory, sizeof(memory), DataStore::Normal);
    DataStore second;
    // Adding the handle shares the block value instead of copying the memory, so the value now
    // counts two holders.
    second.add(DataStore::BlockAt(first->BlocksBegin()));
    DataBlock::DataBlockValue* value = DataStore::BlockAt(second.BlocksBegin()).pValue;
    EXPECT_EQ(qvAtomicGet32(&value->mRefCount), 2u);
    first->IncRef();
    first->DecRef();
    EXPECT_EQ(first->GetRefCount(), 1u);
    first->DecRef();
    // Destroying the first store gave up one reference, and the second store keeps the value
    // alive.
    EXPECT_EQ(qvAtomicGet32(&value->mRefCount), 1u);
    EXPECT_EQ(second.GetLength(), 1024u);
}

TEST_F(DataStoreTest, PrintsItselfAndItsBlocks)
{
    static UINT8 memory[512];
    DataStore store(memory, sizeof(memory), DataStore::Instruction);
    std::ostringstream expected;
    DataBlock& block = DataStore::BlockAt(store.BlocksBegin());
    // The expected text is assembled at run time because it contains the addresses of the store,
    // the block and the memory.
    expected << "DS: " << HexPrint{reinterpret_cast<uintptr_t>(&store), 2}
             << " refCount: 1 LRU count: 0 storeLength: 512"
             << " Instruction\nList of DataBlocks in DataStore:\n"
             << "DB: block " << HexPrint{reinterpret_cast<uintptr_t>(&block), 2}
             << " len = 512 pData = " << HexPrint{reinterpret_cast<uintptr_t>(memory), 2}
             << " owned = 0 refCount = 1\n";
    std::ostringstream out;
    out << store;
    EXPECT_EQ(out.str(), expected.str());

    DataBuffer buffer{512, memory};
    std::ostringstream bufferOut;
    bufferOut << buffer;
    // A result of 0 from rfind with position 0 means the text starts with this prefix.
    EXPECT_EQ(bufferOut.str().rfind("DB: buffer 0x", 0), 0u);
    EXPECT_NE(bufferOut.str().find(" len = 512 pData = "), std::string::npos);
}

class DataStoreDeathTest : public PoolsDeathFixture {};

TEST_F(DataStoreDeathTest, BrokenPreconditionsAreAssertions)
{
    static UINT8 memory[4096];
    // EXPECT_EXIT matches its pattern against the child's standard error, so the bodies redirect
    // standard output before they trigger the assertion. Here 1000 bytes are not a whole number of
    // sectors.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            DataStore store(memory, 1000, DataStore::Normal);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "mBlockSize % kSectorSize");
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            DataStore store;
            store.remove(1);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "mStore.empty");
    // 1536 bytes would cut the second 1024-byte block in half, and moves take whole blocks.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            DataStore source(2, 1024);
            DataStore dest;
            dest.moveBytes(source, 1536);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "bytes");
    // A store that repeats one block relies on having exactly one. Adding a second goes through,
    // and the assertion comes when a position is looked up.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            DataStore store(memory, 10 * 4096, nullptr, 4096, DataStore::WriteSame0);
            store.add(DataBlock(new DataBlock::DataBlockValue(memory, 512, nullptr)));
            UINT8* data;
            unsigned long length;
            store.begin(0, data, length);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "mStore.size");
    // A store outside the pool array whose mark says it lies inside.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            DataStore store;
            store.mLink.mNext = 0;
            store.add(1, 512);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "obj pool <9DataStore ptr 0x[0-9a-f]{8} out of bounds \\(0x");
}

} // namespace
