/*
 * Gives the kernel its view of the journal partition: it finds the partition, allocates and frees
 * in it, measures its free room and makes writers wait for more. CreateSharedRegionSemaphore must
 * run first, then enableNVRAMAllocator or SetWPartitionStart to record the partition; until it is
 * recorded and formatted, queries answer as if there were no room. List operations take the
 * kernel's mutex and test the format before they follow a pointer. Waiters sleep on a separate
 * binary semaphore without holding the mutex, and forceWakeup tells them whether a give means new
 * room or an order to stop. At the end stands the start-up wipe of J2.
 */
#include "kernel/services/nvramAllocator.h"

#include <cstdio>

#include "abi/sharedMemoryIds.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/journalMemory.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/tickLib.h"

UINT32 nvramAllocatorInfo = 0;
_SharedPartitionInfoStruct* SharedPartitionInfo = nullptr;
void* SharedOtherPartitionPtr = nullptr;
SEM_ID SharedPartitionSemaphore = nullptr;
SEM_ID SharedPartitionSpaceWaitSem = nullptr;
// The first waiter that wakes and sees this flag clears it, so one request ends one wait.
int forceWakeup = 0;
UINT32 numWaitTimes[2] = {};
UINT32 UncachedPartitionPtr = 0;
UINT32 UncachedPartitionLength = 0;
UINT32 ReadbufferPartitionPtr = 0;
UINT32 ReadbufferPartitionLength = 0;

