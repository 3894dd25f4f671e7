// Object pools: a class T that derives from ObjectPool<T> takes its objects
// from one fixed array, set up once at start-up, kept on a lock-free stack;
// when the pool is not set up or its array is exhausted the object comes
// from the heap instead. A task bound to one core releases array objects
// into a few places of that core's own in front of the stack and takes them
// from there first, so that cores do not pass the stack's line to each
// other on every pair; a cached object is free (not counted in use), and
// a dry stack takes from every core's places before the heap serves. The
// count in use is kept the same way, in each core's record (and one for
// unbound tasks), summed when read; see CoreRecord for the peak. Every
// object carries a mark in its link word: 0 for an array object, the
// object's own address for an object that lives outside the array, so that
// release knows where it goes and the class may keep per-object resources
// of array objects across reuse.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <new>
#include <typeinfo>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/IdleMonitor.h"
#include "ixo/foundation/LockFreeStack.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/TimeDumper.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/scMemVal.h"

// Heap bytes taken for pool arrays, and heap bytes now held by objects that
// overflowed their pool; process-wide, read by the system dumps.
inline QV_ATOMIC64 HeapMemInObjectPools;
inline QV_ATOMIC64 HeapMemInObjectPoolOverflows;

template <typename T>
class ObjectPool {
public:
    static constexpr size_t kAlignment = 32;

    static void* operator new(size_t size)
    {
        const int core = callingCore();
        void* object = mSetup.mPoolInitialised ? TakeArrayObject(core) : nullptr;
        // A take ends with a full barrier; a heap object needs its own.
        if (object == nullptr) {
            object = AllocateFromHeap(size);
            qvMemoryBarrier();
        }
        CountAllocation(RecordOf(core));
        return object;
    }

    static void operator delete(void* p)
    {
        if (p == nullptr) {
            return;
        }
        // The swap that hands an array object back orders its last writes
        // before it; a heap object goes to free, which needs no barrier.
        const bool inArray = InArray(p);
        const int core = callingCore();
        if (LinkOf(p)->get() == 0) {
            ReleaseArrayObject(p, inArray, core);
            return;
        }
        ReleaseHeapObject(p, inArray, core);
    }

