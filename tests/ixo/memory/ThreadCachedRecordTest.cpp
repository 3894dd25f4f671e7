#include "ixo/memory/ThreadCachedRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "tests/support/SlabsInUse.h"

namespace {

// Each test takes its own pool: a pool is set up once per process.
template <int N>
struct Kept : SlabAllocator<Kept<N>> {
    static void* operator new(size_t size) { return ThreadCachedRecord<Kept>::Take(size); }
    static void operator delete(void* p, size_t size) { ThreadCachedRecord<Kept>::Give(p, size); }
    virtual ~Kept() = default;
    char mPayload[20] = {};
};

template <int N>
struct Wider : Kept<N> {
    char mMore[40] = {};
};

// Everything on the cores' free stacks, popped and pushed back.
template <typename T>
size_t freeInPool()
{
    size_t total = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        std::vector<SlabAllocator<T>*> popped;
        while (SlabAllocator<T>* e = SlabAllocator<T>::Core(c).mStack.pop()) {
            popped.push_back(e);
        }
        total += popped.size();
        for (auto it = popped.rbegin(); it != popped.rend(); ++it) {
            SlabAllocator<T>::Core(c).mStack.push(*it);
        }
    }
    return total;
}

TEST(ThreadCachedRecord, TheThreadsLastRecordIsReusedAndCountsAsFreeMeanwhile)
{
    using K = Kept<1>;
    K::InitPool();
    std::thread([] {
        K* first = new K;
        const size_t poolFree = freeInPool<K>();
        delete first;
        EXPECT_EQ(slabsInUse<K>(), 0u) << "a kept record counts as free";
        EXPECT_EQ(freeInPool<K>(), poolFree) << "kept back, not in the pool";
        K* again = new K;
        EXPECT_EQ(again, first);
        EXPECT_EQ(slabsInUse<K>(), 1u);

        // One record is kept: a second one dropped goes to the pool.
        K* other = new K;
        EXPECT_NE(other, first);
        delete again;
        delete other;
        EXPECT_EQ(slabsInUse<K>(), 0u);
        EXPECT_EQ(freeInPool<K>(), poolFree);
        EXPECT_EQ(new K, first) << "the record kept is the first one dropped";
        delete first;
    }).join();
    EXPECT_EQ(slabsInUse<K>(), 0u);
}

// A class that asks for two kept records, as a cache hit and the copy of
// its window make.
template <int N>
struct KeptTwo : SlabAllocator<KeptTwo<N>> {
    using Cache = ThreadCachedRecord<KeptTwo, SlabRecords<KeptTwo>, 2>;
    static void* operator new(size_t size) { return Cache::Take(size); }
    static void operator delete(void* p, size_t size) { Cache::Give(p, size); }
    char mPayload[20] = {};
};

TEST(ThreadCachedRecord, AClassMayKeepTwoRecordsTheLastDroppedReusedFirst)
{
    using K = KeptTwo<1>;
    K::InitPool();
    size_t poolFree = 0;
    std::thread([&] {
        K* first = new K;
        K* second = new K;
        K* third = new K;
        poolFree = freeInPool<K>();
        delete first;
        delete second;
        delete third;
        EXPECT_EQ(slabsInUse<K>(), 0u) << "kept records count as free";
        EXPECT_EQ(freeInPool<K>(), poolFree + 1) << "two kept back, the third in the pool";
        EXPECT_EQ(new K, second);
        EXPECT_EQ(new K, first);
        EXPECT_EQ(slabsInUse<K>(), 2u);
        delete first;
        delete second;
    }).join();
    EXPECT_EQ(slabsInUse<K>(), 0u);
    EXPECT_EQ(freeInPool<K>(), poolFree + 3) << "both kept records went back when the thread ended";
}

TEST(ThreadCachedRecord, AThreadsKeptRecordGoesBackToThePoolWhenItEnds)
{
    using K = Kept<2>;
    K::InitPool();
    size_t poolFree = 0;
    std::thread([&] {
        K* record = new K;
        poolFree = freeInPool<K>();
        delete record;
    }).join();
    EXPECT_EQ(slabsInUse<K>(), 0u);
    EXPECT_EQ(freeInPool<K>(), poolFree + 1);
}

TEST(ThreadCachedRecord, ADerivedRecordOfAnotherSizeIsNeverKept)
{
    using K = Kept<3>;
    K::InitPool();
    std::thread([] {
        // Nothing is built in the wider record: only its size is told.
        K* plain = new K;
        delete plain;
        const size_t poolFree = freeInPool<K>();
        void* wide = ThreadCachedRecord<K>::Take(sizeof(Wider<3>));
        EXPECT_NE(wide, plain) << "the kept record is of the base's size";
        ThreadCachedRecord<K>::Give(wide, sizeof(Wider<3>));
        EXPECT_EQ(freeInPool<K>(), poolFree) << "went straight back to the pool";
        EXPECT_EQ(new K, plain) << "the kept record stayed kept";
        delete plain;
    }).join();
    EXPECT_EQ(slabsInUse<K>(), 0u);
}

// An object pool's object kept the same way: counted free in the pool's
// own figure while kept, and back in the pool's array when the thread ends.
struct PoolKept : ObjectPool<PoolKept> {
    using Cache = ThreadCachedRecord<PoolKept, ObjectPoolRecords<PoolKept>>;
    static void* operator new(size_t size) { return Cache::Take(size); }
    static void operator delete(void* p, size_t size) { Cache::Give(p, size); }
    char mPayload[20] = {};
};

TEST(ThreadCachedRecord, AnObjectPoolsObjectIsKeptAndCountsAsFreeMeanwhile)
{
    ASSERT_TRUE(PoolKept::SetPoolSize(4, nullptr));
    PoolKept* first = nullptr;
    std::thread([&] {
        first = new PoolKept;
        delete first;
        EXPECT_EQ(PoolKept::Allocated(), 0u) << "a kept object counts as free";
        PoolKept* again = new PoolKept;
        EXPECT_EQ(again, first);
        EXPECT_EQ(PoolKept::Allocated(), 1u);
        delete again;
    }).join();
    EXPECT_EQ(PoolKept::Allocated(), 0u);
    // The ended thread's object went back: the pool hands it out again
    // once its other free objects are taken.
    std::vector<PoolKept*> taken;
    for (int i = 0; i < 4; ++i) {
        taken.push_back(new PoolKept);
    }
    EXPECT_NE(std::find(taken.begin(), taken.end(), first), taken.end());
    EXPECT_EQ(PoolKept::AllocFromHeap(), 0u) << "all four from the array";
    for (PoolKept* object : taken) {
        delete object;
    }
}

} // namespace
