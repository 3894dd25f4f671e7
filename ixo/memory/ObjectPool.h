// Object pools: a class T that derives from ObjectPool<T> takes its objects
// from one fixed array, set up once at start-up, kept on a lock-free stack;
// when the pool is not set up or its array is exhausted the object comes
// from the heap instead. Every object carries a mark in its link word: 0
// for an array object, its own address for a heap object, so that release
// knows where it goes and the class may keep per-object resources of array
// objects across reuse.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <ostream>
#include <typeinfo>

#include "ixo/debug/Trace.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/LockFreeStack.h"

template <typename T>
class ObjectPool {
public:
    static constexpr size_t kAlignment = 32;

    static void* operator new(size_t size)
    {
        if (mPoolInitialised) {
            if (ObjectPool* element = Stack().pop()) {
                qvMemoryBarrier();
                return OwnerOf(element);
            }
        }
        void* p = memalign(kAlignment, size);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        ObjectPool* object = static_cast<T*>(p);
        qvAtomicSet32(&object->mLink.mNext, static_cast<UINT32>(reinterpret_cast<uintptr_t>(p)));
        qvMemoryBarrier();
        return p;
    }

    static void operator delete(void* p)
    {
        if (p == nullptr) {
            return;
        }
        qvMemoryBarrier();
        ObjectPool* object = static_cast<T*>(p);
        if (object->mLink.get() == 0) {
            Stack().push(object);
            return;
        }
        free(p);
    }

    // Carves the array (on the heap when base is null) and puts every entry
    // on the stack in address order; with 0 entries the pool stays unset and
    // every object comes from the heap.
    static bool SetPoolSize(unsigned long entries, void* base)
    {
        coutTrace << "obj pool <" << typeid(T).name() << "> entries = " << entries
                  << ", baseAddress = " << HexPrint{reinterpret_cast<uintptr_t>(base), 2} << std::endl;
        if (entries == 0) {
            return true;
        }
        mPoolEntries = entries;
        if (base == nullptr) {
            base = memalign(kAlignment, entries * sizeof(T));
            if (base == nullptr) {
                throw std::bad_alloc();
            }
        }
        memset(base, 0, entries * sizeof(T));
        pPoolBase = static_cast<char*>(base);
        for (unsigned long i = 0; i < entries; ++i) {
            Stack().push(PoolEntry(i));
        }
        mPoolInitialised = true;
        return true;
    }

    static bool PoolInitialised() { return mPoolInitialised; }
    static unsigned long PoolEntries() { return mPoolEntries; }
    // The array's entry `index`, in address order.
    static T* PoolEntry(unsigned long index)
    {
        return static_cast<T*>(static_cast<void*>(pPoolBase + index * sizeof(T)));
    }

    // The mark; while an array object is free, the next free one.
    LockFreeStackElement mLink;

protected:
    ObjectPool() = default;
    ~ObjectPool() = default;

private:
    // The object whose pool part `element` is; the pool part need not lie at
    // the object's start (a class with virtual functions puts its table
    // pointer first), and the memory holds no object yet.
    static void* OwnerOf(ObjectPool* element)
    {
        T* probe = reinterpret_cast<T*>(kAlignment);
        const ptrdiff_t offset =
            reinterpret_cast<char*>(static_cast<ObjectPool*>(probe)) - reinterpret_cast<char*>(probe);
        return reinterpret_cast<char*>(element) - offset;
    }

    static LockFreeStack<ObjectPool, &ObjectPool::mLink>& Stack()
    {
        static LockFreeStack<ObjectPool, &ObjectPool::mLink> stack;
        return stack;
    }

    static inline bool mPoolInitialised = false;
    static inline unsigned long mPoolEntries = 0;
    static inline char* pPoolBase = nullptr;
};