namespace {

// The limit is 7 seconds when one buffer already fits and only the second is missing, and 9
// seconds when not even one fits.
constexpr int kOneBufferWaitSeconds = 7;
constexpr int kNoBufferWaitSeconds = 9;
constexpr int kWaitedForFirst = 0;
constexpr int kWaitedForSecond = 1;

// The kernel's partition lock with the messages of the operation it guards.
class PartitionLock {
public:
    PartitionLock(const char* takeFailure, const char* giveFailure)
        : mGiveFailure(giveFailure), mHeld(vx::semTake(SharedPartitionSemaphore, WAIT_FOREVER) == OK)
    {
        // A failed take does not stop the caller, so each user of the lock has to ask held()
        // before it touches the partition.
        if (!mHeld) {
            printf("%s\n", takeFailure);
        }
    }
    ~PartitionLock()
    {
        if (mHeld && vx::semGive(SharedPartitionSemaphore) != OK) {
            printf("%s\n", mGiveFailure);
        }
    }
    bool held() const { return mHeld; }
    PartitionLock(const PartitionLock&) = delete;
    PartitionLock& operator=(const PartitionLock&) = delete;

private:
    const char* mGiveFailure;
    bool mHeld;
};

// Whether the recorded partition looks formatted: before the process has
// formatted it, the kernel must not follow its pointers.
bool partitionUsable()
{
    const _SharedPartitionInfoStruct* p = SharedPartitionInfo;
    if (p == nullptr) {
        return false;
    }
    auto* dataStart = reinterpret_cast<const UINT8*>(p) + kNvramPartitionHeaderSize;
    // The size is loaded once, so that both tests below judge the same value even if the other
    // side writes it meanwhile.
    UINT32 size = __atomic_load_n(&p->SharedPartitionSize, __ATOMIC_RELAXED);
    // Both derived fields must agree with the size. The size is compared with the header first,
    // because the unsigned subtraction would wrap for a smaller one.
    return reinterpret_cast<const UINT8*>(__atomic_load_n(&p->SharedPartitionDataStart, __ATOMIC_RELAXED)) ==
               dataStart &&
           size > kNvramPartitionHeaderSize &&
           __atomic_load_n(&p->SharedPartitionDataRegionSize, __ATOMIC_RELAXED) == size - kNvramPartitionHeaderSize;
}

bool inRange(const void* address, UINT32 start, UINT32 length)
{
    UINT32 a = UINT32(uintptr_t(address));
    // The offset is compared instead of start + length, which can wrap: with start 0xFFFF0000 and
    // length 0x10000 the sum is 0, yet address 0xFFFF8000 has offset 0x8000 and is rightly inside.
    // The end is exclusive, and a zero length contains nothing.
    return length != 0 && a >= start && a - start < length;
}

void* toOwnMapping(void* address)
{
    // An address outside the other mapping is returned unchanged, so callers may pass either kind.
    // The partition pointer is read here, so it must have been checked before.
    if (SharedOtherPartitionPtr == nullptr ||
        !inRange(address, UINT32(uintptr_t(SharedOtherPartitionPtr)), SharedPartitionInfo->SharedPartitionSize)) {
        return address;
    }
    // The offset is the same in both mappings: with the other one at 0x90000000 and the own one at
    // 0x20000000, 0x90001200 becomes 0x20001200.
    return reinterpret_cast<UINT8*>(SharedPartitionInfo) +
           (static_cast<UINT8*>(address) - static_cast<UINT8*>(SharedOtherPartitionPtr));
}

void* toOtherMapping(void* own)
{
    // Valid only while another mapping is recorded; both callers test that first.
    return static_cast<UINT8*>(SharedOtherPartitionPtr) +
           (static_cast<UINT8*>(own) - reinterpret_cast<UINT8*>(SharedPartitionInfo));
}

// One attempt under the lock; null when nothing fits (or the lock failed).
void* tryAllocate(UINT32 bytes, bool* lockFailed)
{
    PartitionLock lock("!!!!! ERROR AllocateBuffer: Taking shared partition semaphore",
                       "!!!!!! ERROR AllocateBuffer: Posting shared partition semaphore failed");
    *lockFailed = !lock.held();
    // An unformatted partition counts as no room and not as a lock failure, so allocateWaiting
    // goes on trying until it is formatted.
    if (!lock.held() || !partitionUsable()) {
        return nullptr;
    }
    return nvramPartitionAllocate(SharedPartitionInfo, bytes);
}

// Returns the own-side address; null when woken by force or on a lock failure.
void* allocateWaiting(UINT32 bytes)
{
    for (;;) {
        bool lockFailed = false;
        // The mutex is released again when this call returns, so the wait below does not keep
        // FreeBuffer from making room.
        void* own = tryAllocate(bytes, &lockFailed);
        if (own != nullptr || lockFailed) {
            return own;
        }
        if (SharedPartitionInfo != nullptr) {
            // This counts attempts, not requests: one request that fails three times before it
            // succeeds adds 3.
            SharedPartitionInfo->allocFailedCount += 1;
        }
        // A timeout and an ordinary give both lead to another attempt; only a give that finds the
        // flag set ends the wait.
        if (vx::semTake(SharedPartitionSpaceWaitSem, kAllocationRetryTicks) == OK && forceWakeup != 0) {
            forceWakeup = 0;
            return nullptr;
        }
    }
}

// Queries take the kernel's lock and then read the list, bounded.
template <typename Query, typename Result>
Result query(const char* takeFailure, const char* giveFailure, Result neutral, Query q)
{
    PartitionLock lock(takeFailure, giveFailure);
    // The caller cannot tell this neutral value from a real answer: canAllocate says false and
    // TotalBuffers says 0.
    if (!lock.held() || !partitionUsable()) {
        return neutral;
    }
    // The query finishes before the lock's destructor runs, so the whole walk is done under the
    // mutex.
    return q(SharedPartitionInfo);
}

constexpr const char* kQueryTakeFailure = "!!!!! ERROR canAllocate: Taking shared partition semaphore";
constexpr const char* kQueryGiveFailure = "!!!!!! ERROR canAllocate: Posting shared partition semaphore failed";

// The size of one buffer that WriteJournalWaitForSpace looks for, by the active host interface:
// 512 KB for FireWire, 128 KB for eSATA and 64 KB for the rest.
UINT32 activeTransferSize()
{
    switch (globalActiveIf) {
    case INTERFACE_TYPE_FIREWIRE:
        return 0x80000;
    case INTERFACE_TYPE_ESATA:
        return 0x20000;
    default:
        return 0x10000;
    }
}

} // namespace

