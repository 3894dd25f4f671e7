// The per-thread record of the dispatcher and the host LBA tracker, made on
// a thread's first need and kept for the life of the process, and the
// thread's own task id cached beside it.
#pragma once

#include "platform/vx/vxTypes.h"

class ThreadLocalStore {
public:
    // Word 2 is the thread's CPU index (-1 until known); the other words
    // belong to the dispatcher (1, 4, 5) and the host LBA tracker (3).
    static constexpr int kWords = 6;
    static constexpr int kCpuIndexWord = 2;

    static ThreadLocalStore* GetInstance();

    virtual ~ThreadLocalStore() = default;

    // The calling thread's record, made on the first call in the thread;
    // inline, as every worker-list change reads it.
    static INT32* Record() { return mStore != nullptr ? mStore : MakeRecord(); }
    // The CPU the calling thread ran on when first asked, 0 to 3.
    static INT32 GetCpuIndex();

    static inline thread_local INT32* mStore = nullptr;

private:
    ThreadLocalStore() = default;
    static INT32* MakeRecord();
};

// The calling thread's task id, read from the operating system once.
int tlsTaskIdSelf();
