#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/memory/ObjectPool.h"
#include "platform/vx/taskLib.h"
#include "tests/support/ConsoleOutput.h"
#include "tests/support/DeathOutput.h"

namespace {

// Every test takes its own pool: a pool is set up once per process.
template <int N>
struct Pooled : ObjectPool<Pooled<N>> {
    UINT32 mPayload[6] = {};
};

// The pool part lies behind the table pointer here.
struct WithTable : ObjectPool<WithTable> {
    virtual ~WithTable() = default;
    UINT32 mPayload = 0;
};

// A copy constructor that names the pool base, as copies of pooled objects do.
struct CopiedWithBase : ObjectPool<CopiedWithBase> {
    CopiedWithBase() = default;
    CopiedWithBase(const CopiedWithBase& other) : ObjectPool<CopiedWithBase>(), mPayload(other.mPayload) {}
    UINT32 mPayload = 0;
};

template <typename T>
UINT32 heapMark(T* object)
{
    return static_cast<UINT32>(reinterpret_cast<uintptr_t>(object));
}

template <typename T>
bool inArray(T* object)
{
    return object >= T::PoolEntry(0) && object <= T::PoolEntry(T::PoolEntries() - 1);
}

TEST(ObjectPool, ArrayObjectsFirstThenHeapObjectsMarkedWithTheirAddress)
{
    using P = Pooled<1>;
    const UINT64 overflowBefore = qvAtomicGet64(&HeapMemInObjectPoolOverflows);
    const UINT64 arraysBefore = qvAtomicGet64(&HeapMemInObjectPools);
    ASSERT_TRUE(P::SetPoolSize(4, nullptr));
    EXPECT_FALSE(P::ManualLocation());
    EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPools) - arraysBefore, 4 * sizeof(P));

    std::vector<P*> array;
    for (int i = 0; i < 4; ++i) {
        array.push_back(new P);
        EXPECT_TRUE(inArray(array.back()));
        EXPECT_EQ(array.back()->mLink.get(), 0u);
    }
    EXPECT_EQ(std::set<P*>(array.begin(), array.end()).size(), 4u);
    EXPECT_EQ(P::AllocFromHeap(), 0u);

    P* heap = new P;
    EXPECT_FALSE(inArray(heap));
    EXPECT_EQ(heap->mLink.get(), heapMark(heap));
    EXPECT_EQ(P::AllocFromHeap(), 1u);
    EXPECT_EQ(P::Allocated(), 5u);
    EXPECT_EQ(P::MaxAllocated(), 5u);
    EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPoolOverflows) - overflowBefore, sizeof(P));

    for (P* p : array) {
        delete p;
    }
    // Released after the array objects: still goes to the heap, not the stack.
    delete heap;
    EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPoolOverflows), overflowBefore);
    EXPECT_EQ(P::AllocFromHeap(), 1u);
    EXPECT_EQ(P::Allocated(), 0u);
    EXPECT_EQ(P::MaxAllocated(), 5u);

    // The stack holds exactly the four array objects again.
    std::vector<P*> again;
    for (int i = 0; i < 5; ++i) {
        again.push_back(new P);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(inArray(again[i]));
    }
    EXPECT_FALSE(inArray(again[4]));
    EXPECT_EQ(P::AllocFromHeap(), 2u);
    for (P* p : again) {
        delete p;
    }
}

TEST(ObjectPool, UnsetPoolServesEveryObjectFromTheHeap)
{
    using P = Pooled<2>;
    ASSERT_TRUE(P::SetPoolSize(0, nullptr));
    EXPECT_FALSE(P::PoolInitialised());
    EXPECT_EQ(testconsole::consoleOf([] {
                  P* a = new P;
                  P* b = new P;
                  EXPECT_EQ(a->mLink.get(), heapMark(a));
                  EXPECT_EQ(b->mLink.get(), heapMark(b));
                  EXPECT_EQ(P::AllocFromHeap(), 2u);
                  delete a;
                  delete b;
              }),
              "");
    EXPECT_EQ(P::Allocated(), 0u);
}