int CreateSharedRegionSemaphore()
{
    // VxWorks accepts priority inheritance only with the priority queue, so these two options
    // belong together. Deletion safety keeps a task from being deleted while it holds the mutex.
    SharedPartitionSemaphore = vx::semMCreate(vx::SEM_Q_PRIORITY | vx::SEM_DELETE_SAFE | vx::SEM_INVERSION_SAFE);
    if (SharedPartitionSemaphore == nullptr) {
        printf("!!!!!! ERROR opening SHARED PARTITION semaphore\n");
        return 0;
    }
    // Created full, so the very first wait returns at once and its caller merely tests for room
    // once more.
    SharedPartitionSpaceWaitSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    if (SharedPartitionSpaceWaitSem == nullptr) {
        printf("!!!!!! ERROR Creating semaphore for Write Journal Space Wait\n");
        return 0;
    }
    return 1;
}

void enableNVRAMAllocator()
{
    // Without a recorded region the partition pointer keeps its value, null at start-up, and the
    // queries go on giving their neutral answers.
    if (nvramAllocatorInfo == 0) {
        return;
    }
    auto* words = reinterpret_cast<volatile NvramAllocatorRegion*>(uintptr_t(nvramAllocatorInfo));
    // The published addresses are used as they stand, so the partition has to be mapped at the
    // same address in the kernel.
    SharedPartitionInfo = reinterpret_cast<_SharedPartitionInfoStruct*>(uintptr_t(words->partition));
    SharedOtherPartitionPtr = reinterpret_cast<void*>(uintptr_t(words->otherMapping));
    printf("enableNVRAMAllocator: SharedPartition = %p, WPartitionSizeBytes = %d\n",
           static_cast<void*>(SharedPartitionInfo), int(words->size));
}

// If the region cannot be opened, nothing has been changed. Otherwise the partition must already
// be mapped, since its size field is written here.
int SetWPartitionStart(void* partition, UINT32 size, void* otherMapping)
{
    void* virt = nullptr;
    if (vx::sdOpen(sharedRegionIdTable[SM_ID_ALLOC].name, 0, 0, 0, 0, vx::SD_ATTR_RW, &virt) == nullptr) {
        printf("Failed to open shared data region for '/allocator'\n");
        return -1;
    }
    auto* words = static_cast<volatile NvramAllocatorRegion*>(virt);
    words->partition = UINT32(uintptr_t(partition));
    words->size = size;
    words->otherMapping = UINT32(uintptr_t(otherMapping));
    SharedPartitionInfo = static_cast<_SharedPartitionInfoStruct*>(partition);
    SharedOtherPartitionPtr = otherMapping;
    // SetupBuffer passes on only the partition pointer, so the size has to be in the partition
    // before formatting.
    SharedPartitionInfo->SharedPartitionSize = size;
    return 0;
}

// With no other mapping, the allocation calls return the own address untranslated.
int InitializeBuffer(void* partition, UINT32 size) { return SetWPartitionStart(partition, size, nullptr); }

void SetupBuffer()
{
    if (SharedPartitionInfo != nullptr) {
        nvramPartitionSetup(SharedPartitionInfo);
    }
}

void SetUncachedPartitionInfo(UINT32 start, UINT32 length)
{
    UncachedPartitionPtr = start;
    UncachedPartitionLength = length;
    // The printed end is the first address after the range: start 0x1000 and length 0x200 print
    // 0x00001200.
    printf("SetUncachedPartitionInfo start = 0x%08lx, end = 0x%08lx\n", static_cast<unsigned long>(start),
           static_cast<unsigned long>(start + length));
}

