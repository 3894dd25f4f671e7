#include "ixo/foundation/LightweightSemaphore.h"

#include "ixo/foundation/OsPrimitives.h"

namespace {

constexpr int kLastGiveEvent = 4;
constexpr unsigned long kMinusOne = 0xFFFFFFFFul;

} // namespace

void LightweightSemaphore::Give()
{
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
}
