#include "ixo/foundation/WordLock.h"

void WordLock::LockContended()
{
    // Marked as waited for, so that the holder's unlock wakes a sleeper.
    while (mWord.exchange(kHeldAndWaited, std::memory_order_acquire) != kFree) {
        mWord.wait(kHeldAndWaited, std::memory_order_relaxed);
    }
}
