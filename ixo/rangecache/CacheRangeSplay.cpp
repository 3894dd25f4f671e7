// The splay tree of a range-cache set. A top-down splay: the nodes passed
// on the way down are collected in a left tree (below the key) and a right
// tree (above it), which are hung under the node found at the end, so a
// search needs no recursion, no parent links and no allocation.
#include "ixo/rangecache/CacheRangeSplay.h"

#include "ixo/foundation/Assert.h"

namespace {

using CRO = CacheRangeTracker::CacheRangeObject;

// The two trees a top-down splay collects, each with its root and the node
// where the next one is linked.
class SplayHeader {
public:
    // t and everything to its left lie below the key.
    void LinkLeft(CRO* t)
    {
        if (mLeftMax == nullptr) {
            mLeftRoot = t;
        } else {
            mLeftMax->mRight = t;
        }
        mLeftMax = t;
    }
    // t and everything to its right lie above the key.
    void LinkRight(CRO* t)
    {
        if (mRightMin == nullptr) {
            mRightRoot = t;
        } else {
            mRightMin->mLeft = t;
        }
        mRightMin = t;
    }
    CRO* Assemble(CRO* t)
    {
        if (mLeftMax != nullptr) {
            mLeftMax->mRight = t->mLeft;
            t->mLeft = mLeftRoot;
        }
        if (mRightMin != nullptr) {
            mRightMin->mLeft = t->mRight;
            t->mRight = mRightRoot;
        }
        return t;
    }

private:
    CRO* mLeftRoot = nullptr;
    CRO* mLeftMax = nullptr;
    CRO* mRightRoot = nullptr;
    CRO* mRightMin = nullptr;
};

bool stopsAt(const CRO* t, UINT64 start, UINT64 end)
{
    if (t->GetRangeEnd() > start) {
        return true;
    }
    // An empty search finds an empty range at its point.
    return start == end && t->mCoveredLength == 0 && t->mCoveredBase == start;
}

// The search's walk: the node it ends on, the passed nodes linked into
// the header.
CRO* splayWalk(CRO* t, UINT64 start, UINT64 end, SplayHeader& header)
{
    for (;;) {
        while (t->mCoveredBase <= start) {
            if (stopsAt(t, start, end)) {
                return t;
            }
            CRO* r = t->mRight;
            if (r == nullptr) {
                return t;
            }
            if (r->GetRangeEnd() < start) {
                t->mRight = r->mLeft;
                r->mLeft = t;
                t = r;
                if (t->mRight == nullptr) {
                    return t;
                }
            }
            header.LinkLeft(t);
            t = t->mRight;
        }
        CRO* l = t->mLeft;
        if (l == nullptr) {
            return t;
        }
        if (l->mCoveredBase > start) {
            t->mLeft = l->mRight;
            l->mRight = t;
            t = l;
            if (t->mLeft == nullptr) {
                return t;
            }
        }
        header.LinkRight(t);
        t = t->mLeft;
    }
}

CRO* greatest(CRO* t)
{
    while (t != nullptr && t->mRight != nullptr) {
        t = t->mRight;
    }
    return t;
}

CRO* least(CRO* t)
{
    while (t != nullptr && t->mLeft != nullptr) {
        t = t->mLeft;
    }
    return t;
}

unsigned long long u64(UINT64 value) { return static_cast<unsigned long long>(value); }

unsigned long addressOf(const CRO* cro) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cro)); }

void reportMissingRange(const CRO* found, UINT64 start, UINT64 end)
{
    if (CASHTraceErrorFlow.IsTracing()) {
        tracef(CASHTraceErrorFlow, "%s:%u ", __FILE__, static_cast<unsigned>(__LINE__));
        tracef(CASHTraceErrorFlow,
               "couldn't find range to delete [0x%16.16llx-0x%16.16llx) instead found %8.8lx "
               "[0x%16.16llx-0x%16.16llx IOT 0x%16.16llx)\n",
               u64(start), u64(end), addressOf(found), u64(found->mCoveredBase), u64(found->GetRangeEnd()),
               u64(found->mTransID));
    }
    reportUnaryAssertion(__FILE__, __LINE__, "eraseAndSplay", "false");
}

