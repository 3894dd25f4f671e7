/*
 * Checks the per-core slab pools: how a slab is cut and handed out, when a core grows, what the
 * report prints and which misuse ends in an assertion. Nearly every test sets up its own pool type
 * with InitPool, allocates through new, then reads the core's record directly. Single-threaded
 * tests can expect exact figures on core 0, because a pool type is not shared between tests. Cases
 * that end in an assertion run in a child process, whose exit status and output are matched. One
 * test also runs an object pool beside a slab pool under four threads.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/memory/BasePools.h"
#include "ixo/memory/ObjectPool.h"
#include "ixo/memory/SlabAllocator.h"
#include "ixo/system/SystemManager.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DeathOutput.h"

namespace {

// Every test takes its own pool: a pool is set up once per process.
template <int N, size_t Bytes = 28>
struct Slabbed : SlabAllocator<Slabbed<N, Bytes>> {
    // The pool part adds eight bytes to the sizes used here: 24 gives 32, 32 gives 40 and 2088
    // gives 2096. The number of objects in a slab follows from that sum.
    char mPayload[Bytes];
};

// Pops everything off a core's stack, checks each object once, puts it back.
template <typename T>
size_t freeObjectsOn(unsigned c)
{
    // Works only while no other thread uses the pool: with the stack emptied, an allocation in
    // between would find nothing free and grow the core.
    std::vector<SlabAllocator<T>*> popped;
    while (SlabAllocator<T>* e = T::Core(c).mStack.pop()) {
        popped.push_back(e);
    }
    const size_t distinct = std::set<SlabAllocator<T>*>(popped.begin(), popped.end()).size();
    // Pushing in reverse restores the old order, so the object that was on top is handed out next
    // again.
    for (auto it = popped.rbegin(); it != popped.rend(); ++it) {
        T::Core(c).mStack.push(*it);
    }
    // A duplicate turns the result into 0, which fails the callers' comparison with the expected
    // count.
    return distinct == popped.size() ? popped.size() : 0;
}

TEST(SlabAllocator, SetUpLineShowsTheRecordsSixtyFourBytesApart)
{
    using S = Slabbed<1>;
    const std::string line = testconsole::consoleOf([&] { S::InitPool(); });
    char first[16];
    char second[16];
    snprintf(first, sizeof first, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&S::Core(0))));
    snprintf(second, sizeof second, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&S::Core(1))));
    EXPECT_NE(line.find("Slab pool <" + std::string(typeid(S).name()) + "> created empty (perCore[0] = " + first +
                        "; perCore[1] = " + second + "; sizeof(perCore) = 0x00000040\n"),
              std::string::npos)
        << line;
    // The distance equals the 0x40 printed above, so that figure is the size of one core's record
    // and not of the whole array.
    EXPECT_EQ(reinterpret_cast<char*>(&S::Core(1)) - reinterpret_cast<char*>(&S::Core(0)), 64);
    EXPECT_EQ(S::ObjectSize(), sizeof(S));
}

TEST(SlabAllocator, FirstAllocationAddsOneSlabAndHandsOutItsHighestObject)
{
    using S = Slabbed<2, 32>; // 40 bytes: 204 to a slab
    ASSERT_EQ(sizeof(S), 40u);
    S::InitPool();
    // The counter is shared by the slab pools of the process, so only the difference belongs to
    // this one.
    const UINT64 slabBytes = qvAtomicGet64(&HeapMemInSlabs);
    S* first = new S;
    ASSERT_EQ(S::Core(0).mSlabs.size(), 1u);
    EXPECT_EQ(S::Core(0).mPoolEntries, 204u);
    EXPECT_EQ(qvAtomicGet64(&HeapMemInSlabs) - slabBytes, 8192u);
    // 8192 / 40 gives 204 objects with 32 bytes left over. The last one cut lies on top of the
    // stack, at index 203 and offset 8120.
    EXPECT_EQ(reinterpret_cast<char*>(first), static_cast<char*>(S::Core(0).mSlabs[0]) + 203 * 40);
    EXPECT_EQ(first->mLink.get(), 0u);
    EXPECT_EQ(first->mHomeCore, 0u);
    for (unsigned c = 1; c < kNumCores; ++c) {
        EXPECT_TRUE(S::Core(c).mSlabs.empty());
    }
    S* second = new S;
    EXPECT_EQ(qvAtomicGet32(&S::Core(0).mAllocated), 2u);
    delete first;
    delete second;
    EXPECT_EQ(qvAtomicGet32(&S::Core(0).mAllocated), 0u);
    EXPECT_EQ(qvAtomicGet32(&S::Core(0).mMaxAllocated), 2u); // the peak stays
    EXPECT_EQ(freeObjectsOn<S>(0), 204u);
}

TEST(SlabAllocator, LargeObjectsGrowASecondSlabOnTheFourthAllocation)
{
    using S = Slabbed<3, 2088>;
    ASSERT_EQ(sizeof(S), 2096u);
    S::InitPool();
    std::vector<S*> objects;
    for (int i = 0; i < 3; ++i) {
        objects.push_back(new S);
    }
    // Three objects take 6288 of the 8192 bytes and a fourth would need 8384, so the next
    // allocation has to add a slab.
    EXPECT_EQ(S::Core(0).mSlabs.size(), 1u);
    EXPECT_EQ(S::Core(0).mPoolEntries, 3u);
    objects.push_back(new S);
    EXPECT_EQ(S::Core(0).mSlabs.size(), 2u);
    EXPECT_EQ(S::Core(0).mPoolEntries, 6u);
    for (S* s : objects) {
        delete s;
    }
    // Both slabs stay with the core after the last release: four returned objects and the two
    // never handed out make six.
    EXPECT_EQ(freeObjectsOn<S>(0), 6u);
}

TEST(SlabAllocator, ASlabAddedForAnotherCoreMarksItsObjectsWithThatHome)
{
    using S = Slabbed<4>;
    S::InitPool();
    // AddSlab is called directly here, so the test itself holds the core's mutex while that core's
    // slab list and stack change.
    vxworks_lock(S::Core(2).mMutex);
    ASSERT_TRUE(S::AddSlab(2));
    vxworks_unlock(S::Core(2).mMutex);
    EXPECT_EQ(S::Core(2).mPoolEntries, 8192u / sizeof(S));
    SlabAllocator<S>* top = S::Core(2).mStack.pop();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->mHomeCore, 2u);
    S::Core(2).mStack.push(top);
    // The calling core is 0 until the idle monitor maps the cores.
    delete new S;
    // Core 0 grew although core 2 had a whole slab free: an empty stack is not refilled from
    // another core's.
    EXPECT_EQ(S::Core(0).mSlabs.size(), 1u);
    EXPECT_EQ(S::Core(2).mSlabs.size(), 1u);
}

TEST(SlabAllocator, ReportListsEachCoreAndTheTotal)
{
    using S = Slabbed<5, 24>;
    S::InitPool();
    S* s = new S;
    std::ostringstream out;
    S::DumpPoolInfo(out);
    const std::string name = typeid(S).name();
    EXPECT_NE(out.str().find("SlabAllocator Info: <" + name +
                             "> core 0: mPoolEntries: 256 SlabSize: 8192 SlabCount: 1"
                             " mObjectSize: 32\nCurrently allocated: 1\nMax allocated: 1\n"),
              std::string::npos)
        << out.str();
    // A core without a slab is still listed, with zero counts. The total is therefore core 0's
    // single slab, 8192 bytes or 8.00KiB.
    EXPECT_NE(out.str().find("> core 3: mPoolEntries: 0 SlabSize: 8192 SlabCount: 0"), std::string::npos);
    EXPECT_NE(out.str().find("Total memory consumed on all cores: 8.00KiB\n\n"), std::string::npos) << out.str();
    delete s;
}

// Slab and object pools side by side under four threads: nothing is handed
// to two holders at once, and at the end every object is back, once.
template <int N>
struct Pooled : ObjectPool<Pooled<N>> {
    // Holds the number of the thread that took the object, so a second holder would show as a
    // changed value.
    UINT32 mOwner;
};

TEST(MemoryPools, FourThreadsAccountForEveryObject)
{
    using S = Slabbed<6>;
    using P = Pooled<1>;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    constexpr int kBatch = 40;
    S::InitPool();
    ASSERT_TRUE(P::SetPoolSize(30, nullptr)); // fewer than one thread holds at once
    IdleMonitor::GetInstance();               // its own mutex, made on first use, stays
    const UINT64 overflowBefore = qvAtomicGet64(&HeapMemInObjectPoolOverflows);

    std::atomic<int> mixups{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mixups] {
            S* slabbed[kBatch];
            P* pooled[kBatch];
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kBatch; ++i) {
                    slabbed[i] = new S;
                    pooled[i] = new P;
                    slabbed[i]->mPayload[0] = static_cast<char>(t);
                    pooled[i]->mOwner = static_cast<UINT32>(t);
                }
                // Checking starts only after the whole batch is stamped, which leaves other
                // threads time to overwrite an object handed out twice.
                for (int i = 0; i < kBatch; ++i) {
                    mixups += slabbed[i]->mPayload[0] != static_cast<char>(t);
                    mixups += pooled[i]->mOwner != static_cast<UINT32>(t);
                    delete slabbed[i];
                    delete pooled[i];
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(mixups.load(), 0);
    EXPECT_EQ(qvAtomicGet32(&S::Core(0).mAllocated), 0u);
    // At most 4 * 40 = 160 objects are out at once, so a higher peak would mean that the count
    // drifted.
    EXPECT_LE(qvAtomicGet32(&S::Core(0).mMaxAllocated), static_cast<UINT32>(kThreads * kBatch));
    EXPECT_EQ(freeObjectsOn<S>(0), S::Core(0).mPoolEntries);
    // With 36-byte objects a slab gives 227 entries; the remainder of each slab is not counted.
    EXPECT_EQ(S::Core(0).mPoolEntries, S::Core(0).mSlabs.size() * (8192 / sizeof(S)));
    EXPECT_EQ(P::Allocated(), 0u);
    // A single thread holds 40 objects against an array of 30, so at least ten come from the heap
    // even if the threads never overlap.
    EXPECT_GT(P::AllocFromHeap(), 0u);
    EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPoolOverflows), overflowBefore);
}

using SlabAllocatorDeath = DeathTestFixture;

TEST_F(SlabAllocatorDeath, UseBeforeSetUpIsReported)
{
    using S = Slabbed<7>;
    // The pattern also fixes the order: the message naming the pool has to appear before the
    // assertion text.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            delete new S;
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "> used before initialization!\n(.|\n)*Assertion failed: mPoolInitialised\n");
}

TEST_F(SlabAllocatorDeath, SecondSetUpIsReported)
{
    using S = Slabbed<8>;
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            S::InitPool();
            S::InitPool();
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: !mPoolInitialised\n");
}

} // namespace

namespace {

// With the heap held to what it has, growth soon finds no slab; the report
// comes before anything is cut, where a null slab would end the child with a
// segmentation fault instead.
TEST_F(SlabAllocatorDeath, ExhaustedHeapIsReportedBeforeAnySlabIsCut)
{
#ifdef ZELKO_SANITIZE
    GTEST_SKIP() << "the sanitizer's allocator ends the process itself when the heap is held to what it has";
#endif
    using S = Slabbed<9, 2088>; // three to a slab: every fourth allocation grows
    // The limit is lowered in the child only, so later tests keep their heap. Memory already
    // obtained stays usable; a limit of zero makes further growth fail.
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            // A running process has these before anything can fail; the
            // report relies on them.
            InitializeBasePools();
            ThreadPriority::GetInstance();
            IdleMonitor::GetInstance();
            S::InitPool();
            rlimit none = {};
            setrlimit(RLIMIT_DATA, &none);
            for (;;) {
                // Nothing is deleted on purpose: a released object would be handed out again and
                // the pool would never need another slab.
                new S;
            }
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: slab\n  Failed at:(.|\n)*AddSlab");
}

} // namespace
