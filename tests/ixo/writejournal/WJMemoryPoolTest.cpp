// The journal memory pool over the kernel's own J1 pools: when the kernel
// is told of freed space, the counters the stores leave, the buffers that
// go back, and the trim stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "ixo/debug/SystemDrivePackInfo.h"
#include "ixo/writejournal/WJMemoryPool.h"
#include "ixo/writejournal/WriteBuffer.h"
#include "tests/ixo/writejournal/J1DataRegion.h"
#include "tests/support/DataBufferPools.h"
#include "tests/support/DeathOutput.h"

namespace {

using namespace j1region;

// Runs a WJMemoryPool over the J1 region that the base fixture sets up. A test takes buffers from
// the kernel, wraps them in stores of mPool and drops the stores with DecRef; it then reads the
// pool's counters and, through notices(), how often the kernel was told of freed space.
class WJMemoryPoolTest : public J1DataRegionTest {
protected:
    void SetUp() override
    {
        J1DataRegionTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // looked for before a pool is built over the region.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(databufferpools::poolsReady());
        renewPool();
    }

    // A pool with its counts at zero, as each pack load builds it.
    void renewPool()
    {
        // Stores keep a pointer to their pool, so call this only when none is still held. The
        // first call finds a null pointer, which delete accepts.
        delete mPool;
        testconsole::consoleOf([this] {
            mPool = new WJMemoryPool(shj1(), j1harness::j1RegionSize(), nullptr);
            writebuffer::SetupBuffer();
        });
    }

    void TearDown() override
    {
        // The pool goes before the region it was built over. If SetUp stopped early the pointer is
        // still null.
        delete mPool;
        J1DataRegionTest::TearDown();
    }

    // A host write's store over a buffer from the kernel, as a transport makes it.
    DataStore* hostWrite(UINT32 bytes)
    {
        auto* at = static_cast<UINT8*>(j1Allocate(bytes));
        // Fatal assertions need a function returning void, so a failed allocation is recorded here
        // as a non-fatal failure.
        EXPECT_NE(at, nullptr);
        // The store comes with one reference, the caller's: a single DecRef ends it and returns
        // its buffer.
        return mPool->CreateStore(at, bytes, DataStore::Normal);
    }

    std::vector<DataStore*> hostWrites(UINT32 count, UINT32 bytes)
    {
        std::vector<DataStore*> stores;
        for (UINT32 i = 0; i < count; ++i) {
            stores.push_back(hostWrite(bytes));
        }
        return stores;
    }

    // Owned by the fixture; replaced by renewPool and deleted in TearDown.
    WJMemoryPool* mPool = nullptr;
};

// One round: `counted` is the size returned 101 times, `other` the size returned once in between.
struct BoundaryCase {
    UINT32 counted;
    UINT32 other;
};

// Two stores stay held, so that the pool is never nearly empty. Stores are
// whole sectors: one sector more than 32 KiB is the first large return.
TEST_F(WJMemoryPoolTest, TheKernelIsToldOncePer101ReturnsOfEachSize)
{
    // 33280 is 32768 + 512. The two rounds swap the roles, so that both the small and the large
    // count are driven to their limit.
    const BoundaryCase cases[] = {{32768, 33280}, {33280, 32768}};
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.counted);
        renewPool();
        std::vector<DataStore*> held = hostWrites(2, c.counted);
        std::vector<DataStore*> counted = hostWrites(101, c.counted);
        DataStore* other = hostWrite(c.other);
        restartNotices();

        for (int i = 0; i < 100; ++i) {
            counted[i]->DecRef();
        }
        // This is the 101st return in all but only the first of its size. No notice follows, which
        // shows that the two sizes are counted apart.
        other->DecRef();
        EXPECT_EQ(notices(), 0u);
        counted[100]->DecRef();
        EXPECT_EQ(notices(), 1u);

        // The 101st reset the count: 100 more do not tell the kernel again.
        std::vector<DataStore*> more = hostWrites(100, c.counted);
        restartNotices();
        for (DataStore* store : more) {
            store->DecRef();
        }
        EXPECT_EQ(notices(), 0u);
        // Released only after the last check, because these returns do tell the kernel: the first
        // is the 101st since the reset, and the second returns the last block in use.
        for (DataStore* store : held) {
            store->DecRef();
        }
        EXPECT_EQ(mPool->BlocksInUse(), 0u);
        EXPECT_EQ(mPool->BytesInUse(), 0u);
    }
}

// The count is read before the return takes its block off it.
TEST_F(WJMemoryPoolTest, TheReturnOfTheLastBlockInUseTellsTheKernel)
{
    std::vector<DataStore*> stores = hostWrites(3, 16384);
    // Before the three returns 3, 2 and 1 blocks are in use, and only the count of 1 brings a
    // notice. Three returns are far from the limit of 101, so that rule plays no part.
    const unsigned expected[] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        stores[i]->DecRef();
        EXPECT_EQ(notices(), expected[i]) << i;
    }
    // Told of the space, the kernel's scan has every buffer back.
    EXPECT_EQ(freeTrans(), trans().NumBuffers);
}

