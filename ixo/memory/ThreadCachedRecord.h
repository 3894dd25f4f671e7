// One record per thread kept back in front of a class's slab pool, for the
// records that a thread makes and drops again around every cache hit: the
// next one the thread makes reuses it without a trip through the pool's
// shared stacks. A kept record counts as free in its home core's figures,
// as it would back in the pool, and goes back there when the thread ends.
//
// The class declares, beside its SlabAllocator base:
//     static void* operator new(size_t size) { return ThreadCachedRecord<T>::Take(size); }
//     static void operator delete(void* p, size_t size) { ThreadCachedRecord<T>::Give(p, size); }
// A derived class of another size always uses the pool.
#pragma once

#include <cstddef>
#include <utility>

#include "ixo/memory/SlabAllocator.h"

template <typename T>
class ThreadCachedRecord {
public:
    static void* Take(size_t size)
    {
        if (size != sizeof(T) || kept == nullptr) {
            return SlabAllocator<T>::operator new(size);
        }
        void* record = std::exchange(kept, nullptr);
        typename Pool::PerCoreInfo& home = HomeOf(record);
        // The peak as the pool keeps it.
        if (qvAtomicInc32(&home.mAllocated) >= qvAtomicGet32(&home.mMaxAllocated)) {
            qvAtomicSet32(&home.mMaxAllocated, qvAtomicGet32(&home.mAllocated));
        }
        return record;
    }

    static void Give(void* p, size_t size)
    {
        if (p == nullptr) {
            return;
        }
        if (size != sizeof(T) || kept != nullptr || ended) {
            SlabAllocator<T>::operator delete(p);
            return;
        }
        if (!armed) {
            armed = true;
            static thread_local Ender ender;
        }
        qvAtomicDec32(&HomeOf(p).mAllocated);
        kept = p;
    }

private:
    using Pool = SlabAllocator<T>;

    // The pool keeps its part of a record, the home core with it, across
    // the record's destruction.
    static typename Pool::PerCoreInfo& HomeOf(void* record)
    {
        return Pool::Core(static_cast<Pool*>(static_cast<T*>(record))->mHomeCore);
    }

    // Made at the thread's first keeping, so that the kept record itself
    // is plain thread data that needs no set-up on each use.
    struct Ender {
        ~Ender()
        {
            // Records that other thread-exit destructors drop go to the pool.
            ended = true;
            if (kept != nullptr) {
                qvAtomicInc32(&HomeOf(kept).mAllocated);
                Pool::operator delete(std::exchange(kept, nullptr));
            }
        }
    };

    static inline thread_local void* kept = nullptr;
    static inline thread_local bool armed = false;
    static inline thread_local bool ended = false;
};
