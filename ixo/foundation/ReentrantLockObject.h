// The process's named recursive exclusive lock. The thread that holds it may
// take it again and releases it as often as it took it; the recursion depth,
// the owner and the priority-ordered, inversion-safe queueing of waiters are
// those of the operating-system mutex behind it. Around that it keeps the
// lock family's conventions: the bypass switch, a class registry, name
// accounting and text output. LockExchange trades a held reentrant lock (and
// optionally a held LockObject) for an extending lock without letting anyone
// take the wanted lock in between.
#pragma once

#include <ostream>
#include <string>

#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"

class IOTracker;

class ReentrantLockObject : public LockObjectBase, public dNode {
public:
    static constexpr const char* kKind = "ReentrantLockObject";

    class LockInstance {
    public:
        explicit LockInstance(ReentrantLockObject* lock) : mLock(lock) { mLock->Lock(); }
        ~LockInstance() { mLock->LockRelease(); }
        LockInstance(const LockInstance&) = delete;
        LockInstance& operator=(const LockInstance&) = delete;

    private:
        ReentrantLockObject* mLock;
    };

    // The level is not used: there is no lock-order check.
    ReentrantLockObject(const char* name, unsigned long level);
    virtual ~ReentrantLockObject();
    ReentrantLockObject(const ReentrantLockObject&) = delete;
    ReentrantLockObject& operator=(const ReentrantLockObject&) = delete;

    // Inline: the uncontended pair is most of what many callers pay.
    void Lock()
    {
        if (!Bypassed()) {
            mMutex->Lock();
        }
    }
    void LockRelease()
    {
        if (!Bypassed()) {
            mMutex->Unlock();
        }
    }
    bool OwnsLock() const;
    void SetLevel(unsigned long) {}
    // Does not rename the operating-system mutex.
    void SetName(const char* name);

    // Releases this lock once (and the secondary lock, if given) and takes
    // the wanted lock exclusively, holding the wanted lock's state mutex from
    // before the releases until the caller is queued. With a tracker the new
    // hold is extended to its transaction.
    StatusCode LockExchange(ExtendingLockObject& wantedLock, IOTracker* iot, LockObject* secondaryLock);

    static std::ostream& Dump(std::ostream& os, bool includeHeld);
    friend std::ostream& operator<<(std::ostream& os, ReentrantLockObject& lock);

    const char* GetName() const { return mName.c_str(); }
    bool IsLocked() const { return mMutex->GetOwner() != 0; }
    UINT32 NumWaiters() const { return mMutex->GetNumBlocked(); }

private:
    friend class LockObjectBase;

    StatusCode TakeWanted(ExtendingLockObject& wantedLock, IOTracker* iot, StateLock& state);

    Mutex* mMutex;
    dList<ReentrantLockObject>::iterator mRegistryPos;
    std::string mName;
};

class SlabReentrantLockObject : public ReentrantLockObject, public SlabAllocator<SlabReentrantLockObject> {
public:
    SlabReentrantLockObject(const char* name, unsigned long level) : ReentrantLockObject(name, level) {}
};
