// A range cache over an in-memory disk, for the range cache's tests: fills
// read the disk, write-backs write it. Sectors never written read as a
// pattern of their set and element; one set can be made to fail its reads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "ixo/foundation/IOTracker.h"
#include "ixo/memory/DataWindow.h"
#include "ixo/memory/ObjectPool.h"
#include "ixo/memory/SlabAllocator.h"
#include "ixo/rangecache/CacheRangeSplay.h"
#include "ixo/rangecache/CacheTrackerObject.h"
#include "ixo/rangecache/MemoryPool.h"

namespace rangecachetest {

using CRO = CacheRangeTracker::CacheRangeObject;

constexpr unsigned long kElement = 512;

inline std::vector<UINT8> readStore(DataStore& store, unsigned long offset, unsigned long length)
{
    std::vector<UINT8> bytes(length);
    DataWindow window(store, offset, length);
    DataBuffer buffer{static_cast<UINT32>(length), bytes.data()};
    static_cast<void>(window.Read(buffer));
    return bytes;
}

inline void writeStore(DataStore& store, unsigned long offset, std::vector<UINT8>& bytes)
{
    DataWindow window(store, offset, static_cast<unsigned long>(bytes.size()));
    DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
    static_cast<void>(window.Write(buffer));
}

// The bytes a CRO answers for.
inline std::vector<UINT8> croBytes(CRO& cro)
{
    return readStore(*cro.pStore, static_cast<unsigned long>(cro.StoreOffsetOf(cro.mCoveredBase, kElement)),
                     cro.mCoveredLength * kElement);
}

// The set's CROs as [base, end) pairs, in list order.
inline std::vector<std::pair<UINT64, UINT64>> cachedRanges(CacheRangeTracker& tracker, unsigned long set)
{
    CacheRangeTracker::SetMapEntry& entry = tracker.findAndLockSet(set);
    std::vector<std::pair<UINT64, UINT64>> ranges;
    for (CRO& cro : entry.second.mCroList) {
        ranges.emplace_back(cro.GetRangeBase(), cro.GetRangeEnd());
    }
    tracker.ReleaseSet(entry);
    return ranges;
}

class MemoryDiskTracker : public CacheRangeTracker {
public:
    explicit MemoryDiskTracker(unsigned long blocks = 64) : CacheRangeTracker("lMemDiskLock", blocks, 4096) {}

    static UINT8 Pattern(unsigned long set, UINT64 element, unsigned long offset)
    {
        return static_cast<UINT8>(set * 31 + element * 7 + offset);
    }

    StatusCode ReadRangeNotPresent(unsigned long set, CacheRangeObject& cro, IOTracker&, bool) override
    {
        if (static_cast<long>(set) == mFailingSet.load()) {
            return StatusCode::ReadError;
        }
        AllocateStore(cro);
        std::vector<UINT8> bytes = ReadDisk(set, cro.mCoveredBase, cro.mCoveredLength);
        writeStore(*cro.pStore, 0, bytes);
        mMemPool->mLRU.AddToLRU(cro, mPreferRetain.load());
        ++mReads;
        return StatusCode::Success;
    }

    StatusCode WriteBackRange(unsigned long set, UINT64 base, unsigned long length, CacheTrackerObject& cto,
                              IOTracker&) override
    {
        std::vector<UINT8> bytes(length * kElement);
        DataBuffer buffer{static_cast<UINT32>(bytes.size()), bytes.data()};
        static_cast<void>(cto.mWindow.Read(buffer));
        WriteDisk(set, base, bytes);
        return StatusCode::Success;
    }

    std::vector<UINT8> ReadDisk(unsigned long set, UINT64 base, UINT64 count)
    {
        std::lock_guard<std::mutex> hold(mDiskLock);
        std::vector<UINT8> bytes(count * kElement);
        for (UINT64 e = 0; e < count; ++e) {
            auto written = mSectors.find({set, base + e});
            for (unsigned long b = 0; b < kElement; ++b) {
                bytes[e * kElement + b] = written == mSectors.end() ? Pattern(set, base + e, b) : written->second[b];
            }
        }
        return bytes;
    }