void SetReadbufferPartitionInfo(UINT32 start, UINT32 length)
{
    ReadbufferPartitionPtr = start;
    ReadbufferPartitionLength = length;
    printf("SetReadbufferPartitionInfo start = 0x%08lx, end = 0x%08lx\n", static_cast<unsigned long>(start),
           static_cast<unsigned long>(start + length));
}

bool IsPointerInWriteJournal(const void* address)
{
    // Both lengths are 0 until they are set, and a range of length 0 matches no address.
    if (inRange(address, UncachedPartitionPtr, UncachedPartitionLength) ||
        inRange(address, ReadbufferPartitionPtr, ReadbufferPartitionLength)) {
        return true;
    }
    if (SharedPartitionInfo == nullptr) {
        return false;
    }
    UINT32 size = SharedPartitionInfo->SharedPartitionSize;
    // A missing other mapping is passed as length 0 and so matches nothing. The other mapping is
    // tested by address alone, whereas the own one also needs a formatted partition.
    return inRange(address, UINT32(uintptr_t(SharedOtherPartitionPtr)),
                   SharedOtherPartitionPtr != nullptr ? size : 0) ||
           (partitionUsable() && nvramPartitionContains(SharedPartitionInfo, address));
}

void* AllocateBuffer(UINT32 bytes)
{
    void* own = allocateWaiting(bytes);
    // The caller gets the other mapping's address where there is one; FreeBuffer translates it
    // back.
    return own != nullptr && SharedOtherPartitionPtr != nullptr ? toOtherMapping(own) : own;
}

void* AllocateBufferAcrossPartition(UINT32 bytes, void** own)
{
    void* mine = allocateWaiting(bytes);
    // Without another mapping the result is itself the own address, and *own is set to null, as it
    // is when the wait fails.
    bool other = mine != nullptr && SharedOtherPartitionPtr != nullptr;
    if (own != nullptr) {
        *own = other ? mine : nullptr;
    }
    return other ? toOtherMapping(mine) : mine;
}

void FreeBuffer(void* address, UINT32 bytes)
{
    PartitionLock lock("!!!!! ERROR FreeBuffer: Taking shared partition semaphore",
                       "!!!!!! ERROR FreeBuffer: Posting shared partition semaphore failed");
    if (!lock.held() || !partitionUsable()) {
        return;
    }
    // The free list is handled by own-side addresses, so the address must be translated before the
    // free.
    void* own = toOwnMapping(address);
    if (nvramPartitionFree(SharedPartitionInfo, own, bytes)) {
        return;
    }
    const _SharedPartitionInfoStruct* p = SharedPartitionInfo;
    UINT32 start = UINT32(uintptr_t(p->SharedPartitionDataStart));
    auto* h = reinterpret_cast<const _SharedPartitionHeader*>(static_cast<UINT8*>(own) - kNvramBlockSize);
    // The header lies one block before the data, so a wrong address can put it outside the
    // partition. Its fields are read only if it starts inside; otherwise zeros are printed.
    bool readable = nvramPartitionContains(p, h);
    printf("WriteBuffer::FreeBuffer() - Error Freeing buffer\n----\n");
    printf("Ptr: 0x%lX, Bytes: 0x%lX, HeaderPtr: 0x%lX, HeaderBlocks: 0x%lX, HeaderDataSize: 0x%lX, HeaderAllocated: "
           "0x%lX SharedStart 0x%lx SharedEnd 0x%lx\n",
           static_cast<unsigned long>(uintptr_t(address)), static_cast<unsigned long>(bytes),
           static_cast<unsigned long>(uintptr_t(h)), static_cast<unsigned long>(readable ? h->num_blocks_in_list : 0),
           static_cast<unsigned long>(readable ? h->alloc_size : 0),
           static_cast<unsigned long>(readable ? h->allocated : 0), static_cast<unsigned long>(start),
           static_cast<unsigned long>(start + p->SharedPartitionDataRegionSize));
}

