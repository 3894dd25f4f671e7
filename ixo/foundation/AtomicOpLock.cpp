#include "ixo/foundation/AtomicOpLock.h"

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"

AtomicOpLock::AtomicOpLock()
{
    int initSucceeded = vxworks_binary_init(&mSemaphore, nullptr);
    IXO_ASSERT("initSucceeded", initSucceeded);
    // Created full; waiters pass only on a give by Unlock.
    int rc = vxworks_lock(mSemaphore);
    IXO_ASSERT_CMP("rc", rc, ==, "0", 0);
    qvAtomicSet64(0, &state);
}

AtomicOpLock::~AtomicOpLock()
{
    IXO_ASSERT_CMP("qvAtomicGet64(&state)", qvAtomicGet64(&state), ==, "0", 0ull);
    vxworks_destroy(mSemaphore);
}

bool AtomicOpLock::TakeFree() { return qvAtomicCas64(0, makeState(true, 0), &state) == 1; }

bool AtomicOpLock::TryLock()
{
    if (!TakeFree()) {
        return false;
    }
    qvMemoryBarrier();
    return true;
}

// The one waiter that the semaphore let through marks the lock held again.
void AtomicOpLock::Admit()
{
    for (;;) {
        UINT64 oldState = qvAtomicGet64(&state);
        IXO_ASSERT("!isHeldState(oldState)", !isHeldState(oldState));
        UINT32 numWaiters = waitersOf(oldState);
        IXO_ASSERT_CMP("numWaiters", numWaiters, !=, "0", 0u);
        if (qvAtomicCas64(oldState, makeState(true, numWaiters - 1), &state) == 1) {
            return;
        }
    }
}

// While any waiter is registered the word is never 0, so a newcomer cannot
// take the lock past them with the single swap: it registers too.
void AtomicOpLock::Lock()
{
    if (TryLock()) {
        return;
    }
    for (;;) {
        UINT64 oldState = qvAtomicGet64(&state);
        if (oldState == 0) {
            if (TryLock()) {
                return;
            }
            continue;
        }
        UINT32 newWaiters = waitersOf(oldState) + 1;
        IXO_ASSERT_CMP("newWaiters", newWaiters, !=, "0", 0u);
        if (qvAtomicCas64(oldState, makeState(isHeldState(oldState), newWaiters), &state) == 1) {
            break;
        }
    }
    int rc = vxworks_lock(mSemaphore);
    IXO_ASSERT_CMP("rc", rc, ==, "0", 0);
    Admit();
    qvMemoryBarrier();
}

void AtomicOpLock::Unlock()
{
    qvMemoryBarrier();
    UINT64 oldState;
    do {
        oldState = qvAtomicGet64(&state);
        IXO_ASSERT("isHeldState(oldState)", isHeldState(oldState));
    } while (qvAtomicCas64(oldState, makeState(false, waitersOf(oldState)), &state) != 1);
    if (waitersOf(oldState) != 0) {
        vxworks_unlock(mSemaphore);
    }
}