TEST(ObjectPool, ACopyNamingItsBaseKeepsTheMarkOfWhereItCameFrom)
{
    using P = CopiedWithBase;
    ASSERT_TRUE(P::SetPoolSize(1, nullptr));
    P* original = new P;
    original->mPayload = 7;
    P* copy = new P(*original);
    EXPECT_TRUE(inArray(original));
    EXPECT_FALSE(inArray(copy));
    EXPECT_EQ(copy->mLink.get(), heapMark(copy));
    EXPECT_EQ(copy->mPayload, 7u);
    delete copy;
    delete original;
    EXPECT_EQ(P::Allocated(), 0u);
}

TEST(ObjectPool, PoolPartBehindATablePointerIsReachedThroughTheBase)
{
    alignas(32) static char region[3 * sizeof(WithTable)];
    const UINT64 arraysBefore = qvAtomicGet64(&HeapMemInObjectPools);
    WithTable* early = new WithTable; // before set-up: heap
    EXPECT_EQ(early->mLink.get(), heapMark(early));
    ASSERT_NE(static_cast<void*>(&early->mLink), static_cast<void*>(early));

    ASSERT_TRUE(WithTable::SetPoolSize(3, region));
    EXPECT_TRUE(WithTable::ManualLocation());
    EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPools), arraysBefore);
    std::set<WithTable*> taken;
    for (int i = 0; i < 3; ++i) {
        WithTable* w = new WithTable;
        EXPECT_EQ(w->mLink.get(), 0u);
        EXPECT_GE(reinterpret_cast<char*>(w), region);
        EXPECT_LT(reinterpret_cast<char*>(w), region + sizeof region);
        taken.insert(w);
    }
    EXPECT_EQ(taken.size(), 3u);
    for (WithTable* w : taken) {
        delete w;
    }
    // Made before the pool existed, it still goes back to the heap.
    delete early;
    EXPECT_EQ(WithTable::Allocated(), 0u);
}

