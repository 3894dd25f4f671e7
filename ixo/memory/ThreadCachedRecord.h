// Records kept back per thread in front of a class's pool (one unless the
// class asks for more), for the records that a thread makes and drops again
// around every cache hit: the next one the thread makes reuses the last
// kept without a trip through the pool's shared stacks or places. A kept
// record counts as free in the pool's figures, as it would back in the
// pool, and goes back there when the thread ends.
//
// The class declares, beside its SlabAllocator base:
//     static void* operator new(size_t size) { return ThreadCachedRecord<T>::Take(size); }
//     static void operator delete(void* p, size_t size) { ThreadCachedRecord<T>::Give(p, size); }
// and a class of an ObjectPool uses ThreadCachedRecord<T, ObjectPoolRecords<T>>.
// A derived class of another size always uses the pool.
#pragma once

#include <cstddef>

#include "ixo/memory/ObjectPool.h"
#include "ixo/memory/SlabAllocator.h"

// How a slab pool makes, frees and counts a record: in its home core's
// figures, which the pool keeps with the record across its destruction.
template <typename T>
struct SlabRecords {
    static void* New(size_t size) { return SlabAllocator<T>::operator new(size); }
    static void Delete(void* record) { SlabAllocator<T>::operator delete(record); }
    // In use again, with the peak as the pool keeps it.
    static void Taken(void* record)
    {
        typename SlabAllocator<T>::PerCoreInfo& home = HomeOf(record);
        if (qvAtomicInc32(&home.mAllocated) >= qvAtomicGet32(&home.mMaxAllocated)) {
            qvAtomicSet32(&home.mMaxAllocated, qvAtomicGet32(&home.mAllocated));
        }
    }
    static void Kept(void* record) { qvAtomicDec32(&HomeOf(record).mAllocated); }
    // Counted in use once more, for Delete to count it free.
    static void Restored(void* record) { qvAtomicInc32(&HomeOf(record).mAllocated); }

private:
    static typename SlabAllocator<T>::PerCoreInfo& HomeOf(void* record)
    {
        return SlabAllocator<T>::Core(static_cast<SlabAllocator<T>*>(static_cast<T*>(record))->mHomeCore);
    }
};

// The same for an object pool, whose figures are the pool's own.
template <typename T>
struct ObjectPoolRecords {
    static void* New(size_t size) { return ObjectPool<T>::operator new(size); }
    static void Delete(void* record) { ObjectPool<T>::operator delete(record); }
    static void Taken(void*) { ObjectPool<T>::CountKeptTaken(); }
    static void Kept(void*) { ObjectPool<T>::CountKept(); }
    static void Restored(void*) { ObjectPool<T>::CountKeptRestored(); }
};

template <typename T, typename Records = SlabRecords<T>, unsigned kKeep = 1>
class ThreadCachedRecord {
public:
    static_assert(kKeep >= 1);

    static void* Take(size_t size)
    {
        if (size != sizeof(T) || keptCount == 0) {
            return Records::New(size);
        }
        void* record = kept[--keptCount];
        Records::Taken(record);
        return record;
    }

    static void Give(void* p, size_t size)
    {
        if (p == nullptr) {
            return;
        }
        if (size != sizeof(T) || keptCount == kKeep || ended) {
            Records::Delete(p);
            return;
        }
        if (!armed) {
            armed = true;
            static thread_local Ender ender;
        }
        Records::Kept(p);
        kept[keptCount++] = p;
    }

private:
    // Made at the thread's first keeping, so that the kept records
    // themselves are plain thread data that need no set-up on each use.
    struct Ender {
        ~Ender()
        {
            // Records that other thread-exit destructors drop go to the pool.
            ended = true;
            while (keptCount > 0) {
                void* record = kept[--keptCount];
                Records::Restored(record);
                Records::Delete(record);
            }
        }
    };

    static inline thread_local void* kept[kKeep] = {};
    static inline thread_local unsigned keptCount = 0;
    static inline thread_local bool armed = false;
    static inline thread_local bool ended = false;
};
