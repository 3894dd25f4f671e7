/*
 * Implements cache maintenance as memory fences: each call checks the cache type, ignores the
 * address and size, and orders the calling thread's accesses. DMA memory comes from the platform's
 * own mmap.
 */
#include "platform/vx/cacheLib.h"

#include <atomic>
#include <cerrno>
#include <sys/mman.h>

#include "platform/vx/mmanLib.h"

namespace vx {
namespace {

STATUS orderAccesses(CACHE_TYPE cache, std::memory_order order)
{
    if (cache != INSTRUCTION_CACHE && cache != DATA_CACHE) {
        errno = S_cacheLib_INVALID_CACHE;
        return ERROR;
    }
    std::atomic_thread_fence(order);
    return OK;
}

} // namespace

STATUS cacheFlush(CACHE_TYPE cache, void*, size_t) { return orderAccesses(cache, std::memory_order_release); }

STATUS cacheInvalidate(CACHE_TYPE cache, void*, size_t) { return orderAccesses(cache, std::memory_order_acquire); }

STATUS cacheClear(CACHE_TYPE cache, void*, size_t) { return orderAccesses(cache, std::memory_order_seq_cst); }

void* cacheDmaMalloc(size_t bytes)
{
    // A mapping of zero bytes would fail, so an empty request asks for one byte.
    void* memory = vx::mmap(nullptr, bytes > 0 ? bytes : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        errno = ENOMEM;
        return nullptr;
    }
    return memory;
}

} // namespace vx
