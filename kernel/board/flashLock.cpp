#include "kernel/board/flashLock.h"

#include <cstdio>

#include "kernel/board/sysDelay.h"
#include "platform/board/hwSemaphore.h"
#include "platform/board/regBus.h"
#include "platform/vx/taskLib.h"

int gEnableIntercoreLocking = 1;
std::atomic<int> lock_count{0};

namespace {

constexpr unsigned long kLockAttempts = 100001;
constexpr unsigned long kReportEvery = 1000;
constexpr int kWaitOddMicroseconds = 900;
constexpr int kWaitEvenMicroseconds = 1100;
constexpr UINT32 kOwnerMask = 0x7;

UINT32 owner() { return vx::read32(vx::kHwSemaphoreAddress) & kOwnerMask; }

} // namespace

int oxa_lock_intercore_flash_semaphore() { return owner() == vx::vxCpuIndexGet() ? 0 : 1; }

int oxa_unlock_intercore_flash_semaphore()
{
    if (owner() != vx::vxCpuIndexGet()) {
        return 1;
    }
    vx::write32(vx::kHwSemaphoreAddress, vx::kHwSemaphoreFree);
    return 0;
}

int oxa_lock_flash_till_timeout()
{
    if (gEnableIntercoreLocking == 0) {
        return 0;
    }
    for (unsigned long attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (oxa_lock_intercore_flash_semaphore() == 0) {
            ++lock_count;
            return 0;
        }
        if (attempt != 0 && attempt % kReportEvery == 0) {
            printf("oxa_lock_flash_till_timeout: Unable to get flash lock after %lu iterations\n", attempt);
        }
        sysUsDelay(attempt % 2 == 0 ? kWaitEvenMicroseconds : kWaitOddMicroseconds);
    }
    printf("oxa_lock_flash_till_timeout: Unable to get flash lock before timeout expired\n");
    return -1;
}

int oxa_unlock_flash()
{
    if (gEnableIntercoreLocking == 0) {
        return 0;
    }
    if (lock_count == 0) {
        printf("oxa_unlock_flash called without any locks being held\n");
        return 0;
    }
    if (--lock_count == 0 && oxa_unlock_intercore_flash_semaphore() != 0) {
        printf("oxa_unlock_flash: We tried to unlock flash when lock was held by the other core\n");
    }
    return 0;
}
