#include "platform/board/hwSemaphore.h"

#include <atomic>

#include "platform/board/boardModels.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

std::atomic<UINT32>& owner()
{
    static std::atomic<UINT32>* o = new std::atomic<UINT32>(kHwSemaphoreFree);
    return *o;
}

UINT32 readSemaphore(void*, UINT32, unsigned)
{
    UINT32 expected = kHwSemaphoreFree;
    UINT32 self = vxCpuIndexGet();
    return owner().compare_exchange_strong(expected, self) ? self : expected;
}

void writeSemaphore(void*, UINT32, UINT32 value, unsigned)
{
    if ((value & 0xFF) == kHwSemaphoreFree) {
        owner().store(kHwSemaphoreFree);
    }
}

} // namespace

namespace detail {
void hwSemaphoreAttach()
{
    regBusAttachBuiltin({"hardware semaphore", kHwSemaphoreAddress, 4, nullptr, readSemaphore, writeSemaphore});
}
} // namespace detail

} // namespace vx
