// The intrusive lock-free stack that holds the free objects of the pools.
// Each object carries its own link, so push and pop never allocate. The top
// word pairs the top address with a tag that every pop advances, so a stale
// compare-and-swap after a pop and re-push of the same element fails (ABA).
// Element memory must stay mapped while the stack lives: a pop may read the
// link of an element another thread has just taken.
#pragma once

#include "ixo/foundation/qvAtomic.h"

// The top word packs a 32-bit address beside the tag in one 64-bit
// compare-and-swap; wider addresses need another scheme.
static_assert(sizeof(void*) == 4, "the stack's top word holds a 32-bit address");

// The link every stackable object embeds: the element below it, 0 at the
// bottom and while the object is on no stack. Construction leaves it alone:
// a pool writes the link before the object's constructor runs, and the
// value must survive it.
struct LockFreeStackElement {
    UINT32 get() { return ATOMIC_GET32(&mNext, __FILE__, __LINE__); }
    // One plain atomic 32-bit store: the old value is not wanted.
    void set(UINT32 next) { __atomic_store_n(&mNext, next, __ATOMIC_RELAXED); }

    QV_ATOMIC32 mNext;
};

// One 64-bit word: the top element's address in the low half (0 when empty)
// and the tag in the high half.
struct LockFreeStackTop {
    struct Value {
        UINT32 mTop;
        UINT32 mTag;
    };

    // Constant-initialised: a stack that is a static needs no guard.
    constexpr LockFreeStackTop() : mWord(0) {}

    Value load() { return split(qvAtomicGet64(&mWord)); }
    bool replace(Value expected, Value desired) { return qvAtomicCas64(join(expected), join(desired), &mWord) == 1; }

    static Value split(UINT64 word) { return {static_cast<UINT32>(word), static_cast<UINT32>(word >> 32)}; }
    static UINT64 join(Value v) { return (static_cast<UINT64>(v.mTag) << 32) | v.mTop; }

    QV_ATOMIC64 mWord;
};

// After a lost compare-and-swap: the thread waits a little longer each time
// before it tries again, so that contending cores do not take the top's
// cache line from each other on every try.
class LockFreeStackBackoff {
public:
    void wait()
    {
        for (unsigned i = 0; i < mSpins; ++i) {
            qvSpinPause();
        }
        mSpins = mSpins < kMostSpins ? mSpins * 2 : kMostSpins;
    }

private:
    static constexpr unsigned kMostSpins = 64;
    unsigned mSpins = 1;
};

// Holds the addresses of T objects; Link names where T keeps its link.
template <typename T, LockFreeStackElement T::*Link>
class LockFreeStack {
public:
    void push(T* element)
    {
        // Everything written to the element is visible before the swap
        // makes it reachable.
        qvBarrierBesideCas();
        const UINT32 address = addressOf(element);
        LockFreeStackBackoff backoff;
        for (;;) {
            const LockFreeStackTop::Value old = mTop.load();
            (element->*Link).set(old.mTop);
            if (mTop.replace(old, {address, old.mTag})) {
                break;
            }
            backoff.wait();
        }
    }

    // Null when the stack is empty.
    T* pop()
    {
        T* taken = nullptr;
        LockFreeStackBackoff backoff;
        for (;;) {
            const LockFreeStackTop::Value old = mTop.load();
            if (old.mTop == 0) {
                break;
            }
            T* top = elementAt(old.mTop);
            // May be stale if another thread took `top` meanwhile; the tag
            // then makes the swap below fail.
            const UINT32 next = (top->*Link).get();
            if (mTop.replace(old, {next, old.mTag + 1})) {
                (top->*Link).set(0);
                taken = top;
                break;
            }
            backoff.wait();
        }
        // The caller's reads of the element see what the pusher wrote; the
        // empty outcome is ordered as well.
        if (taken != nullptr) {
            qvBarrierBesideCas();
        } else {
            qvMemoryBarrier();
        }
        return taken;
    }

    LockFreeStackTop& top() { return mTop; }

private:
    static UINT32 addressOf(T* element) { return static_cast<UINT32>(reinterpret_cast<uintptr_t>(element)); }
    static T* elementAt(UINT32 address) { return reinterpret_cast<T*>(static_cast<uintptr_t>(address)); }

    LockFreeStackTop mTop;
};
