#include "platform/vx/cacheLib.h"

#include <atomic>
#include <cerrno>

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

} // namespace vx
