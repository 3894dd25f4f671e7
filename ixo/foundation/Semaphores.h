// Pooled operating-system mutexes. A VxWorksMutex wraps one semaphore; its
// objects come from an object pool whose entries get their semaphores once
// at start-up (InstantiatePool) and keep them across reuse, so making a lock
// object creates no semaphore unless the pool is exhausted. Mutex is a
// priority-ordered, inversion-safe mutex semaphore, recursive for its owner;
// RWMutex a reader/writer semaphore whose Lock takes the writer side
// (readers take the same semaphore with vxworks_rlock).
// The objects are made with new only: the pool's mark tells the constructor
// whether the object has a semaphore already.
// GenericLockAtInfrastructureLevel takes such a mutex so that a caller that
// must wait for it waits at priority 89 or more urgent.
#pragma once

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Uncopyable.h"
#include "ixo/memory/ObjectPool.h"

template <int (*Init)(SEM_ID*, const char*), STATUS (*Destroy)(SEM_ID), int (*LockFn)(SEM_ID), int (*TryLockFn)(SEM_ID),
          STATUS (*UnlockFn)(SEM_ID), int (*GetOwnerFn)(SEM_ID), int (*GetNumBlockedTasks)(SEM_ID)>
class VxWorksMutex
    : public ObjectPool<VxWorksMutex<Init, Destroy, LockFn, TryLockFn, UnlockFn, GetOwnerFn, GetNumBlockedTasks>>,
      private Uncopyable {
public:
    using Pool = ObjectPool<VxWorksMutex>;

    explicit VxWorksMutex(const char* name)
    {
        // An array object keeps the semaphore made for its entry.
        if (FromHeap()) {
            int rc = Init(const_cast<SEM_ID*>(&semId), name);
            if (InLabMode()) {
                IXO_ASSERT_CMP("rc", rc, !=, "0", 0);
            }
        }
        IXO_ASSERT_CMP("(uint32)semId", ::assertion::pointerWord(semId), !=, "0", 0u);
    }
    virtual ~VxWorksMutex()
    {
        if (FromHeap()) {
            Destroy(semId);
        }
    }

    int Lock() { return LockFn(semId); }
    [[nodiscard]] bool TryLock() { return TryLockFn(semId) == 0; }
    void Unlock() { UnlockFn(semId); }
    virtual int GetOwner() const { return GetOwnerFn(semId); }
    int GetNumBlocked() const { return GetNumBlockedTasks(semId); }

    // Creates the semaphore of every pool entry, in address order.
    static void InstantiatePool()
    {
        for (unsigned long i = 0; i < Pool::PoolEntries(); ++i) {
            int rc = Init(const_cast<SEM_ID*>(&Pool::PoolEntry(i)->semId), nullptr);
            if (InLabMode()) {
                IXO_ASSERT_CMP("rc", rc, !=, "0", 0);
            }
        }
    }

    // Written by InstantiatePool before any object lives in the entry, and
    // read by every user after: never cached across construction.
    SEM_ID volatile semId;

private:
    bool FromHeap() { return this->mLink.get() != 0; }
};

class Mutex : public VxWorksMutex<&vxworks_mutex_init, &vxworks_destroy, &vxworks_lock, &vxworks_try_lock,
                                  &vxworks_unlock, &vxworks_mutex_getowner, &vxworks_getnumblockedtasks> {
public:
    explicit Mutex(const char* name) : VxWorksMutex(name) {}
};

class RWMutex : public VxWorksMutex<&vxworks_rwmutex_init, &vxworks_destroy, &vxworks_wlock, &vxworks_try_wlock,
                                    &vxworks_unlock, &vxworks_mutex_getowner, &vxworks_getnumblockedtasks> {
public:
    explicit RWMutex(const char* name) : VxWorksMutex(name) {}

    // A reader/writer semaphore has no single owner to ask about.
    int GetOwner() const override
    {
        IXO_ASSERT("!NativeRWMutexGetOwnerCalled", false);
        return VxWorksMutex::GetOwner();
    }
};

// The caller's wait at priority 89 or more urgent; afterwards the caller
// runs at the priority its own reasons give it again.
void waitAtInfrastructureLevel(void (*wait)(void*), void* mutex);

// Takes the mutex at infrastructure level; the result of the wait is not
// examined.
template <typename M, auto TryLockFn, auto LockFn>
void GenericLockAtInfrastructureLevel(M& mutex)
{
    if ((mutex.*TryLockFn)()) {
        return;
    }
    waitAtInfrastructureLevel([](void* m) { (static_cast<M*>(m)->*LockFn)(); }, &mutex);
}