    // Carves the array (on the heap when base is null) and puts every entry
    // on the stack in address order; with 0 entries the pool stays unset and
    // every object comes from the heap.
    static bool SetPoolSize(unsigned long entries, void* base)
    {
        coutTrace << "obj pool <" << typeid(T).name() << "> entries = " << entries
                  << ", baseAddress = " << HexPrint{reinterpret_cast<uintptr_t>(base), 2} << std::endl;
        if (mSetup.mPoolInitialised) {
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "!mPoolInitialised");
            return false;
        }
        if (entries == 0) {
            return true;
        }
        mSetup.mManualLocation = base != nullptr;
        if (base == nullptr) {
            base = memalign(kAlignment, entries * sizeof(T));
            if (base == nullptr) {
                reportUnaryAssertion(__FILE__, __LINE__, __func__, "false");
                return false;
            }
            qvAtomicAdd64(entries * sizeof(T), &HeapMemInObjectPools);
            // Kept for good: buffers and records the kernel is handed here
            // (a disk command's packet) are checked without a host call.
            (void)vx::scMemHeldStart(base, entries * sizeof(T));
        } else {
            base = AlignCallersBase(base, entries);
            if (entries == 0) {
                return true;
            }
        }
        const size_t bytes = entries * sizeof(T);
        memset(base, 0, bytes);
        mSetup.mPoolEntries = entries;
        mSetup.mObjectSize = sizeof(T);
        mSetup.pPoolBase = static_cast<char*>(base);
        mSetup.pPoolTop = mSetup.pPoolBase + bytes - 1;
        for (unsigned long i = 0; i < entries; ++i) {
            mShared.mStack.push(BaseOf(PoolEntry(i)));
        }
        mSetup.mPoolInitialised = true;
        return true;
    }

    static std::ostream& DumpPoolInfo(std::ostream& os)
    {
        os << "ObjectPool Info: <" << typeid(T).name() << "> "
           << "pool initialised " << (mSetup.mPoolInitialised ? "TRUE : " : "FALSE : ")
           << "mPoolEntries: " << mSetup.mPoolEntries
           << " pPoolBase: " << HexPrint{reinterpret_cast<uintptr_t>(mSetup.pPoolBase), 2}
           << " mObjectSize: " << mSetup.mObjectSize << std::endl;
        os << "Currently allocated: " << Allocated() << std::endl;
        const UINT32 maxSet = mShared.timeMaxSet;
        os << "Max allocated: " << qvAtomicGet32(&mShared.mMaxAllocated) << " at " << maxSet << "s (~"
           << TimeDumper((getTimeSecond() - maxSet) * 1000000ull, 2) << " ago)" << std::endl;
        os << "Memory consumed by pool: ";
        SizeDumper(static_cast<UINT32>(mSetup.mPoolEntries * mSetup.mObjectSize)).dump(os, 2) << std::endl;
        os << "Allocated from the heap: " << qvAtomicGet32(&mShared.mAllocFromHeap) << std::endl << std::endl;
        return os;
    }

    // For an object built in place (a local or a member): marks it as living
    // outside the array, so that assertValid holds for it.
    void MarkOutsidePool()
    {
        void* object = ObjectOf(this);
        if (!InArray(object)) {
            qvAtomicSet32(&mLink.mNext, static_cast<UINT32>(reinterpret_cast<uintptr_t>(object)));
        }
    }

    // The object's mark agrees with where it lives.
    void assertValid()
    {
        void* object = ObjectOf(this);
        const uintptr_t address = reinterpret_cast<uintptr_t>(object);
        const UINT32 link = mLink.get();
        const bool inArray = InArray(object);
        if (link == 0 && !inArray) {
            ReportInvalid(address, " out of bounds (");
        } else if (link != 0 && inArray) {
            ReportInvalid(address, " on heap yet in pool (");
        } else if (link != 0 && link != static_cast<UINT32>(address)) {
            coutTrace << "obj pool <" << typeid(T).name() << " ptr " << HexPrint{address, 2}
                      << " not in pool, but nextPtr is " << HexPrint{link, 2} << std::endl;
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "false");
        }
    }

    static bool PoolInitialised() { return mSetup.mPoolInitialised; }
    static unsigned long PoolEntries() { return mSetup.mPoolEntries; }
    static bool ManualLocation() { return mSetup.mManualLocation; }
    // A record's count may wrap (an object released on another core than
    // took it); the sum does not.
    static UINT32 Allocated()
    {
        UINT32 inUse = 0;
        for (CoreRecord& record : mRecords) {
            inUse += static_cast<UINT32>(qvAtomicGet32(&record.mShare) - qvAtomicGet32(&record.mUnused));
        }
        return inUse;
    }
    // For an object that a thread keeps back in front of the pool
    // (ThreadCachedRecord): in use again when taken, free while kept, and
    // in use once more before it goes back through delete.
    static void CountKeptTaken() { CountAllocation(RecordOf(callingCore())); }
    static void CountKept() { CountRelease(RecordOf(callingCore())); }
    static void CountKeptRestored() { CountKeptTaken(); }
    static UINT32 MaxAllocated() { return qvAtomicGet32(&mShared.mMaxAllocated); }
    static UINT32 TimeMaxSet() { return mShared.timeMaxSet; }
    static UINT32 AllocFromHeap() { return qvAtomicGet32(&mShared.mAllocFromHeap); }
    // The array's entry `index`, in address order.
    static T* PoolEntry(unsigned long index)
    {
        return static_cast<T*>(static_cast<void*>(mSetup.pPoolBase + index * sizeof(T)));
    }

    // The mark; while an array object is free, the next free one.
    LockFreeStackElement mLink;

protected:
    // User-provided: a derived constructor that names its base, ObjectPool<T>(),
    // would otherwise value-initialise it and zero the mark operator new set.
    ObjectPool() {}
    ~ObjectPool() = default;