bool canAllocate(UINT32 count, UINT32 bytes)
{
    return query(kQueryTakeFailure, kQueryGiveFailure, false,
                 [&](const _SharedPartitionInfoStruct* p) { return nvramPartitionCanAllocate(p, count, bytes); });
}

UINT32 LargestBuffer()
{
    UINT32 largest = 0;
    LargestNBuffers(&largest, 1);
    return largest;
}

void LargestNBuffers(UINT32* sizes, UINT32 n)
{
    // Cleared up front, because query does not call the function below when the lock fails or the
    // partition is unformatted.
    for (UINT32 i = 0; i < n; ++i) {
        sizes[i] = 0;
    }
    query("!!!!! ERROR Largest2Buffers: Taking shared partition semaphore",
          "!!!!!! ERROR Largest2Buffers: Posting shared partition semaphore failed", 0,
          [&](const _SharedPartitionInfoStruct* p) {
              nvramPartitionLargestN(p, sizes, n);
              // The results go out through sizes; this value only satisfies query, which has to
              // return something.
              return 0;
          });
}

UINT32 TotalBuffers()
{
    return query(kQueryTakeFailure, kQueryGiveFailure, UINT32(0),
                 [](const _SharedPartitionInfoStruct* p) { return nvramPartitionFreeSummary(p).totalBytes; });
}

int WriteJournalFreeBufferInfo(UINT32* total, UINT32* count, UINT32* largest)
{
    *total = 0;
    *count = 0;
    *largest = 0;
    PartitionLock lock("!!!!! WriteJournalLargestAndTotalFreeBuffers: ERROR: Taking shared partition semaphore",
                       "!!!!!! WriteJournalLargestAndTotalFreeBuffers: ERROR: Posting shared partition semaphore "
                       "failed");
    // A failed lock still returns 1, with all three outputs at zero; 0 stands for an unformatted
    // partition or an incomplete walk.
    if (!lock.held()) {
        return 1;
    }
    if (!partitionUsable()) {
        return 0;
    }
    NvramFreeSummary s = nvramPartitionFreeSummary(SharedPartitionInfo);
    if (!s.complete) {
        return 0;
    }
    *total = s.totalBytes;
    *count = s.runs;
    *largest = s.largestBytes;
    return 1;
}

// The division drops a partial block, so anything short of 387 whole blocks counts as almost full.
// So does a failed query, whose total is 0.
bool WriteJournalIsAlmostFull() { return TotalBuffers() / kNvramBlockSize < kWriteJournalAlmostFullBlocks; }

int WriteJournalWaitForSpace()
{
    UINT32 size = activeTransferSize();
    // Room for two buffers is the goal; with that there is no wait and nothing is counted.
    if (canAllocate(2, size)) {
        return 1;
    }
    bool oneAvailable = canAllocate(1, size);
    int seconds = oneAvailable ? kOneBufferWaitSeconds : kNoBufferWaitSeconds;
    numWaitTimes[oneAvailable ? kWaitedForSecond : kWaitedForFirst] += 1;
    // The goal depends on the start: with one buffer free the wait is for two, with none it is for
    // the first. On FireWire with a single 512 KB buffer free, that means up to 7 seconds for a
    // second one.
    UINT32 needed = oneAvailable ? 2 : 1;
    _Vx_ticks_t deadline = vx::tickGet() + _Vx_ticks_t(seconds * vx::sysClkRateGet());
    for (;;) {
        // Recomputed on each round, so that gives which bring too little room do not extend the
        // limit. Testing the difference also survives a wrap of a 32-bit counter: deadline 0x10
        // and time 0xFFFFFFF0 leave 32 ticks.
        int remaining = int(deadline - vx::tickGet());
        if (remaining <= 0) {
            return 1;
        }
        if (vx::semTake(SharedPartitionSpaceWaitSem, remaining) == OK && forceWakeup != 0) {
            forceWakeup = 0;
            return 0;
        }
        // Tested after a timeout as well as after a give, so room that appeared without a signal
        // is still noticed.
        if (canAllocate(needed, size)) {
            return 1;
        }
    }
}