TEST(ObjectPool, MisalignedCallersBaseIsRaisedAndTheArrayStaysInside)
{
    using P = Pooled<11>; // 28 bytes: a move of 8 costs one entry
    alignas(32) static char region[24 + 5 * sizeof(P)];
    bool set = false;
    // 24 past an aligned address.
    const std::string line = testconsole::consoleOf([&] { set = P::SetPoolSize(5, region + 24); });
    ASSERT_TRUE(set);
    char aligned[16];
    snprintf(aligned, sizeof aligned, "0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(region + 32)));
    EXPECT_NE(line.find("> adjusted down by 1 to 4 because of alignment to " + std::string(aligned) + "\n"),
              std::string::npos)
        << line;
    ASSERT_EQ(P::PoolEntries(), 4u);
    EXPECT_EQ(reinterpret_cast<char*>(P::PoolEntry(0)), region + 32);
    EXPECT_LE(reinterpret_cast<char*>(P::PoolEntry(3) + 1), region + 24 + 5 * sizeof(P));
}

TEST(ObjectPool, ReportShowsCountersAndPoolMemory)
{
    using P = Pooled<3>;
    ASSERT_TRUE(P::SetPoolSize(64, nullptr));
    P* a = new P;
    std::ostringstream out;
    P::DumpPoolInfo(out);
    const std::string text = out.str();
    EXPECT_NE(text.find("ObjectPool Info: <" + std::string(typeid(P).name()) +
                        "> pool initialised TRUE : mPoolEntries: 64 pPoolBase: 0x"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" mObjectSize: 28\nCurrently allocated: 1\nMax allocated: 1 at "), std::string::npos) << text;
    EXPECT_NE(text.find("Memory consumed by pool: 1.75KiB\nAllocated from the heap: 0\n\n"), std::string::npos) << text;
    delete a;
}

TEST(ObjectPool, ReportOfAPoolNeverSetUpShowsOnlyHeapObjects)
{
    using P = Pooled<10>;
    delete new P;
    std::ostringstream out;
    P::DumpPoolInfo(out);
    const std::string text = out.str();
    EXPECT_NE(text.find("> pool initialised FALSE : mPoolEntries: 0 pPoolBase: 0x00000000 mObjectSize: 0\n"
                        "Currently allocated: 0\nMax allocated: 1 at "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" ago)\nMemory consumed by pool: 0B\nAllocated from the heap: 1\n\n"), std::string::npos)
        << text;
}

// Four threads, each bound to a core of its own when `bound` (whose
// releases then wait in the cores' places) or free to run anywhere, take
// and release batches larger than the array.
template <class P>
void concurrentUseAccountsForEveryObject(bool bound)
{
    constexpr unsigned kEntries = 64;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    constexpr int kBatch = 80; // one batch exceeds the array: overflow happens even without overlap
    const UINT64 overflowBefore = qvAtomicGet64(&HeapMemInObjectPoolOverflows);
    ASSERT_TRUE(P::SetPoolSize(kEntries, nullptr));

    std::atomic<int> mixups{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, bound, &mixups] {
            if (bound) {
                ASSERT_EQ(vxworks_bind_thread(vx::taskIdSelf(), t), OK);
            }
            P* held[kBatch];
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kBatch; ++i) {
                    held[i] = new P;
                    held[i]->mPayload[0] = static_cast<UINT32>(t * 100000 + i);
                }
                for (int i = 0; i < kBatch; ++i) {
                    if (held[i]->mPayload[0] != static_cast<UINT32>(t * 100000 + i)) {
                        ++mixups;
                    }
                    delete held[i];
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(mixups.load(), 0);
    EXPECT_EQ(P::Allocated(), 0u);
    EXPECT_LE(P::MaxAllocated(), static_cast<UINT32>(kThreads * kBatch));
    EXPECT_GT(P::AllocFromHeap(), 0u);
    EXPECT_EQ(qvAtomicGet64(&HeapMemInObjectPoolOverflows), overflowBefore);

    // Every array object is free again, once: on the stack or in a core's
    // places, which a dry stack empties before the heap serves.
    std::set<P*> all;
    for (unsigned i = 0; i < kEntries; ++i) {
        P* p = new P;
        EXPECT_TRUE(inArray(p));
        all.insert(p);
    }
    EXPECT_EQ(all.size(), kEntries);
    P* extra = new P;
    EXPECT_FALSE(inArray(extra));
    delete extra;
    for (P* p : all) {
        delete p;
    }
}

TEST(ObjectPool, ConcurrentUseAccountsForEveryObject) { concurrentUseAccountsForEveryObject<Pooled<4>>(false); }

TEST(ObjectPool, ConcurrentUseOnBoundCoresAccountsForEveryObject)
{
    concurrentUseAccountsForEveryObject<Pooled<12>>(true);
}

// A bound task's released array objects wait in its core's places: free,
// and still the array's for a task of another core before any heap object.
TEST(ObjectPool, ObjectsWaitingInACoresPlacesAreFreeAndServeBeforeTheHeap)
{
    using P = Pooled<13>;
    ASSERT_TRUE(P::SetPoolSize(2, nullptr));
    std::thread bound([] {
        ASSERT_EQ(vxworks_bind_thread(vx::taskIdSelf(), 1), OK);
        P* first = new P;
        P* second = new P;
        delete second;
        delete first;
        EXPECT_EQ(P::Allocated(), 0u) << "waiting in the core's places, both are free";
        EXPECT_EQ(P::MaxAllocated(), 2u);
    });
    bound.join();
    ASSERT_EQ(vxworks_unbind_thread(vx::taskIdSelf()), OK);
    P* a = new P;
    P* b = new P;
    EXPECT_TRUE(inArray(a) && inArray(b));
    EXPECT_EQ(P::AllocFromHeap(), 0u) << "no heap object while an array object waits on a core";
    P* c = new P;
    EXPECT_FALSE(inArray(c));
    EXPECT_EQ(P::AllocFromHeap(), 1u);
    EXPECT_EQ(P::Allocated(), 3u);
    for (P* p : {a, b, c}) {
        delete p;
    }
    EXPECT_EQ(P::Allocated(), 0u);
}

// The count in use is kept per core: the peak is still the sum's, whichever
// cores take and release, and one core's old peak is no share of a new one.
TEST(ObjectPool, PeakIsTheSumOverEveryCore)
{
    using P = Pooled<14>;
    ASSERT_TRUE(P::SetPoolSize(16, nullptr));
    // Core -1: unbound.
    const auto bindTo = [](int core) {
        const int self = vx::taskIdSelf();
        ASSERT_EQ(core < 0 ? vxworks_unbind_thread(self) : vxworks_bind_thread(self, core), OK);
    };
    const auto takeOn = [&bindTo](int core, std::vector<P*>& held, int n) {
        bindTo(core);
        for (int i = 0; i < n; ++i) {
            held.push_back(new P);
        }
    };
    const auto releaseOn = [&bindTo](int core, std::vector<P*>& held) {
        bindTo(core);
        for (P* p : held) {
            delete p;
        }
        held.clear();
    };
    std::vector<P*> first;
    std::vector<P*> second;
    takeOn(0, first, 3);
    releaseOn(0, first);
    takeOn(1, second, 3);
    EXPECT_EQ(P::MaxAllocated(), 3u) << "core 1 reuses core 0's share of the peak";
    takeOn(0, first, 3);
    EXPECT_EQ(P::Allocated(), 6u);
    EXPECT_EQ(P::MaxAllocated(), 6u);
    releaseOn(2, first);
    releaseOn(3, second);
    EXPECT_EQ(P::Allocated(), 0u) << "released on other cores than took them";
    takeOn(1, first, 7);
    EXPECT_EQ(P::MaxAllocated(), 7u);
    takeOn(-1, second, 1);
    EXPECT_EQ(P::Allocated(), 8u) << "an unbound task's objects count too";
    EXPECT_EQ(P::MaxAllocated(), 8u);
    releaseOn(-1, second);
    releaseOn(-1, first);
    EXPECT_EQ(P::Allocated(), 0u);
}

using ObjectPoolDeath = DeathTestFixture;

// Memory the pool never handed out, released through the pool on purpose;
// hidden from the compiler's allocation tracking.
void* foreignBlock()
{
    void* block = memalign(32, 64);
    asm volatile("" : "+r"(block));
    return block;
}

TEST_F(ObjectPoolDeath, ArrayMarkOutsideTheArrayIsDumpedAndNeverPushed)
{
    using P = Pooled<5>;
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            P::SetPoolSize(2, nullptr);
            static_assert(sizeof(P) <= 64);
            void* stray = foreignBlock();
            memset(stray, 0, sizeof(P));
            P::operator delete(stray);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "ObjPool: free on 0x[0-9a-f]+ from .*out of pool range\\. Dumping object\\.\\.\\.\n"
        "(.|\n)*ObjectPool Info: <(.|\n)*Assertion failed: p \\(0x[0-9a-f]+\\) asserted to be  (>=|<=) pPool");
}

TEST_F(ObjectPoolDeath, HeapMarkInsideTheArrayIsDumpedAndNeverFreed)
{
    using P = Pooled<6>;
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            P::SetPoolSize(1, nullptr);
            P* p = new P;
            delete new P; // one heap allocation: only the misplaced mark is wrong
            qvAtomicSet32(&p->mLink.mNext, heapMark(p));
            delete p;
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "ObjPool: free on 0x[0-9a-f]+ from .* inside pool! Dumping object\\.\\.\\.\n"
        "(.|\n)*ObjectPool Info: <(.|\n)*Assertion failed: p < pPoolBase \\|\\| p > pPoolTop");
}

