// Slab pools: a class T that derives from SlabAllocator<T> takes its objects
// from 8 KiB slabs of the heap, cut up per core and kept on one lock-free
// stack per core. An allocation pops from the calling core's stack and
// grows it by one slab when it is empty; a release goes back to the stack
// of the object's home core. Slabs are never given back.
#pragma once

#include <cstdlib>
#include <malloc.h>
#include <new>
#include <ostream>
#include <typeinfo>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/LockFreeStack.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"

// Heap bytes all slab pools together have obtained; only grows.
inline QV_ATOMIC64 HeapMemInSlabs;

template <typename T>
class alignas(8) SlabAllocator {
public:
    static constexpr UINT32 SlabSize = 8192;
    static constexpr size_t kSlabAlignment = 32;

    // While the object is free, the next free one; 0 while it is in use.
    LockFreeStackElement mLink;
    UINT32 mHomeCore;

    // Each core's record sits in its own 64 bytes.
    struct alignas(64) PerCoreInfo {
        UINT32 mPoolEntries = 0;
        std::vector<void*> mSlabs;
        LockFreeStack<SlabAllocator, &SlabAllocator::mLink> mStack;
        QV_ATOMIC32 mAllocated = 0;
        QV_ATOMIC32 mMaxAllocated = 0;
        SEM_ID mMutex = nullptr;
    };