void WriteJournalFreeBufferAndSignalSpace(void* address, UINT32 bytes)
{
    // Free first, then signal: a waiter woken earlier could test before the room exists and go
    // back to sleep. The give follows even a refused free, which costs the waiter just one more
    // test.
    FreeBuffer(address, bytes);
    vx::semGive(SharedPartitionSpaceWaitSem);
}

void WriteJournalForceWakeupFromSpaceWait()
{
    // Set before the give, or the woken task would see 0 and go on waiting. If nobody waits, flag
    // and semaphore both stay set, and the next task that has to wait is released at once.
    forceWakeup = 1;
    vx::semGive(SharedPartitionSpaceWaitSem);
}

void WriteJournalClearWaitTimes()
{
    numWaitTimes[0] = 0;
    numWaitTimes[1] = 0;
}

void WriteJournalPrintInfo()
{
    const _SharedPartitionInfoStruct* p = SharedPartitionInfo;
    UINT32 size = p != nullptr ? p->SharedPartitionSize : 0;
    UINT32 dataSize = p != nullptr ? p->SharedPartitionDataRegionSize : 0;
    // The two sizes are cast to pointers only so that %p prints them as addresses are printed.
    printf("Write Journal: J1 is at %p, totalsize = %p, datasize = %p\n", static_cast<const void*>(p),
           reinterpret_cast<void*>(uintptr_t(size)), reinterpret_cast<void*>(uintptr_t(dataSize)));
    UINT32 total = 0;
    UINT32 count = 0;
    UINT32 largest = 0;
    if (WriteJournalFreeBufferInfo(&total, &count, &largest) != 0) {
        printf("Write Journal: Current Number of Free Buffers in J1 = %d:\n", int(count));
        printf("Write Journal: Current Largest Buffer in Bytes including Header space (512 Bytes) available in J1 = "
               "%d\n",
               int(largest));
        printf("Write Journal: Current Sum of all Buffers in Bytes available in J1 = %d\n", int(total));
    } else {
        // This line also appears when no partition is recorded or it is not formatted yet, not
        // just when the walk was cut short.
        printf("Write Journal: ALLOCATOR IN USE BY OTHER CORE\n");
    }
    printf("Write Journal: Number of failed allocations (kernel)= %d\n", p != nullptr ? int(p->allocFailedCount) : 0);
    printf("Write Journal: Number of delayed USB replies 1x = %d\n", int(numWaitTimes[kWaitedForFirst]));
    printf("Write Journal: Number of delayed USB replies 2x = %d\n", int(numWaitTimes[kWaitedForSecond]));
}

int j2Init()
{
    const char* fn = "j2Init";
    UINT32 virt = smGetVirtAddr(SM_ID_J2);
    UINT32 size = smGetSize(SM_ID_J2);
    if (virt == 0) {
        printf("%s: Invalid J2 memory region; virtual address = 0x%08X, size = 0x%08X: Skipping J2 Initialisation\n",
               fn, virt, size);
        return 0;
    }
    const char* because = journalWipeReason();
    // No reason to wipe means that the contents are kept, and the caller is told 0.
    if (because == nullptr) {
        return 0;
    }
    printf("%s: Wiping J2 [virt 0x%08X for 0x%08X] because %s\n", fn, virt, size, because);
    if (!journalMemoryWipe(reinterpret_cast<void*>(uintptr_t(virt)), size)) {
        char message[128];
        snprintf(message, sizeof(message), "%s: J2 Wipe Failed: Disabling battery and rebooting", fn);
        journalWipeFailed(message);
    }
    printf("%s: J2 Wipe succeeded\n", fn);
    // Comes after the wipe; a start-up that keeps the old contents has returned before this point.
    journalValid(kJournalValidJ2);
    return 1;
}