void reportOverlap(const CRO* cro, const CRO* existing)
{
    if (CASHTraceErrorFlow.IsTracing()) {
        tracef(CASHTraceErrorFlow, "%s:%u ", __FILE__, static_cast<unsigned>(__LINE__));
        tracef(CASHTraceErrorFlow,
               "inserting range that already exists [0x%16.16llx-0x%16.16llx IOT 0x%16.16llx) over node %8.8lx "
               "[0x%16.16llx-0x%16.16llx IOT 0x%16.16llx)\n",
               u64(cro->mCoveredBase), u64(cro->GetRangeEnd()), u64(cro->mTransID), addressOf(existing),
               u64(existing->mCoveredBase), u64(existing->GetRangeEnd()), u64(existing->mTransID));
    }
    reportUnaryAssertion(__FILE__, __LINE__, "insertAfterSplay", "false");
}

// The neighbour of the new range that it overlaps, or null; t is the
// splayed root, the new range's successor or predecessor.
const CRO* overlappedNeighbour(const CRO* t, const CRO* cro)
{
    const UINT64 base = cro->mCoveredBase;
    const UINT64 end = cro->GetRangeEnd();
    if (t->mCoveredBase > base) {
        const CRO* below = greatest(t->mLeft);
        if (t->mCoveredBase < end) {
            return t;
        }
        return below != nullptr && below->GetRangeEnd() > base ? below : nullptr;
    }
    if (t->GetRangeEnd() > base) {
        return t;
    }
    const CRO* above = least(t->mRight);
    return above != nullptr && above->mCoveredBase < end ? above : nullptr;
}

} // namespace

CRO* findAndSplay(CRO*& root, UINT64 start, UINT64 end)
{
    if (root == nullptr) {
        return nullptr;
    }
    SplayHeader header;
    CRO* pRootNode = header.Assemble(splayWalk(root, start, end, header));
    root = pRootNode;
    IXO_ASSERT("!pRootNode->mDeleted", !pRootNode->mDeleted);
    return pRootNode;
}

void eraseAndSplay(CRO*& root, UINT64 start, UINT64 end)
{
    if (root == nullptr) {
        return;
    }
    const bool atRoot = root->mCoveredBase == start && root->GetRangeEnd() == end;
    if (!atRoot) {
        findAndSplay(root, start, end);
        // Only the exact range goes: a neighbour that merely shares an edge
        // with it is another CRO.
        if (root->mCoveredBase != start || root->GetRangeEnd() != end) {
            reportMissingRange(root, start, end);
            return;
        }
    }
    CRO* removed = root;
    if (removed->mLeft == nullptr) {
        root = removed->mRight;
        return;
    }
    CRO* left = removed->mLeft;
    // Every node on the left ends at or before start: the top is the
    // greatest of them and has no right child.
    findAndSplay(left, start, end);
    left->mRight = removed->mRight;
    root = left;
}

CRO* insertAfterSplay(CRO*& root, CRO* cro)
{
    if (root == nullptr) {
        cro->mLeft = nullptr;
        cro->mRight = nullptr;
        root = cro;
        return cro;
    }
    CRO* t = findAndSplay(root, cro->mCoveredBase, cro->GetRangeEnd());
    if (const CRO* existing = overlappedNeighbour(t, cro); existing != nullptr) {
        reportOverlap(cro, existing);
        return cro;
    }
    if (t->mCoveredBase > cro->mCoveredBase) {
        cro->mLeft = t->mLeft;
        cro->mRight = t;
        t->mLeft = nullptr;
    } else {
        cro->mRight = t->mRight;
        cro->mLeft = t;
        t->mRight = nullptr;
    }
    root = cro;
    return cro;
}
