// The record of which multi-issue requests exist, against which a
// resource release's address is checked before it is used: a pool entry
// carries a mark set while it is constructed, a request from the heap is
// listed by address.
#include <mutex>
#include <unordered_set>

#include "ixo/transport/MultiHostRequest.h"

namespace {

std::mutex gHeapLock;
std::unordered_set<std::uintptr_t> gHeapRequests;

// The pool entry at `address`, or null when it is none.
MultiHostRequest* poolEntryAt(std::uintptr_t address)
{
    if (!MultiHostRequest::PoolInitialised()) {
        return nullptr;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(MultiHostRequest::PoolEntry(0));
    const std::uintptr_t bytes = MultiHostRequest::PoolEntries() * sizeof(MultiHostRequest);
    if (address < base || address - base >= bytes || (address - base) % sizeof(MultiHostRequest) != 0) {
        return nullptr;
    }
    return MultiHostRequest::PoolEntry((address - base) / sizeof(MultiHostRequest));
}

} // namespace

MultiHostRequest::LiveMark::LiveMark(MultiHostRequest* owner) : mOwner(owner)
{
    const auto address = reinterpret_cast<std::uintptr_t>(mOwner);
    if (poolEntryAt(address) == nullptr) {
        std::lock_guard hold(gHeapLock);
        gHeapRequests.insert(address);
    }
    mMark.store(kLive, std::memory_order_release);
}

MultiHostRequest::LiveMark::~LiveMark()
{
    mMark.store(0, std::memory_order_release);
    const auto address = reinterpret_cast<std::uintptr_t>(mOwner);
    if (poolEntryAt(address) == nullptr) {
        std::lock_guard hold(gHeapLock);
        gHeapRequests.erase(address);
    }
}

MultiHostRequest* MultiHostRequest::findLive(UINT32 address)
{
    if (MultiHostRequest* entry = poolEntryAt(address)) {
        return entry->mLive.live() ? entry : nullptr;
    }
    std::lock_guard hold(gHeapLock);
    return gHeapRequests.count(address) != 0 ? reinterpret_cast<MultiHostRequest*>(std::uintptr_t{address}) : nullptr;
}

void MultiHostRequest::dropReadWindow() { readWindow = DataWindow{}; }