TEST_F(WJMemoryPoolTest, TheCountersFollowTheStoresAndThePoolPrintsThem)
{
    DataStore* small = hostWrite(16384);
    DataStore* pair = hostWrite(32768);
    DataStore* large = hostWrite(524288);
    // A block is a store's whole buffer, however many kernel buffers lie under it: the 32768 bytes
    // span two of 16 KiB and still count once.
    EXPECT_EQ(mPool->BlocksInUse(), 3u);
    EXPECT_EQ(mPool->BytesInUse(), 16384u + 32768u + 524288u);
    EXPECT_EQ(small->GetMemoryPool(), mPool);
    EXPECT_EQ(small->GetLength(), 16384u);

    // Dropping the large store first leaves 16384 + 32768 = 49152 bytes for the printed state.
    large->DecRef();
    std::ostringstream os;
    os << *mPool;
    EXPECT_EQ(os.str(), "WRITE JOURNAL MEMORY POOL'S STATE\n"
                        "---------------------------------\n"
                        "Num blocks in use: 2 (49152 bytes)\n");

    small->DecRef();
    pair->DecRef();
    EXPECT_EQ(mPool->BlocksInUse(), 0u);
    EXPECT_EQ(mPool->BytesInUse(), 0u);
}

TEST_F(WJMemoryPoolTest, ABlockThatIsNoJournalBufferIsRefusedAndStillCounted)
{
    auto* foreign = static_cast<UINT8*>(aligned_alloc(512, 4096));
    const UINT32 refused = writebuffer::WriteBufferRefusedReleases();
    const UINT32 released = releasedCount(trans()) + releasedCount(bulk());
    // The pool accepts any address here; the refusal comes only when the store is released and no
    // descriptor is found for it.
    DataStore* store = mPool->CreateStore(foreign, 4096, DataStore::Normal);

    testconsole::consoleOf([&] { store->DecRef(); });

    EXPECT_EQ(writebuffer::WriteBufferRefusedReleases(), refused + 1);
    EXPECT_EQ(releasedCount(trans()) + releasedCount(bulk()), released);
    // The counters go down although the release was refused, so a refused block does not stay
    // counted as in use.
    EXPECT_EQ(mPool->BlocksInUse(), 0u);
    EXPECT_EQ(mPool->BytesInUse(), 0u);
    // The refused release has not freed the memory; it still belongs to the test.
    free(foreign);
}

TEST_F(WJMemoryPoolTest, TrimStoresStandOverOneClusterOfTheTrimBuffer)
{
    // Length 0 gives null before the trim buffer is asked for: none is set yet, and a length of
    // 512 would stop at the assertion.
    EXPECT_EQ(mPool->CreateTrimStore(0, DataStore::Unmap), nullptr);
    EXPECT_EQ(WJMemoryPool::CreateSpecialStore(nullptr, 0, nullptr, 0, DataStore::Unmap), nullptr);

    constexpr UINT32 kClusterBits = 20;
    testconsole::consoleOf([] { SystemDrivePackInfo.SetClusterSizeBits(kClusterBits); });
    // The store's block points straight into this vector, so it has to outlive the store.
    std::vector<UINT8> zeros(1u << kClusterBits);
    mPool->SetTrimBuffer(zeros.data());

    // The length is 64 MiB and the cluster 1 MiB (1 << 20): the store reports the full length but
    // holds a single block of one cluster.
    DataStore* trim = mPool->CreateTrimStore(0x4000000, DataStore::WriteSame0);
    ASSERT_NE(trim, nullptr);
    EXPECT_EQ(trim->GetLength(), 0x4000000u);
    EXPECT_EQ(trim->GetType(), DataStore::WriteSame0);
    ASSERT_EQ(trim->NumBlocks(), 1u);
    DataBlock& block = DataStore::BlockAt(trim->BlocksBegin());
    EXPECT_EQ(block.Data(), zeros.data());
    EXPECT_EQ(block.Size(), 1u << kClusterBits);
    // With no pool behind it the block is neither counted nor given back, so the DecRef below
    // sends no notice.
    EXPECT_EQ(block.Pool(), nullptr);
    EXPECT_EQ(mPool->BlocksInUse(), 0u);

    trim->DecRef();
    EXPECT_EQ(notices(), 0u);
    // The cluster size is global state and would otherwise carry over to later tests.
    testconsole::consoleOf([] { SystemDrivePackInfo.ClearClusterSizeBits(); });
}

using WJMemoryPoolDeathTest = WJMemoryPoolTest;

TEST_F(WJMemoryPoolDeathTest, ATrimStoreBeforeTheTrimBufferOrASpecialStoreWithoutMemoryIsABrokenInvariant)
{
    // In this style the child runs the test again from its start, SetUp included, so each
    // statement meets a newly built pool.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            (void)mPool->CreateTrimStore(512, DataStore::Unmap);
        },
        "Assertion failed: pTrimBuffer");
    UINT8 sector[512];
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            (void)WJMemoryPool::CreateSpecialStore(nullptr, 512, nullptr, 512, DataStore::Unmap);
        },
        "Assertion failed: buffer");
    // The buffer is given this time, so the check for it passes and the zero in the fourth
    // argument is what stops the call.
    EXPECT_DEATH(
        {
            sendStdoutToStderr();
            (void)WJMemoryPool::CreateSpecialStore(sector, 512, nullptr, 0, DataStore::Unmap);
        },
        "Assertion failed: actualLen");
}

} // namespace
