// A reader/writer lock of one lock per core: a reader takes only its own
// core's lock, a writer all four in core order. Readers of a
// BootOnlyLocalReadMutex stop locking for good once the disk pack has been
// loaded; writers still exclude each other then, and whatever such a lock
// protects must stay safe for readers that take no lock.
#pragma once

#include "ixo/foundation/AtomicOpLock.h"
#include "ixo/foundation/IdleMonitor.h"

class BootOnlyLocalReadMutex {
public:
    // Cleared once, after the second stage of loading the disk pack.
    static volatile bool readAcquisitionsActive;
};

template <typename L>
class LocalReadMutex {
public:
    static constexpr int kCores = kNumCores;
    // The read token of a reader that took no lock.
    static constexpr int kNoLockToken = 5;

    // The name and the level have no effect.
    LocalReadMutex(const char* /*name*/, int /*level*/)
    {
        for (int i = 0; i < kCores; ++i) {
            InitOne(mSlots[i], i);
        }
    }
    ~LocalReadMutex()
    {
        for (int i = 0; i < kCores; ++i) {
            UninitOne(mSlots[i], i);
        }
    }
    LocalReadMutex(const LocalReadMutex&) = delete;
    LocalReadMutex& operator=(const LocalReadMutex&) = delete;

    int ReadLock()
    {
        if (!BootOnlyLocalReadMutex::readAcquisitionsActive) {
            return kNoLockToken;
        }
        int core = static_cast<int>(IdleMonitor::GetInstance()->GetCallingCoreId());
        ExclusiveLockOne(mSlots[core & 3], core & 3);
        return core;
    }
    // Unlocks the slot that was locked, even if the thread has moved since.
    void ReadUnlock(int token)
    {
        if (token != kNoLockToken) {
            ExclusiveUnlockOne(mSlots[token & 3], token & 3);
        }
    }
    void ExclusiveLock()
    {
        for (int i = 0; i < kCores; ++i) {
            ExclusiveLockOne(mSlots[i], i);
        }
    }
    void ExclusiveUnlock()
    {
        for (int i = 0; i < kCores; ++i) {
            ExclusiveUnlockOne(mSlots[i], i);
        }
    }

private:
    // Each core's lock is its own heap object, so readers of different
    // cores never share a lock word.
    static void InitOne(L*& slot, int /*index*/) { slot = new L; }
    static void UninitOne(L*& slot, int /*index*/)
    {
        delete slot;
        slot = nullptr;
    }
    static void ExclusiveLockOne(L* slot, int /*index*/) { slot->Lock(); }
    static void ExclusiveUnlockOne(L* slot, int /*index*/) { slot->Unlock(); }

    L* mSlots[kCores] = {};
};
