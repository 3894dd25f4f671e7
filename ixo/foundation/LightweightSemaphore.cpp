#include "ixo/foundation/LightweightSemaphore.h"

#include "ixo/foundation/OsPrimitives.h"

namespace {

constexpr int kLastGiveEvent = 4;
constexpr unsigned long kMinusOne = 0xFFFFFFFFul;

} // namespace

// The giver's writes (a request's status, its data) are seen by the owner
// before the count that lets it go on: a barrier before the increment, and
// one after the owner's wait.
void LightweightSemaphore::Give()
{
    qvMemoryBarrier();
    if (ATOMIC_INC32(&mCount) == kMinusOne) {
        vxworks_event_send(mOwner, kLastGiveEvent);
    }
}

void LightweightSemaphore::Take(UINT32 n)
{
    unsigned long old = qvAtomicGet32(&mCount);
    while (qvAtomicCas32(&mCount, old, old - n) == 0) {
        old = qvAtomicGet32(&mCount);
    }
    if (old - n != 0) {
        vxworks_event_receive(kLastGiveEvent);
    }
    qvMemoryBarrier();
}
