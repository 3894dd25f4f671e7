// One internal transaction of the storage engine, passed by reference through
// every metadata and I/O operation: its id and the thread that runs it, flag
// bits for the layers below, its journal set in the metadata journal, and the
// extending locks whose exclusive holds have been extended to it. Copying a
// tracker makes a sub-tracker of the same transaction; the last tracker of a
// transaction to go finishes it. Committing hands the staged journal writes
// to the journal and then releases the extended locks in the order taken.
//
// A tracker's records live inside it: most transactions never have a
// sub-tracker, and a tracker is built and destroyed for every cache hit.
// So does the record of its first extending hold, as a hit's one range
// lock. The first copy moves the commit record, the lock list and that
// hold's record into their pools, since the parent may go before its
// sub-trackers.
#pragma once

#include "ixo/foundation/StatusCode.h"
#include "ixo/foundation/dList.h"
#include "ixo/foundation/qvAtomic.h"
#include "ixo/memory/SlabAllocator.h"
#include "ixo/memory/ThreadCachedRecord.h"

class CacheTrackerObject;
class ExtendingLockObject;
class J2set;

class IOTracker {
public:
    enum iotType { READ = 0, WRITE = 1 };

    // Flag bits of mFlags; their users set and clear them directly.
    static constexpr UINT32 kReadahead = 0x2;
    static constexpr UINT32 kMeta = 0x4;
    static constexpr UINT32 kWrite = 0x8;
    static constexpr UINT32 kShortReadNoReadahead = 0x10;
    static constexpr UINT32 kTrimFailed = 0x20;
    static constexpr UINT32 kInjectedError = 0x40;
    static constexpr UINT32 kMetaWriteBack = 0x80;
    static constexpr UINT32 kHostRead = 0x100;
    static constexpr UINT32 kClusterRangeLocking = 0x200;

    // The commit record, shared by every tracker of the transaction.
    struct ioTrackerPolice : SlabAllocator<ioTrackerPolice> {
        QV_ATOMIC32 refCount = 1;
        // Raised by the metadata journal for each write it stages.
        QV_ATOMIC32 writeCount = 0;
        QV_ATOMIC32 commitCount = 0;
    };

    // Each tracker's own record of the transaction id.
    struct TransactionIDWrapper : SlabAllocator<TransactionIDWrapper> {
        explicit TransactionIDWrapper(UINT64 transId) { qvAtomicSet64(transId, &id); }
        QV_ATOMIC64 id;
    };

    // One extending hold of the transaction.
    class ExtendedLock : public dNode, public SlabAllocator<ExtendedLock> {
    public:
        explicit ExtendedLock(ExtendingLockObject* lock) : mLock(lock) {}
        // One for each range lock that a transaction takes.
        static void* operator new(size_t size) { return ThreadCachedRecord<ExtendedLock>::Take(size); }
        static void operator delete(void* p, size_t size) { ThreadCachedRecord<ExtendedLock>::Give(p, size); }
        ExtendingLockObject* getLockObj() const { return mLock; }

    private:
        friend class IOTracker;
        ExtendingLockObject* mLock;
    };

    // The transaction's extending holds in the order they were extended.
    class ExtendingLockObjects : public dList<ExtendedLock>, public SlabAllocator<ExtendingLockObjects> {};

    // The last id issued; public for the host LBA tracker and the journal's dump.
    static QV_ATOMIC64 iotGlobalId;

    explicit IOTracker(iotType type);
    // A sub-tracker of the parent's transaction; an injected-error mark moves
    // from the parent to it.
    IOTracker(IOTracker& parent);
    ~IOTracker();
    IOTracker& operator=(const IOTracker&) = delete;

    StatusCode commit();
    // Commits the extended locks, head first.
    void lockRelease();
    StatusCode setFlushFlag();
    bool hasCommitted() const;
    UINT64 getID() const { return qvAtomicGet64(&mIdWrapper->id); }
    int getThreadID() const { return mThreadID; }
    bool isReadahead() const { return (mFlags & kReadahead) != 0; }
    bool isMeta() const { return (mFlags & kMeta) != 0; }
    bool isWrite() const { return (mFlags & kWrite) != 0; }
    void setWrite() { mFlags |= kWrite; }
    // A new transaction id for this tracker, run by the caller; sub-trackers
    // keep the old id.
    void renewID();
    StatusCode getMaxPayloadNeeded(unsigned long& payload);
    StatusCode addClid();
    void AssertNotUserUnlocked(ExtendingLockObject* newLock);
    // Lists an extending hold last, and unlists and frees one: the lock
    // classes keep the transaction's list through these alone.
    void AddExtendedLock(ExtendingLockObject* lock)
    {
        ExtendedLock* record = &mOwnLock;
        if (mOwnLockListed || !OwnsEmbeddedRecords()) {
            record = new ExtendedLock(lock);
        } else {
            mOwnLock.mLock = lock;
            mOwnLockListed = true;
        }
        mLockObjectList->push_back(record);
    }
    void RemoveExtendedLock(ExtendedLock* record)
    {
        mLockObjectList->remove(record);
        if (record == &mOwnLock) {
            mOwnLockListed = false;
        } else {
            delete record;
        }
    }

    // Used by one thread at a time, the one in mThreadID; the lock classes
    // and the metadata journal reach the shared records directly.
    ioTrackerPolice* cop;
    TransactionIDWrapper* mIdWrapper;
    CacheTrackerObject* mClid;
    UINT32 mFlags;
    ExtendingLockObjects* mLockObjectList;
    int mThreadID;
    // Created and deleted by the metadata journal; null once released, and
    // without a journal.
    J2set* set = nullptr;

private:
    static UINT64 NewId();
    // Before the first sub-tracker shares them: the commit record and the
    // lock list into their pools.
    void ShareRecords();
    bool OwnsEmbeddedRecords() const { return cop == &mOwnCop; }

    TransactionIDWrapper mOwnId;
    ioTrackerPolice mOwnCop;
    ExtendingLockObjects mOwnLocks;
    ExtendedLock mOwnLock{nullptr};
    bool mOwnLockListed = false;
};

// The metadata journal as the transactions reach it (BaseHooks): it gives
// each tracker its journal set, and stages and commits the transaction's
// writes.
class IOTrackerJournal {
public:
    virtual void allocateSet(IOTracker& iot) const = 0;
    virtual void deallocateSet(IOTracker& iot) const = 0;
    virtual StatusCode commit(IOTracker& iot) = 0;
    virtual StatusCode flush(IOTracker& iot) = 0;
    // A null clid stands for the tracker's own.
    virtual StatusCode addClid(IOTracker& iot, void* clid) = 0;
    virtual StatusCode getMaxPayloadNeeded(const IOTracker& iot, unsigned long& payload) const = 0;

protected:
    ~IOTrackerJournal() = default;
};

// A tracker whose commit never uses the metadata journal.
class UnitTestIOTracker : public IOTracker {
public:
    using IOTracker::IOTracker;
    StatusCode commit();
};
