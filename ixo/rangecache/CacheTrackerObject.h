// A transaction's handle on a locked range of a range cache (a CLID): the
// CROs locked for it, in ascending order, and a window onto their data.
#pragma once

#include <ostream>

#include "ixo/memory/DataWindow.h"
#include "ixo/memory/SlabAllocator.h"
#include "ixo/memory/SlabList.h"
#include "ixo/memory/ThreadCachedRecord.h"
#include "ixo/rangecache/CacheRangeTracker.h"

class IOTracker;

class CacheTrackerObject : public SlabAllocator<CacheTrackerObject> {
public:
    using CacheRangeObject = CacheRangeTracker::CacheRangeObject;
    using RangeList = SlabListPtrs<CacheRangeObject>::List;
    using RangeNode = SlabListPtrs<CacheRangeObject>::node_type;

    // What DeleteCTO does with the locks of the CROs still listed.
    enum LockAction { ReleaseLocks = 0, KeepLocks = 1 };

    CacheTrackerObject(unsigned long set, UINT64 base, unsigned long length, IOTracker* io);
    // A handle is made and dropped around every lookup.
    static void* operator new(size_t size) { return ThreadCachedRecord<CacheTrackerObject>::Take(size); }
    static void operator delete(void* p, size_t size) { ThreadCachedRecord<CacheTrackerObject>::Give(p, size); }
    virtual ~CacheTrackerObject();
    CacheTrackerObject(const CacheTrackerObject&) = delete;
    CacheTrackerObject& operator=(const CacheTrackerObject&) = delete;

    // Asserts that mRangeList covers [mBase, mBase + mLen) without gaps.
    void Check();
    UINT32 GetLength() const { return mLen; }
    bool IsTrim() const { return qvAtomicGet32(const_cast<QV_ATOMIC32*>(&mTrimCount)) != 0; }
    // Appends a node for the CRO (no lock is taken).
    void Append(CacheRangeObject& cro);
    // Unlinks and frees a node, and every node.
    void Drop(RangeNode* node);
    void DropAll();
    CacheRangeObject& CroOf(const RangeNode& node) const { return *node.mValue.ptr; }

    // Dirty marking by the metadata journal and release (CacheRangeLookup.cpp).
    void MarkRangeDirty();
    void MarkRangeClean();
    // Releases the clean CROs; true when the CTO is clean and may go.
    bool ClearCleanCROs(bool evict);
    // Deletes the CTO.
    void DeleteCTO(LockAction action);

    // Metadata-journal pins (CacheRangeEviction.cpp). A pinned handle
    // outlives its owner's release, with its ranges listed for the pins:
    // whichever of that release and the last J2AllowEviction comes last
    // deletes it.
    bool AllEvictable();
    void J2PreventEviction();
    void J2AllowEviction();
    bool J2Pinned() const;
    // Whether the journal pins any of the handle's ranges, for this or
    // another handle.
    bool AnyInJ2();
    // The owner lets go of a handle the journal pins or is about to (its
    // ranges were written and not yet committed): its locks go, its ranges
    // stay listed. True when no pin is left and none is to come: the
    // caller deletes it.
    bool ReleaseToJournal();
    // In mEvictionCount beside the pins: the owner has let go.
    static constexpr UINT32 kOwnerReleased = 0x80000000;

    DataWindow mWindow;
    RangeList mRangeList;
    QV_ATOMIC32 mTrimCount = 0;
    UINT64 mBase;
    UINT32 mLen;
    UINT32 mSet;
    IOTracker* pIOTracker;
    QV_ATOMIC32 mEvictionCount = 0;
    bool mDirty = false;
    bool mDeleted = false;

private:
    // The handle's own node, for its first CRO while free: a hit's range
    // mostly lies in one CRO.
    RangeNode mOwnNode{SlabListPtrs<CacheRangeObject>::PtrWrapper{nullptr}};
    bool mOwnNodeListed = false;
};
