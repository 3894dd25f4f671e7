// The one family through which words shared between threads are read and
// changed. Each operation is atomic on its own word and orders nothing else:
// code that publishes data through a word adds its own barrier.
// 32-bit operations take the pointer first; 64-bit ones the value first and
// the pointer last. Read-modify-write operations return the old value,
// compare-and-swap returns 1 when it stored and 0 when the word differed.
#pragma once

#include "platform/vx/vxTypes.h"

// 4-byte aligned.
typedef volatile unsigned long QV_ATOMIC32;
// 8-byte aligned even where the ABI aligns 64-bit members to 4, so that the
// doubleword operations stay single-copy atomic.
typedef volatile unsigned long long QV_ATOMIC64 __attribute__((aligned(8)));

static_assert(sizeof(QV_ATOMIC32) == 4);
static_assert(sizeof(QV_ATOMIC64) == 8 && alignof(QV_ATOMIC64) == 8);

inline unsigned long qvAtomicGet32(QV_ATOMIC32* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline unsigned long qvAtomicSet32(QV_ATOMIC32* p, unsigned long v)
{
    return __atomic_exchange_n(p, v, __ATOMIC_RELAXED);
}
inline unsigned long qvAtomicClear32(QV_ATOMIC32* p) { return qvAtomicSet32(p, 0); }
inline unsigned long qvAtomicAdd32(QV_ATOMIC32* p, unsigned long v)
{
    return __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}
inline unsigned long qvAtomicSub32(QV_ATOMIC32* p, unsigned long v)
{
    return __atomic_fetch_sub(p, v, __ATOMIC_RELAXED);
}
inline unsigned long qvAtomicInc32(QV_ATOMIC32* p) { return qvAtomicAdd32(p, 1); }
inline unsigned long qvAtomicDec32(QV_ATOMIC32* p) { return qvAtomicSub32(p, 1); }
inline unsigned long qvAtomicAnd32(QV_ATOMIC32* p, unsigned long mask)
{
    return __atomic_fetch_and(p, mask, __ATOMIC_RELAXED);
}
inline unsigned long qvAtomicOr32(QV_ATOMIC32* p, unsigned long mask)
{
    return __atomic_fetch_or(p, mask, __ATOMIC_RELAXED);
}
inline unsigned long qvAtomicXor32(QV_ATOMIC32* p, unsigned long mask)
{
    return __atomic_fetch_xor(p, mask, __ATOMIC_RELAXED);
}

inline int qvAtomicCas32(QV_ATOMIC32* p, unsigned long expected, unsigned long desired)
{
    return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED) ? 1 : 0;
}

inline UINT64 qvAtomicGet64(QV_ATOMIC64* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void qvAtomicSet64(UINT64 v, QV_ATOMIC64* p) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
inline UINT64 qvAtomicAdd64(UINT64 v, QV_ATOMIC64* p) { return __atomic_fetch_add(p, v, __ATOMIC_RELAXED); }
inline UINT64 qvAtomicSub64(UINT64 v, QV_ATOMIC64* p) { return __atomic_fetch_sub(p, v, __ATOMIC_RELAXED); }
inline UINT64 qvAtomicInc64(QV_ATOMIC64* p) { return qvAtomicAdd64(1, p); }
inline UINT64 qvAtomicDec64(QV_ATOMIC64* p) { return qvAtomicSub64(1, p); }

inline int qvAtomicCas64(UINT64 expected, UINT64 desired, QV_ATOMIC64* p)
{
    return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED) ? 1 : 0;
}

// A full system-wide barrier, for the code that needs ordering around the
// barrier-free operations above. On x86 a locked read-modify-write of the
// caller's own stack word orders every earlier load and store before every
// later one, as mfence does for ordinary (write-back) memory, the only kind
// threads share here, at about half its cost (the pools pass one on every
// allocation and release).
inline void qvMemoryBarrier()
{
#if defined(__i386__)
    __asm__ __volatile__("lock orl $0, (%%esp)" ::: "memory", "cc");
#elif defined(__x86_64__)
    __asm__ __volatile__("lock orl $0, (%%rsp)" ::: "memory", "cc");
#else
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
#endif
}

// The barrier right beside a compare-and-swap that stores. Where the swap is
// itself a full barrier (x86's locked instructions) only the compiler must
// keep the order.
inline void qvBarrierBesideCas()
{
#if defined(__i386__) || defined(__x86_64__)
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
#else
    qvMemoryBarrier();
#endif
}

// A short wait in a loop that spins on a word other cores change.
inline void qvSpinPause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#else
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
#endif
}

// Guarded wrappers: a pointer into the first page is reported with the
// caller's file and line and a failed assertion; the word is then not
// touched and the wrapper yields 0.
constexpr uintptr_t kAtomicLowestValidAddress = 0x1000;

inline bool atomicPointerIsBad(volatile const void* p)
{
    return reinterpret_cast<uintptr_t>(p) < kAtomicLowestValidAddress;
}

// The reports of a bad pointer, out of line to keep the wrappers small.
void atomicReportBadGet32(const char* file, int line);
void atomicReportBadPointer(const char* wrapper, const char* file, int line);

inline unsigned long ATOMIC_GET32(QV_ATOMIC32* p, const char* file, int line)
{
    if (atomicPointerIsBad(p)) {
        atomicReportBadGet32(file, line);
        return 0;
    }
    return qvAtomicGet32(p);
}

// Inline: the slab and pool allocations count every object with one.
inline unsigned long atomicGuardedAdd32(const char* wrapper, QV_ATOMIC32* p, unsigned long v, const char* file,
                                        int line)
{
    if (atomicPointerIsBad(p)) {
        atomicReportBadPointer(wrapper, file, line);
        return 0;
    }
    return qvAtomicAdd32(p, v);
}

inline unsigned long ATOMIC_ADD32(QV_ATOMIC32* p, unsigned long v, const char* file, int line)
{
    return atomicGuardedAdd32("ATOMIC_ADD32", p, v, file, line);
}

inline UINT64 ATOMIC_ADD64(QV_ATOMIC64* p, UINT64 v, const char* file, int line)
{
    if (atomicPointerIsBad(p)) {
        atomicReportBadPointer("ATOMIC_ADD64", file, line);
        return 0;
    }
    return qvAtomicAdd64(v, p);
}

inline unsigned long __ATOMIC_INC32(QV_ATOMIC32* p, const char* file, int line)
{
    return atomicGuardedAdd32("ATOMIC_INC32", p, 1, file, line);
}

inline unsigned long __ATOMIC_GET_AND_INC32(QV_ATOMIC32* p, const char* file, int line)
{
    return atomicGuardedAdd32("ATOMIC_GET_AND_INC32", p, 1, file, line);
}
#define ATOMIC_INC32(p) __ATOMIC_INC32((p), __FILE__, __LINE__)
#define ATOMIC_GET_AND_INC32(p) __ATOMIC_GET_AND_INC32((p), __FILE__, __LINE__)

inline unsigned long ATOMIC_GET_AND_DEC32(QV_ATOMIC32* p) { return qvAtomicDec32(p); }
