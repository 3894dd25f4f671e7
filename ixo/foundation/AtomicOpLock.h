// The smallest exclusive lock of the process: one 64-bit word changed by
// compare-and-swap (the held flag in its high half, the count of registered
// waiters in its low half) and a binary semaphore that lets exactly one
// waiter pass at each release. An uncontended lock or unlock is one swap
// and a barrier, with no system call.
#pragma once

#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/semLib.h"

class AtomicOpLock {
public:
    AtomicOpLock();
    virtual ~AtomicOpLock();
    AtomicOpLock(const AtomicOpLock&) = delete;
    AtomicOpLock& operator=(const AtomicOpLock&) = delete;

    void Lock();
    void Unlock();
    [[nodiscard]] bool TryLock();

    static bool isHeldState(UINT64 state) { return (state >> 32) != 0; }
    static UINT32 waitersOf(UINT64 state) { return static_cast<UINT32>(state); }

    QV_ATOMIC64 state;

private:
    static UINT64 makeState(bool held, UINT32 waiters) { return (static_cast<UINT64>(held ? 1 : 0) << 32) | waiters; }
    bool TakeFree();
    void Admit();

    SEM_ID mSemaphore = nullptr;
};
