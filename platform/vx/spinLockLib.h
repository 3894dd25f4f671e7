// Spinlocks: very short critical sections shared by tasks and interrupt
// handlers (the ISR kind) or by tasks only (the task kind). A taker
// busy-waits; neither kind may be taken again by its holder. An ISR
// spinlock also keeps interrupts off its holder until it is given.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

struct spinlockIsr_t {
    UINT32 word; // 0 free, 1 held
    UINT32 flags;
};

struct spinlockTask_t {
    UINT32 word;
    UINT32 flags;
};

void spinLockIsrInit(spinlockIsr_t* lock, int flags);
void spinLockIsrTake(spinlockIsr_t* lock);
void spinLockIsrGive(spinlockIsr_t* lock);

void spinLockTaskInit(spinlockTask_t* lock, int flags);
void spinLockTaskTake(spinlockTask_t* lock);
void spinLockTaskGive(spinlockTask_t* lock);

} // namespace vx
