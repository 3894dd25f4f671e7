/*
 * Maps a small operating-system interface onto the VxWorks-style calls of the platform layer, with
 * memory coming from the host's aligned allocator. Semaphores, tasks and interrupt masks are
 * passed straight through. Several wrappers reduce failures to a printed line or a zero result, so
 * callers learn less than the underlying call reports. The one piece of state kept here is the
 * driver handle, opened on demand.
 */
#include "kernel/base/osShims.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "platform/vx/intLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/physMem.h"
#include "platform/vx/taskLib.h"

#ifdef ZELKO_SANITIZE
#include <sanitizer/lsan_interface.h>
#endif

int ixoGlobalHandle = -1;

namespace {

void createBinary(SEM_ID* slot, int options, vx::SEM_B_STATE state) { *slot = vx::semBCreate(options, state); }

// Interruptible means a signal can end a wait on the semaphore before it is posted, so a return
// from the wait does not prove a post.
constexpr int kInterruptible = vx::SEM_Q_PRIORITY | vx::SEM_INTERRUPTIBLE;

} // namespace

void osISemPtrInit(SEM_ID* slot) { createBinary(slot, kInterruptible, vx::SEM_EMPTY); }
void osISemPtrInitFull(SEM_ID* slot) { createBinary(slot, kInterruptible, vx::SEM_FULL); }
void osSemPtrInit(SEM_ID* slot) { createBinary(slot, vx::SEM_Q_PRIORITY, vx::SEM_EMPTY); }
void osSemPtrInitFull(SEM_ID* slot) { createBinary(slot, vx::SEM_Q_PRIORITY, vx::SEM_FULL); }
void osSemWaitForever(SEM_ID sem) { (void)vx::semTake(sem, WAIT_FOREVER); }     // the shims report nothing
void osSemWaitForTime(SEM_ID sem, int ticks) { (void)vx::semTake(sem, ticks); } // the shims report nothing
void osSemPost(SEM_ID sem) { vx::semGive(sem); }
void osSemDelete(SEM_ID sem) { vx::semDelete(sem); }

// The block is released with free. A request for alignment 0 starts at 4 and is then raised to
// pointer size, 8 on a 64-bit host. An alignment above that which is not a power of two makes the
// allocation fail and gives null.
void* mallocAligned(size_t bytes, size_t alignment)
{
    void* memory = nullptr;
    size_t align = alignment == 0 ? 4 : alignment;
    // The host's allocator wants at least pointer alignment, as a power of two.
    align = align < sizeof(void*) ? sizeof(void*) : align;
    // Asking for at least one byte gives a zero-length request a real block, so null means
    // failure.
    return posix_memalign(&memory, align, bytes == 0 ? 1 : bytes) == 0 ? memory : nullptr;
}

void* mallocAlignedZ(size_t bytes, size_t alignment)
{
    void* memory = mallocAligned(bytes, alignment);
    if (memory != nullptr) {
        memset(memory, 0, bytes);
    }
    return memory;
}

// Frees nothing: in sanitizer builds it tells the leak checker that this block is meant to stay
// allocated.
void mallocAlignedAbandon(void* block)
{
#ifdef ZELKO_SANITIZE
    __lsan_ignore_object(block);
#else
    (void)block;
#endif
}

void* mallocAlignedER(size_t bytes, size_t alignment, const char* caller, const char* purpose)
{
    void* memory = mallocAligned(bytes, alignment);
    // The message does not replace the caller's check, since null is still returned.
    if (memory == nullptr) {
        printf("%s: Allocate failed: %s\n", caller, purpose);
    }
    return memory;
}

void* mallocAlignedERZ(size_t bytes, size_t alignment, const char* caller, const char* purpose)
{
    void* memory = mallocAlignedZ(bytes, alignment);
    if (memory == nullptr) {
        printf("%s: Allocate failed: %s\n", caller, purpose);
    }
    return memory;
}

// Blocks the calling task instead of spinning, so it cannot be used from an interrupt handler. A
// failed take is printed and the function still returns.
void privateSpinLockAcquire(SEM_ID lock, const char* caller)
{
    if (vx::semTake(lock, WAIT_FOREVER) != OK) {
        printf("%s: Unable to take spin semaphore in function %s\n", __func__, caller);
    }
}

void privateSpinLockRelease(SEM_ID lock, const char* caller)
{
    if (vx::semGive(lock) != OK) {
        printf("%s: Lock Sem Give Failed in function %s\n", __func__, caller);
    }
}

UINT32 osPhys32ToVirt32(UINT32 physAddr)
{
    // Asks for the mapping of a single byte, so the result vouches for this address and not for a
    // range after it.
    void* virt = vx::physToVirt(physAddr, 1);
    if (virt == nullptr) {
        printf("%s: Error 0x%08X\n%s\n", __func__, unsigned(vx::S_vmLib_NOT_MAPPED), "address not mapped");
        return 0;
    }
    // The result keeps the low 32 bits, so the mapping must lie below 4 GiB.
    return UINT32(uintptr_t(virt));
}

UINT32 osVirt32ToPhys32(UINT32 virtAddr)
{
    PHYS_ADDR phys = 0;
    if (vx::vmTranslate(nullptr, virtAddr, &phys) != OK) {
        // Saved first, because printf may change errno.
        int error = errno;
        printf("%s: Error 0x%08X while converting virtual address 0x%08X\n%s\n", __func__, unsigned(error),
               unsigned(virtAddr), "address not mapped");
        return 0;
    }
    return UINT32(phys);
}

// The returned value is the previous state and must be handed to restoreInterrupts, so that nested
// uses unwind correctly.
int maskInterrupts() { return vx::intLock(); }

void restoreInterrupts(int mask) { vx::intUnlock(mask); }

OS_THREAD_ID osThreadCreate(OS_THREAD_ID* id, const char* name, OS_THREAD_ENTRY entry, _Vx_usr_arg_t argument,
                            int priority)
{
    // The new task may run before its id is stored below, so the entry should get its own id from
    // osThreadMyId and not from the caller's variable.
    OS_THREAD_ID tid = vx::taskSpawn(name, priority, 0, kOsThreadStackSize, entry, argument);
    if (id != nullptr) {
        *id = tid;
    }
    return tid;
}

OS_STATUS osThreadDelete(OS_THREAD_ID id) { return vx::taskDelete(id) == OK ? OS_STATUS_OK : OS_STATUS_FAIL; }

// Id 0 means the calling task, so a successful call does not return.
OS_STATUS osThreadSuicide() { return osThreadDelete(0); }

OS_THREAD_ID osThreadMyId() { return vx::taskIdSelf(); }

void osThreadExit(int) { vx::taskDelete(0); }

int osEnterCriticalSection() { return 1; }

int osExitCriticalSection() { return 1; }

int sendStructToIxoDriverCall(int command, void* argument)
{
    // Opened on the first call and kept for later ones. A failed open leaves the handle negative,
    // so the next call tries again, and this one returns 0 without reaching the driver.
    if (ixoGlobalHandle < 0) {
        ixoGlobalHandle = vx::open("/IXO_REGISTER", O_RDWR, 0);
    }
    if (ixoGlobalHandle < 0) {
        return 0;
    }
    return vx::ioctl(ixoGlobalHandle, command, argument);
}