    static void InitPool()
    {
        qvMemoryBarrier();
        if (mPoolInitialised) {
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "!mPoolInitialised");
            return;
        }
        PerCoreInfo* cores = perCore();
        for (unsigned c = 0; c < kNumCores; ++c) {
            PerCoreInfo& core = cores[c];
            const int created = vxworks_mutex_init(&core.mMutex, typeid(T).name());
            IXO_ASSERT("created", created);
            vxworks_lock(core.mMutex);
            core.mPoolEntries = 0;
            qvAtomicSet64(0, &core.mStack.top().mWord);
            qvAtomicSet32(&core.mAllocated, 0);
            qvAtomicSet32(&core.mMaxAllocated, 0);
            vxworks_unlock(core.mMutex);
        }
        mPoolInitialised = true;
        mObjectSize = sizeof(T);
        coutTrace << "Slab pool <" << typeid(T).name()
                  << "> created empty (perCore[0] = " << HexPrint{reinterpret_cast<uintptr_t>(&cores[0]), 2}
                  << "; perCore[1] = " << HexPrint{reinterpret_cast<uintptr_t>(&cores[1]), 2}
                  << "; sizeof(perCore) = " << HexPrint{sizeof(PerCoreInfo), 2} << std::endl;
        qvMemoryBarrier();
    }

    static void* operator new(size_t)
    {
        const unsigned c = IdleMonitor::CallingCore();
        if (!mPoolInitialised) {
            coutTrace << "Slab pool <" << typeid(T).name() << "> used before initialization!" << std::endl;
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "mPoolInitialised");
            InitPool();
        }
        PerCoreInfo& core = perCore()[c];
        SlabAllocator* element;
        while ((element = core.mStack.pop()) == nullptr) {
            vxworks_lock(core.mMutex);
            const bool grown = AddSlab(c);
            vxworks_unlock(core.mMutex);
            if (!grown) {
                throw std::bad_alloc();
            }
        }
        const UINT32 previous = __ATOMIC_INC32(&core.mAllocated, __FILE__, __LINE__);
        if (previous >= ATOMIC_GET32(&core.mMaxAllocated, __FILE__, __LINE__)) {
            qvAtomicSet32(&core.mMaxAllocated, qvAtomicGet32(&core.mAllocated));
        }
        return ObjectOf(element);
    }

    static void operator delete(void* p)
    {
        if (p == nullptr) {
            return;
        }
        SlabAllocator* element = BaseOf(p);
        PerCoreInfo& home = perCore()[element->mHomeCore];
        home.mStack.push(element);
        qvAtomicDec32(&home.mAllocated);
    }

    // The slab list's own growth can fail too; the slab then goes back.
    static bool Remember(PerCoreInfo& core, void* slab)
    {
        try {
            core.mSlabs.push_back(slab);
            return true;
        } catch (const std::bad_alloc&) {
            free(slab);
            return false;
        }
    }

    // With the core's mutex held. False, with nothing changed, when the heap
    // has no slab: a null slab is never cut up.
    static bool AddSlab(unsigned long c)
    {
        PerCoreInfo& core = perCore()[c];
        void* slab = memalign(kSlabAlignment, SlabSize);
        if (slab == nullptr || !Remember(core, slab)) {
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "slab");
            return false;
        }
        ATOMIC_ADD64(&HeapMemInSlabs, SlabSize, __FILE__, __LINE__);
        const UINT32 n = SlabSize / mObjectSize;
        core.mPoolEntries += n;
        for (UINT32 i = 0; i < n; ++i) {
            SlabAllocator* element = BaseOf(static_cast<char*>(slab) + i * sizeof(T));
            element->mHomeCore = static_cast<UINT32>(c);
            core.mStack.push(element);
        }
        return true;
    }

    static std::ostream& DumpPoolInfo(std::ostream& os)
    {
        if (!mPoolInitialised) {
            coutTrace << "Slab pool <" << typeid(T).name() << "> used before initialization!" << std::endl;
            InitPool();
        }
        UINT32 total = 0;
        for (unsigned c = 0; c < kNumCores; ++c) {
            PerCoreInfo& core = perCore()[c];
            vxworks_lock(core.mMutex);
            os << "SlabAllocator Info: <" << typeid(T).name() << "> core " << c << ":"
               << " mPoolEntries: " << core.mPoolEntries << " SlabSize: " << SlabSize
               << " SlabCount: " << core.mSlabs.size() << " mObjectSize: " << mObjectSize << std::endl;
            os << "Currently allocated: " << qvAtomicGet32(&core.mAllocated) << std::endl;
            os << "Max allocated: " << qvAtomicGet32(&core.mMaxAllocated) << std::endl;
            total += static_cast<UINT32>(core.mSlabs.size() * SlabSize);
            vxworks_unlock(core.mMutex);
        }
        os << "Total memory consumed on all cores: ";
        SizeDumper(total).dump(os, 2) << std::endl << std::endl;
        return os;
    }

    static bool PoolInitialised() { return mPoolInitialised; }
    static UINT32 ObjectSize() { return mObjectSize; }
    static PerCoreInfo& Core(unsigned c) { return perCore()[c]; }

protected:
    // The pool writes the link and the home core before the constructor
    // runs; the constructor must keep them.
    SlabAllocator() {}
    ~SlabAllocator() = default;

private:
    // Where the pool part lies inside T (not necessarily at the start).
    static ptrdiff_t BaseOffset()
    {
        T* probe = reinterpret_cast<T*>(64);
        return reinterpret_cast<char*>(static_cast<SlabAllocator*>(probe)) - reinterpret_cast<char*>(probe);
    }
    static SlabAllocator* BaseOf(void* object)
    {
        return reinterpret_cast<SlabAllocator*>(static_cast<char*>(object) + BaseOffset());
    }
    static void* ObjectOf(SlabAllocator* element) { return reinterpret_cast<char*>(element) - BaseOffset(); }

    // Constant-initialised, so that no allocation passes a guard, and never
    // destroyed: threads may allocate after static destruction.
    union Cores {
        constexpr Cores() : mCores{} {}
        ~Cores() {}
        PerCoreInfo mCores[kNumCores];
    };
    static PerCoreInfo* perCore() { return mCores.mCores; }

    static inline constinit Cores mCores;
    static inline bool mPoolInitialised = false;
    static inline UINT32 mObjectSize = 0;
};
