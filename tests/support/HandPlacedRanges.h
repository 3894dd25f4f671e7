// A range cache over a private pool whose cached ranges a test places by
// hand, as the cache's own lookups and splits leave them: each CRO linked
// into its set's list (ascending) and tree, with its own store or one it
// shares with its neighbour, and listed on the pool's LRU. The tests of the
// LRU and of eviction drive the pool's walks over them directly.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/CacheRangeTracker.h"
#include "ixo/rangecache/MemoryPool.h"

namespace handplaced {

using CRO = CacheRangeTracker::CacheRangeObject;

// One element per block: a range of n elements holds n blocks.
constexpr UINT32 kBlockSize = 512;

class HandPlacedRanges {
public:
    explicit HandPlacedRanges(UINT32 blocks) : mTracker("lLruTestLock", blocks, kBlockSize) {}

    CacheRangeTracker& tracker() { return mTracker; }
    MemoryPool& pool() { return *mTracker.GetMemoryPool(); }
    MemoryPool::LRU& lru() { return pool().mLRU; }

    CacheRangeTracker::SetMapEntry& entry(UINT32 key)
    {
        auto it = mTracker.mSetMap.find(key);
        if (it == mTracker.mSetMap.end()) {
            it = mTracker.mSetMap.emplace(key, CacheRangeTracker::CRTSet(&mTracker, "lruTestSet", 0)).first;
        }
        return *it;
    }
    CacheRangeTracker::CRTSet& set(UINT32 key) { return entry(key).second; }

    // [base, base + elements) of the set with a store of its own, after
    // every range placed in the set so far.
    CRO& cache(UINT32 key, UINT64 base, UINT32 elements, bool preferRetain = true)
    {
        DataStore* store = pool().GetBlocks(elements, false, 0, 0, 0);
        EXPECT_NE(store, nullptr) << "the test pool is too small";
        CRO* cro = new CRO(entry(key), &pool(), base, elements, store);
        store->DecRef();
        link(*cro, set(key).mCroList.end());
        lru().AddToLRU(*cro, preferRetain);
        return *cro;
    }

    // One-element ranges from element 0 of the set: `preferEvict` on the
    // prefer-evict list, then `preferRetain` on the prefer-retain list.
    void cacheSingles(UINT32 key, UINT32 preferEvict, UINT32 preferRetain)
    {
        UINT64 base = 0;
        for (UINT32 i = 0; i < preferEvict; ++i) {
            cache(key, base++, 1, false);
        }
        for (UINT32 i = 0; i < preferRetain; ++i) {
            cache(key, base++, 1, true);
        }
    }

    // Splits the range at `at` as a narrowing split does: the new upper part
    // shares the store and its stored range, on the same list.
    CRO& split(CRO& cro, UINT64 at)
    {
        CRO* upper = new CRO(cro);
        upper->mCoveredBase = at;
        upper->mCoveredLength = static_cast<UINT32>(cro.GetRangeEnd() - at);
        cro.mCoveredLength = static_cast<UINT32>(at - cro.mCoveredBase);
        CacheRangeTracker::CroIterator next = cro.mLRUNode.itMyself;
        ++next;
        link(*upper, next);
        lru().AddToLRU(*upper, cro.lruChain);
        return *upper;
    }

    // The set's CROs as its list holds them, and as its tree holds them.
    std::vector<CRO*> listed(UINT32 key)
    {
        std::vector<CRO*> out;
        for (CRO& cro : set(key).mCroList) {
            out.push_back(&cro);
        }
        return out;
    }
    std::vector<CRO*> inTree(UINT32 key)
    {
        std::vector<CRO*> out;
        inOrder(set(key).mSplayRoot, out);
        return out;
    }

    // The objects of an LRU list, least recently used first.
    static std::vector<CRO*> onList(const MemoryPool::LRU::CroList& list)
    {
        std::vector<CRO*> out;
        for (dNode& node : list) {
            out.push_back(static_cast<CRO::DL_CRO_NODE&>(node).itMyself.get());
        }
        return out;
    }

private:
    void link(CRO& cro, CacheRangeTracker::CroIterator before)
    {
        CacheRangeTracker::CRTSet& set = *cro.pCrtSet;
        cro.mLRUNode.itMyself = set.mCroList.insert(before, &cro);
        insertAfterSplay(set.mSplayRoot, &cro);
    }

    static void inOrder(CRO* node, std::vector<CRO*>& out)
    {
        if (node == nullptr) {
            return;
        }
        inOrder(node->mLeft, out);
        out.push_back(node);
        inOrder(node->mRight, out);
    }

    CacheRangeTracker mTracker;
};

} // namespace handplaced
