#include "kernel/board/flashLock.h"

#include <cstdio>

#include "kernel/board/sysDelay.h"
#include "platform/board/hwSemaphore.h"
#include "platform/board/regBus.h"
#include "platform/vx/semLib.h"
#include "platform/vx/taskLib.h"

int gEnableIntercoreLocking = 1;
std::atomic<int> lock_count{0};

namespace {

constexpr unsigned long kLockAttempts = 100001;
constexpr unsigned long kReportEvery = 1000;
constexpr int kWaitOddMicroseconds = 900;
constexpr int kWaitEvenMicroseconds = 1100;
constexpr UINT32 kOwnerMask = 0x7;

// The hardware semaphore knows cores, but a task may move between this
// kernel's cores while it holds the lock: the holder is a task (this
// mutex, recursive for its owner), and the semaphore is freed on behalf
// of the core that took it.
SEM_ID holder()
{
    static SEM_ID mutex = vx::semMCreate(vx::SEM_Q_PRIORITY);
    return mutex;
}
UINT32 gTakenOnCpu = 0;
OXAFlashLockRoutine gFlashLock = nullptr;
OXAFlashUnlockRoutine gFlashUnlock = nullptr;

UINT32 owner() { return vx::read32(vx::kHwSemaphoreAddress) & kOwnerMask; }

// 0 when freed; non-zero when `cpu` does not own it (it is left alone).
int release(UINT32 cpu)
{
    if (owner() != cpu) {
        return 1;
    }
    vx::write32(vx::kHwSemaphoreAddress, vx::kHwSemaphoreFree);
    return 0;
}

// The semaphore answers for the core that reads it: a task that moved
// between asking for its core and the read would take it for another core
// and never see it as its own. The task keeps to its core for the attempt.
bool takenOnThisCore()
{
    const TASK_ID self = vx::taskIdSelf();
    cpuset_t mask = 0;
    const bool pinned = vx::taskCpuAffinityGet(self, &mask) == OK &&
                        vx::taskCpuAffinitySet(self, cpuset_t{1} << vx::vxCpuIndexGet()) == OK;
    const UINT32 cpu = vx::vxCpuIndexGet();
    const bool taken = owner() == cpu;
    if (taken) {
        gTakenOnCpu = cpu;
    }
    if (pinned) {
        (void)vx::taskCpuAffinitySet(self, mask); // the mask it had a moment ago
    }
    return taken;
}

int takeSemaphore()
{
    for (unsigned long attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (takenOnThisCore()) {
            return 0;
        }
        if (attempt != 0 && attempt % kReportEvery == 0) {
            printf("oxa_lock_flash_till_timeout: Unable to get flash lock after %lu iterations\n", attempt);
        }
        sysUsDelay(attempt % 2 == 0 ? kWaitEvenMicroseconds : kWaitOddMicroseconds);
    }
    return -1;
}

} // namespace

int oxa_lock_intercore_flash_semaphore() { return owner() == vx::vxCpuIndexGet() ? 0 : 1; }

int oxa_unlock_intercore_flash_semaphore() { return release(vx::vxCpuIndexGet()); }

int oxa_lock_flash_till_timeout()
{
    if (gEnableIntercoreLocking == 0) {
        return 0;
    }
    if (vx::semTake(holder(), WAIT_FOREVER) != OK) {
        return -1;
    }
    if (lock_count == 0 && takeSemaphore() != 0) {
        vx::semGive(holder());
        printf("oxa_lock_flash_till_timeout: Unable to get flash lock before timeout expired\n");
        return -1;
    }
    ++lock_count;
    return 0;
}

int oxa_unlock_flash()
{
    if (gEnableIntercoreLocking == 0) {
        return 0;
    }
    // Only the holder gets the mutex at once; anyone else holds no lock.
    bool held = vx::semTake(holder(), NO_WAIT) == OK;
    if (!held || lock_count == 0) {
        printf("oxa_unlock_flash called without any locks being held\n");
        if (held) {
            vx::semGive(holder());
        }
        return 0;
    }
    if (--lock_count == 0 && release(gTakenOnCpu) != 0) {
        printf("oxa_unlock_flash: We tried to unlock flash when lock was held by the other core\n");
    }
    vx::semGive(holder()); // this call's take
    vx::semGive(holder()); // the lock's
    return 0;
}

void registerFlashLockRoutines(OXAFlashLockRoutine lock, OXAFlashUnlockRoutine unlock)
{
    gFlashLock = lock;
    gFlashUnlock = unlock;
}

void getFlashLockRoutines(OXAFlashLockRoutine* lock, OXAFlashUnlockRoutine* unlock)
{
    *lock = gFlashLock;
    *unlock = gFlashUnlock;
}

bool flashLock() { return gFlashLock == nullptr || gFlashLock() == 0; }

void flashUnlock()
{
    if (gFlashUnlock != nullptr) {
        gFlashUnlock();
    }
}