    void WriteDisk(unsigned long set, UINT64 base, const std::vector<UINT8>& bytes)
    {
        std::lock_guard<std::mutex> hold(mDiskLock);
        for (UINT64 e = 0; e < bytes.size() / kElement; ++e) {
            mSectors[{set, base + e}].assign(bytes.begin() + e * kElement, bytes.begin() + (e + 1) * kElement);
        }
    }

    // A store of `count` elements from the tracker's pool, every byte `fill`;
    // the caller holds its one reference.
    DataStore* MakeStore(UINT32 count, UINT8 fill)
    {
        DataStore* store = mMemPool->GetBlocks(static_cast<UINT32>(BlocksFor(count)), true, 10, 3600, 1);
        std::vector<UINT8> bytes(count * kElement, fill);
        writeStore(*store, 0, bytes);
        return store;
    }

    std::vector<std::pair<UINT64, UINT64>> Ranges(unsigned long set) { return cachedRanges(*this, set); }

    // Caches [base, base + count) of the set and lets go of it.
    void Cache(unsigned long set, UINT64 base, UINT32 count)
    {
        IOTracker io(IOTracker::READ);
        CacheTrackerObject* cto = nullptr;
        ASSERT_EQ(LockAndLookupRange(set, base, count, cto, io, 0, true, false, false, 0).value, StatusCode::Success);
        UnlockRange(cto, false);
    }

    // Whether some handle holds a lock over part of [base, base + count).
    bool Locked(unsigned long set, UINT64 base, UINT32 count)
    {
        return TestLockRange(set, base, count).value == StatusCode::CACHE_LockInUse;
    }

    // The set's CRO that begins at `base`, or null.
    CRO* CroAt(unsigned long set, UINT64 base)
    {
        SetMapEntry& entry = findAndLockSet(set);
        CRO* found = nullptr;
        for (CRO& cro : entry.second.mCroList) {
            if (cro.GetRangeBase() == base) {
                found = &cro;
            }
        }
        ReleaseSet(entry);
        return found;
    }

    std::atomic<long> mFailingSet{-1};
    // Fills join the prefer-retain list instead of the prefer-evict list.
    std::atomic<bool> mPreferRetain{false};
    std::atomic<UINT32> mReads{0};

private:
    std::mutex mDiskLock;
    std::map<std::pair<unsigned long, UINT64>, std::vector<UINT8>> mSectors;
};

// The in-order walk of a set's splay tree, node by node.
inline void inOrderNodes(CRO* node, std::vector<CRO*>& out)
{
    // An explicit stack: deep trees are what a splay tree may have.
    std::vector<CRO*> stack;
    while (node != nullptr || !stack.empty()) {
        while (node != nullptr) {
            stack.push_back(node);
            node = node->mLeft;
        }
        node = stack.back();
        stack.pop_back();
        out.push_back(node);
        node = node->mRight;
    }
}

// The in-order walk of a set's splay tree, as [base, end) pairs.
inline void inOrder(CRO* node, std::vector<std::pair<UINT64, UINT64>>& out)
{
    std::vector<CRO*> nodes;
    inOrderNodes(node, nodes);
    for (CRO* cro : nodes) {
        out.emplace_back(cro->GetRangeBase(), cro->GetRangeEnd());
    }
}

template <class T>
UINT32 slabAllocated()
{
    UINT32 total = 0;
    for (unsigned c = 0; c < kNumCores; ++c) {
        total += qvAtomicGet32(&SlabAllocator<T>::Core(c).mAllocated);
    }
    return total;
}

// What a test that ends with an empty cache expects back at their
// starting counts.
struct PoolCounts {
    static PoolCounts Now(CacheRangeTracker& tracker)
    {
        return {ObjectPool<CRO>::Allocated(), slabAllocated<CacheTrackerObject>(),
                slabAllocated<CacheTrackerObject::RangeNode>(), ObjectPool<DataStore>::Allocated(),
                tracker.GetMemoryPool()->GetAvailableEntries()};
    }
    bool operator==(const PoolCounts&) const = default;

    UINT32 cros;
    UINT32 ctos;
    UINT32 listNodes;
    UINT32 stores;
    UINT32 freeBlocks;
};

inline std::ostream& operator<<(std::ostream& os, const PoolCounts& c)
{
    return os << "CROs " << c.cros << " CTOs " << c.ctos << " nodes " << c.listNodes << " stores " << c.stores
              << " free blocks " << c.freeBlocks;
}

} // namespace rangecachetest