private:
    using Stack_t = LockFreeStack<ObjectPool, &ObjectPool::mLink>;

    // A core's places for free array objects and its count, on a line of
    // their own. The count is the record's share of the peak, of which the
    // unused part is kept: the objects counted in use here are the share
    // less the unused part. The shares of all records together never exceed
    // mMaxAllocated, so an allocation that finds an unused part, here or on
    // another record, cannot be a new peak, and only one that finds none
    // sums the records. Shares only move, and grow only with the peak; one
    // taken while another core frees its own may leave the peak trailing
    // until the next rise.
    static constexpr unsigned kCachedPerCore = 8;
    struct alignas(64) CoreRecord {
        std::atomic<ObjectPool*> mPlaces[kCachedPerCore];
        QV_ATOMIC32 mShare = 0;
        QV_ATOMIC32 mUnused = 0;
    };

    // Where the pool part lies inside T: not necessarily at the start (a
    // class with virtual functions puts its table pointer first). Found by
    // arithmetic because the memory holds no live object on either side of
    // new and delete.
    static ptrdiff_t BaseOffset()
    {
        T* probe = reinterpret_cast<T*>(kAlignment);
        return reinterpret_cast<char*>(static_cast<ObjectPool*>(probe)) - reinterpret_cast<char*>(probe);
    }
    static ObjectPool* BaseOf(void* object)
    {
        return reinterpret_cast<ObjectPool*>(static_cast<char*>(object) + BaseOffset());
    }
    static LockFreeStackElement* LinkOf(void* object) { return &BaseOf(object)->mLink; }
    static void* ObjectOf(ObjectPool* base) { return reinterpret_cast<char*>(base) - BaseOffset(); }

    static void ReportInvalid(uintptr_t address, const char* what)
    {
        coutTrace << "obj pool <" << typeid(T).name() << " ptr " << HexPrint{address, 2} << what
                  << HexPrint{reinterpret_cast<uintptr_t>(mSetup.pPoolBase), 2} << "-"
                  << HexPrint{reinterpret_cast<uintptr_t>(mSetup.pPoolTop), 2} << std::endl;
        reportUnaryAssertion(__FILE__, __LINE__, __func__, "false");
    }

    // Raises the caller's base to the alignment and gives up as many
    // entries as the move costs, so the array stays inside the caller's memory.
    static void* AlignCallersBase(void* base, unsigned long& entries)
    {
        const uintptr_t given = reinterpret_cast<uintptr_t>(base);
        const uintptr_t aligned = (given + kAlignment - 1) & ~(kAlignment - 1);
        if (aligned == given) {
            return base;
        }
        const unsigned long lost = std::min<unsigned long>(entries, (aligned - given + sizeof(T) - 1) / sizeof(T));
        entries -= lost;
        coutTrace << "obj pool <" << typeid(T).name() << "> adjusted down by " << lost << " to " << entries
                  << " because of alignment to " << HexPrint{aligned, 2} << std::endl;
        return reinterpret_cast<void*>(aligned);
    }

    static bool InArray(void* p)
    {
        const char* c = static_cast<char*>(p);
        return mSetup.pPoolBase != nullptr && c >= mSetup.pPoolBase && c <= mSetup.pPoolTop;
    }

    // The caller's core places first, then the stack, then whatever the
    // other cores' places hold: no heap object while an array object is free.
    static void* TakeArrayObject(int core)
    {
        ObjectPool* element = core >= 0 ? TakeCached(mRecords[core]) : nullptr;
        if (element == nullptr) {
            element = mShared.mStack.pop();
        }
        for (unsigned c = 0; element == nullptr && c < kNumCores; ++c) {
            element = TakeCached(mRecords[c]);
        }
        return element == nullptr ? nullptr : ObjectOf(element);
    }

    // Each place is taken and filled with one atomic exchange or
    // compare-and-swap, by any task of any core: a task halted anywhere
    // leaves every place whole. Null when the core holds none.
    // The operation's core when it has a scope, else the task's binding (-1
    // when unbound). Not GetCallingCoreId: the monitor's own mutexes come
    // from a pool.
    static int callingCore()
    {
        const int scoped = IdleMonitor::ScopedCallingCore();
        return scoped >= 0 ? scoped : qvBoundCoreSelf();
    }
    // Unbound tasks share the record behind the cores'.
    static CoreRecord& RecordOf(int core) { return mRecords[core >= 0 ? core : kNumCores]; }

    static ObjectPool* TakeCached(CoreRecord& core)
    {
        for (std::atomic<ObjectPool*>& place : core.mPlaces) {
            if (place.load(std::memory_order_relaxed) == nullptr) {
                continue;
            }
            if (ObjectPool* element = place.exchange(nullptr)) {
                qvBarrierBesideCas();
                return element;
            }
        }
        return nullptr;
    }

    // An array object released by a task bound to one core, into a free
    // place of that core's; false when it has none (or the task is not bound).
    static bool PutCached(ObjectPool* element, int core)
    {
        if (core < 0) {
            return false;
        }
        qvBarrierBesideCas();
        for (std::atomic<ObjectPool*>& place : mRecords[core].mPlaces) {
            ObjectPool* empty = nullptr;
            if (place.load(std::memory_order_relaxed) == nullptr && place.compare_exchange_strong(empty, element)) {
                return true;
            }
        }
        return false;
    }

    // A failed heap never yields a null object: the allocation fails.
    static void* AllocateFromHeap(size_t size)
    {
        void* p = memalign(kAlignment, size);
        ATOMIC_ADD64(&HeapMemInObjectPoolOverflows, size, __FILE__, __LINE__);
        if (p == nullptr) {
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "false");
            qvAtomicSub64(size, &HeapMemInObjectPoolOverflows);
            throw std::bad_alloc();
        }
        __ATOMIC_INC32(&mShared.mAllocFromHeap, __FILE__, __LINE__);
        qvAtomicSet32(&LinkOf(p)->mNext, static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)));
        return p;
    }

    // One of the record's unused part, for an object that goes into use;
    // false when the part is empty.
    static bool TakeUnused(CoreRecord& record)
    {
        for (;;) {
            const unsigned long unused = qvAtomicGet32(&record.mUnused);
            if (unused == 0) {
                return false;
            }
            if (qvAtomicCas32(&record.mUnused, unused, unused - 1)) {
                return true;
            }
        }
    }

    // One object in use, paid from the record's unused share, else from
    // another record's, which moves over (counted early on the other record
    // for a moment); with none left anywhere the objects in use pass the peak.
    static void CountAllocation(CoreRecord& mine)
    {
        if (TakeUnused(mine)) {
            return;
        }
        for (CoreRecord& other : mRecords) {
            if (&other != &mine && TakeUnused(other)) {
                qvAtomicDec32(&other.mShare);
                qvAtomicInc32(&mine.mShare);
                return;
            }
        }
        qvAtomicInc32(&mine.mShare);
        RaisePeak();
    }

    // The freed object's place in the peak stays with the record.
    static void CountRelease(CoreRecord& mine) { qvAtomicInc32(&mine.mUnused); }

    static void RaisePeak()
    {
        const UINT32 inUse = Allocated();
        if (inUse > qvAtomicGet32(&mShared.mMaxAllocated)) {
            qvAtomicSet32(&mShared.mMaxAllocated, inUse);
            mShared.timeMaxSet = static_cast<UINT32>(getTimeSecond());
        }
    }

    // A misplaced object is left where it is: pushing one that lies outside
    // the array, or freeing one that lies inside it, would corrupt the pool.
    static void ReleaseArrayObject(void* p, bool inArray, int core)
    {
        if (!inArray) {
            DumpMisplaced(p, " out of pool range. Dumping object...");
            const UINT32 address = static_cast<UINT32>(reinterpret_cast<uintptr_t>(p));
            const UINT32 base = static_cast<UINT32>(reinterpret_cast<uintptr_t>(mSetup.pPoolBase));
            const UINT32 top = static_cast<UINT32>(reinterpret_cast<uintptr_t>(mSetup.pPoolTop));
            if (address < base) {
                reportPtrAssertion(__FILE__, __LINE__, __func__, "p", address, "asserted to be ", ">=", "pPoolBase",
                                   base);
            }
            if (address > top) {
                reportPtrAssertion(__FILE__, __LINE__, __func__, "p", address, "asserted to be ", "<=", "pPoolTop",
                                   top);
            }
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "false");
            return;
        }
        if (!PutCached(BaseOf(p), core)) {
            mShared.mStack.push(BaseOf(p));
        }
        CountRelease(RecordOf(core));
    }

    static void ReleaseHeapObject(void* p, bool inArray, int core)
    {
        const UINT32 fromHeap = qvAtomicGet32(&mShared.mAllocFromHeap);
        if (inArray || fromHeap == 0) {
            DumpMisplaced(p, " inside pool! Dumping object...");
            if (inArray) {
                reportUnaryAssertion(__FILE__, __LINE__, __func__, "p < pPoolBase || p > pPoolTop");
            }
            if (fromHeap == 0) {
                reportBinaryAssertion(__FILE__, __LINE__, __func__, "mAllocFromHeap", fromHeap, "asserted to be ", ">",
                                      "0", 0);
            }
            reportUnaryAssertion(__FILE__, __LINE__, __func__, "false");
            return;
        }
        free(p);
        qvAtomicSub64(sizeof(T), &HeapMemInObjectPoolOverflows);
        CountRelease(RecordOf(core));
    }

    static void DumpMisplaced(void* p, const char* what)
    {
        coutTrace << "ObjPool: free on " << HexPrint{reinterpret_cast<uintptr_t>(p), 3} << " from " << typeid(T).name()
                  << what << std::endl;
        hexDump(p, sizeof(T), std::cout);
        coutTrace << std::endl << std::endl;
        byteDump(p, sizeof(T), std::cout);
        DumpPoolInfo(std::cout);
    }

    // Every allocation and release reads the set-up; one that misses its
    // core's record writes the stack's top, and a new peak writes the peak:
    // each group keeps a cache line of its own.
    struct alignas(64) Setup {
        bool mPoolInitialised = false;
        bool mManualLocation = false;
        unsigned long mPoolEntries = 0;
        UINT32 mObjectSize = 0;
        char* pPoolBase = nullptr;
        char* pPoolTop = nullptr;
    };
    struct alignas(64) Shared {
        Stack_t mStack;
        QV_ATOMIC32 mMaxAllocated = 0;
        UINT32 timeMaxSet = 0;
        QV_ATOMIC32 mAllocFromHeap = 0;
    };

    static inline constinit Setup mSetup;
    static inline constinit Shared mShared;
    static inline constinit CoreRecord mRecords[kNumCores + 1];
};
