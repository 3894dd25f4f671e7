// The transaction handle's construction, teardown and self-check.
#include "ixo/rangecache/CacheTrackerObject.h"

#include <new>

#include "ixo/foundation/Assert.h"

// Set and length arrive as unsigned long and are kept in 32 bits. The list starts empty, and Check
// asserts on an empty list, so Append has to run before it.
CacheTrackerObject::CacheTrackerObject(unsigned long set, UINT64 base, unsigned long length, IOTracker* io)
    : mBase(base), mLen(static_cast<UINT32>(length)), mSet(static_cast<UINT32>(set)), pIOTracker(io)
{
}

CacheTrackerObject::~CacheTrackerObject()
{
    // The state is asserted before anything is torn down: a handle that is deleted, dirty or still
    // counted in mEvictionCount must not get here.
    IXO_ASSERT("!mDeleted", !mDeleted);
    IXO_ASSERT("!mDirty", !mDirty);
    IXO_ASSERT_CMP("mEvictionCount", qvAtomicGet32(&mEvictionCount), ==, "0", 0u);
    // Asserted clean above, so every CRO leaves and the result is true.
    static_cast<void>(ClearCleanCROs(false));
    mDeleted = true;
    // Nobody else reaches a handle that is being destroyed: a plain store.
    __atomic_store_n(&mTrimCount, 0, __ATOMIC_RELAXED);
    DropAll();
}

// A node is made and dropped for every CRO of every lookup: the thread
// reuses its last one.
void CacheTrackerObject::Append(CacheRangeObject& cro)
{
    // The embedded node serves whichever CRO is appended while it is free. For three CROs on a new
    // handle, the first uses mOwnNode and the other two take a record each.
    if (!mOwnNodeListed) {
        mOwnNode.mValue.ptr = &cro;
        mOwnNodeListed = true;
        mRangeList.push_back(&mOwnNode);
        return;
    }
    void* place = ThreadCachedRecord<RangeNode>::Take(sizeof(RangeNode));
    mRangeList.push_back(::new (place) RangeNode(SlabListPtrs<CacheRangeObject>::PtrWrapper{&cro}));
}

void CacheTrackerObject::Drop(RangeNode* node)
{
    mRangeList.remove(node);
    // The embedded node is part of the handle, so it must never reach Give. Clearing the flag lets
    // the next Append use it again.
    if (node == &mOwnNode) {
        mOwnNodeListed = false;
        return;
    }
    // Append built the node with placement new, so its destructor is called by hand before the
    // memory goes back.
    node->~RangeNode();
    ThreadCachedRecord<RangeNode>::Give(node, sizeof(RangeNode));
}

void CacheTrackerObject::DropAll()
{
    while (!mRangeList.empty()) {
        Drop(mRangeList.front());
    }
}

// Example: base 100 and length 50 give the window [100, 150). CROs [90, 120) and [120, 160) pass:
// the first contains 100, they meet at 120, and the last starts before 150 and ends at or after
// it.
void CacheTrackerObject::Check()
{
    const RangeList::iterator itStart = mRangeList.begin();
    const RangeList::iterator itEnd = mRangeList.end();
    IXO_ASSERT("itStart != itEnd", itStart != itEnd);
    IXO_ASSERT("this->mRangeList.size()", mRangeList.size() != 0);
    const UINT64 ctoRangeStart = mBase;
    const UINT64 ctoRangeEnd = mBase + mLen;
    UINT64 totalLength = 0;
    for (RangeList::iterator it = itStart; it != itEnd; ++it) {
        const CacheRangeObject& cro = CroOf(*it);
        IXO_ASSERT("!(**it).mDeleted", !cro.mDeleted);
        const UINT64 croStart = cro.GetRangeBase();
        const UINT64 croEnd = cro.GetRangeEnd();
        RangeList::iterator nextCro = it;
        ++nextCro;
        const bool last = nextCro == itEnd;
        if (!last) {
            IXO_ASSERT_CMP("croEnd", croEnd, ==, "(**nextCro).GetRangeBase()", CroOf(*nextCro).GetRangeBase());
        }
        if (it == itStart) {
            IXO_ASSERT_CMP("croStart", croStart, <=, "ctoRangeStart", ctoRangeStart);
            IXO_ASSERT_CMP("croEnd", croEnd, >, "ctoRangeStart", ctoRangeStart);
        } else {
            IXO_ASSERT_CMP("croStart", croStart, >, "ctoRangeStart", ctoRangeStart);
        }
        if (last) {
            IXO_ASSERT_CMP("croStart", croStart, <, "ctoRangeEnd", ctoRangeEnd);
            IXO_ASSERT_CMP("croEnd", croEnd, >=, "ctoRangeEnd", ctoRangeEnd);
        } else {
            IXO_ASSERT_CMP("croEnd", croEnd, <, "ctoRangeEnd", ctoRangeEnd);
        }
        // The sum may exceed the handle's length, since the first and last CRO can reach past the
        // window's edges.
        totalLength += cro.mCoveredLength;
    }
    IXO_ASSERT_CMP("totalLength", totalLength, >=, "GetLength()", static_cast<UINT64>(GetLength()));
}