TEST_F(ObjectPoolDeath, HeapMarkWithoutAnyHeapAllocationIsReported)
{
    using P = Pooled<7>;
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            P::SetPoolSize(2, nullptr);
            // Marked as living outside the array, as an owner marks an object built in place.
            P* stray = ::new (foreignBlock()) P;
            qvAtomicSet32(&stray->mLink.mNext, heapMark(stray));
            P::operator delete(stray);
        },
        ::testing::ExitedWithCode(kAssertExitStatus),
        "inside pool! Dumping object(.|\n)*Assertion failed: mAllocFromHeap \\(0\\) asserted to be  > 0 \\(0\\)");
}

TEST_F(ObjectPoolDeath, SecondSetUpIsAnAssertion)
{
    using P = Pooled<8>;
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            P::SetPoolSize(1, nullptr);
            P::SetPoolSize(1, nullptr);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: !mPoolInitialised");
}

// The heap's null answer is reported before anything is written: a write
// through it would end the child with a segmentation fault instead.
TEST_F(ObjectPoolDeath, ExhaustedHeapOnOverflowIsReportedWithoutTouchingNull)
{
    using P = Pooled<9>;
    EXPECT_EXIT(
        {
            sendStdoutToStderr();
            volatile size_t impossible = 0xFFFFF000u;
            P::operator new(impossible);
        },
        ::testing::ExitedWithCode(kAssertExitStatus), "Assertion failed: false\n  Failed at:(.|\n)*AllocateFromHeap");
}

} // namespace
