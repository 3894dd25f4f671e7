#include "kernel/services/j1BufferPools.h"

#include <cstdio>
#include <cstring>

#include "kernel/services/fatalErrorPolicy.h"
#include "kernel/services/hostTransports.h"
#include "kernel/services/journalMemory.h"
#include "kernel/services/kernelRtpInterface.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

_J1SharedPartitionInfoStruct* j1 = nullptr;
int gAbortAllocation = 0;
int gSkipRescan = 0;

namespace {

constexpr UINT32 kWipeWord = 0x55555555;
constexpr UINT64 kFlushRequestInterval = UINT64(vx::kTimeBaseFrequency) / 2; // 500 ms
constexpr UINT32 kJ1MessageNumBlks = 10;
constexpr int kRetriesWorthReporting = 2;

_interfaceErrorDelayCondition& j1Delay()
{
    static auto* d = new _interfaceErrorDelayCondition{};
    return *d;
}

bool atomicReleased(const _WriteBufferDescriptor* d)
{
    return __atomic_load_n(&d->releasedToAllocator, __ATOMIC_ACQUIRE) == 1;
}

void atomicSetReleased(_WriteBufferDescriptor* d, UINT32 value)
{
    __atomic_store_n(&d->releasedToAllocator, value, __ATOMIC_RELEASE);
}

_WriteBufferPoolInfo* poolFor(UINT32 bytes)
{
    return bytes <= kJ1TransMaxBytes ? &j1->TransPoolInfo : &j1->BulkPoolInfo;
}

const char* poolName(const _WriteBufferPoolInfo* pool)
{
    return pool->Type == WriteBufferType::Trans ? "Trans" : "Bulk";
}

_WriteBufferDescriptor* descriptorsOf(const _WriteBufferPoolInfo* pool, UINT8* dataStart)
{
    return reinterpret_cast<_WriteBufferDescriptor*>(dataStart + pool->DescStartOffset);
}

_WriteBufferDescriptor* descriptorsOf(const _WriteBufferPoolInfo* pool)
{
    return descriptorsOf(pool, j1->LxSharedPartitionDataStart);
}

// Holds a pool's lock for its scope, or until released.
class PoolLock {
public:
    explicit PoolLock(PoolAllocatorPrivateInfo* priv) : mSem(priv->PoolSem)
    {
        (void)vx::semTake(mSem, WAIT_FOREVER); // fails only for a deleted pool
    }
    ~PoolLock() { release(); }
    void release()
    {
        if (mSem != nullptr) {
            vx::semGive(mSem);
            mSem = nullptr;
        }
    }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;

private:
    SEM_ID mSem;
};

_WriteBufferDescriptor* unlinkHead(BufferDescListLocked& list)
{
    _WriteBufferDescriptor* head = list.ListHead;
    list.ListHead = head->next;
    if (list.ListHead != nullptr) {
        list.ListHead->prev = nullptr;
    }
    head->next = nullptr;
    list.NumElements -= 1;
    return head;
}

void pushFront(BufferDescListLocked& list, _WriteBufferDescriptor* d)
{
    d->next = list.ListHead;
    d->prev = nullptr;
    if (list.ListHead != nullptr) {
        list.ListHead->prev = d;
    }
    list.ListHead = d;
    list.NumElements += 1;
}

// Appends to a list being rebuilt in index order.
struct ListBuilder {
    BufferDescListLocked& list;
    _WriteBufferDescriptor* tail = nullptr;

    void append(_WriteBufferDescriptor* d)
    {
        d->next = nullptr;
        d->prev = tail;
        if (tail != nullptr) {
            tail->next = d;
        } else {
            list.ListHead = d;
        }
        tail = d;
        list.NumElements += 1;
    }
};

// Takes n buffers (1 or 2) from the free lists; the caller holds the pool lock.
_WriteBufferDescriptor* takeFromLists(PoolAllocatorPrivateInfo* priv, UINT32 n)
{
    if (n == 2) {
        return priv->FreeListDouble.ListHead != nullptr ? unlinkHead(priv->FreeListDouble) : nullptr;
    }
    if (priv->FreeListSingle.ListHead != nullptr) {
        return unlinkHead(priv->FreeListSingle);
    }
    if (priv->FreeListDouble.ListHead == nullptr) {
        return nullptr;
    }
    _WriteBufferDescriptor* first = unlinkHead(priv->FreeListDouble);
    _WriteBufferDescriptor* second = first->buddy;
    first->buddy = nullptr;
    if (second == nullptr) {
        printf("%s: Buddy was NULL!!!\n", "j1Allocate");
        j1ShowDesc(first, first->signature - kJ1DescriptorSignature);
    } else {
        pushFront(priv->FreeListSingle, second);
    }
    return first;
}

bool markAllocated(_WriteBufferDescriptor* d, const char* role, void* returnPtr)
{
    if (!atomicReleased(d) || d->collectMe == 1) {
        printf("%s:%s: Error - Attempting to allocate a previously allocated '%s' buffer; returnPtr=%p, %s=%p, "
               "releasedToAllocator=%d, collectMe=%d\n",
               vx::taskName(vx::taskIdSelf()), "j1Allocate", role, returnPtr,
               strcmp(role, "buddy") == 0 ? "buddyPtr" : "allocPtr", static_cast<void*>(d), int(d->releasedToAllocator),
               int(d->collectMe));
        return false;
    }
    atomicSetReleased(d, 0);
    d->allocCount += 1;
    d->collectMe = 1;
    return true;
}

void engineering(UINT64 nanoseconds, char* text, size_t size)
{
    double value = double(nanoseconds);
    const char* unit = "ns";
    if (value >= 1e9) {
        value /= 1e9;
        unit = "s";
    } else if (value >= 1e6) {
        value /= 1e6;
        unit = "ms";
    } else if (value >= 1e3) {
        value /= 1e3;
        unit = "us";
    }
    snprintf(text, size, "%.3f %s", value, unit);
}

void recordAllocation(const _WriteBufferPoolInfo* pool, UINT64 start, int retries)
{
    UINT64 now = vx::timeBaseGet();
    UINT64 elapsed = now >= start ? now - start : 0;
    if (PoolAllocatorPrivateInfo* stats = pool->VxPrivate) {
        stats->numJ1Allocations += 1;
        stats->totalJ1AllocationFastTicks += elapsed;
    }
    if (retries > kRetriesWorthReporting) {
        char text[32];
        engineering(elapsed, text, sizeof(text));
        printf("%s: Re-tries: %d  Total time: %s\n", "j1Allocate", retries, text);
    }
}

// A release that contradicts the descriptors: the unit cannot go on.
[[noreturn]] void releaseFault(const char* reason)
{
    kernelFatalError(reason, __FILE__, __LINE__);
    for (;;) {
        vx::taskSuspend(vx::taskIdSelf());
    }
}

// Which buffer of a release is not in use ("primary" or "buddy"), or null.
const char* notInUse(const _WriteBufferDescriptor* d)
{
    if (atomicReleased(d)) {
        return "primary";
    }
    return d->buddy != nullptr && atomicReleased(d->buddy) ? "buddy" : nullptr;
}

void collect(_WriteBufferDescriptor* d)
{
    if (d->collectMe != 0) {
        d->collectMe = 0;
        d->collectCount += 1;
    }
}

bool signatureOk(const _WriteBufferDescriptor* d, UINT32 index)
{
    return d->signature == kJ1DescriptorSignature + index;
}

void giveWaiters(PoolAllocatorPrivateInfo* priv)
{
    if (priv->FreeListDouble.NumElements != 0) {
        vx::semGive(priv->noFreeDouble);
        vx::semGive(priv->noFreeSingle);
    } else if (priv->FreeListSingle.NumElements != 0) {
        vx::semGive(priv->noFreeSingle);
    }
}

PoolAllocatorPrivateInfo* newPrivateInfo()
{
    auto* priv = new PoolAllocatorPrivateInfo{};
    priv->FreeListSingle.ListSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    priv->FreeListDouble.ListSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    priv->PoolSem = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_FULL);
    priv->noFreeSingle = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    priv->noFreeDouble = vx::semBCreate(vx::SEM_Q_PRIORITY, vx::SEM_EMPTY);
    return priv;
}

// Empty lists, zero counters, the lock free and no space signalled.
void renew(PoolAllocatorPrivateInfo& priv)
{
    priv.FreeListSingle = {nullptr, priv.FreeListSingle.ListSem, 0};
    priv.FreeListDouble = {nullptr, priv.FreeListDouble.ListSem, 0};
    priv.numJ1Allocations = 0;
    priv.totalJ1AllocationFastTicks = 0;
    // Empties them; empty already is as good.
    (void)vx::semTake(priv.noFreeSingle, NO_WAIT);
    (void)vx::semTake(priv.noFreeDouble, NO_WAIT);
    vx::semGive(priv.PoolSem);
}

// A pool's record of this boot: the region may still name the records of
// the boot before, so a set-up repeated within one boot renews its own.
PoolAllocatorPrivateInfo* privateInfo(WriteBufferType type, bool statistics)
{
    static PoolAllocatorPrivateInfo* records[2][2] = {};
    PoolAllocatorPrivateInfo*& record = records[type == WriteBufferType::Trans ? 0 : 1][statistics ? 1 : 0];
    if (record == nullptr) {
        record = newPrivateInfo();
    } else {
        renew(*record);
    }
    return record;
}

// --- Free scan steps ---

// The whole pool is free already; the caller holds the pool lock.
bool wholePoolFree(const _WriteBufferPoolInfo* pool)
{
    return pool->LxPrivate->FreeListDouble.NumElements >= pool->NumBuffers / 2;
}

bool wholePoolFreeUnlocked(const _WriteBufferPoolInfo* pool)
{
    PoolLock lock(pool->LxPrivate);
    return wholePoolFree(pool);
}

// A descriptor with a bad signature ends the scan.
bool signatureReported(const _WriteBufferPoolInfo* pool, const _WriteBufferDescriptor* d, UINT32 i)
{
    if (signatureOk(d, i)) {
        return false;
    }
    printf("%s: ERROR: Getting descriptor 0x%lX in %s pool: Invalid signature - Expected '0x%08X', Got "
           "'0x%08X'\n",
           "j1FreeScanPool", static_cast<unsigned long>(i), poolName(pool), kJ1DescriptorSignature + i, d->signature);
    return true;
}

// The first released descriptor, read without the pool lock; the pool's
// size when there is none, or when a bad signature comes first.
UINT32 firstReleased(const _WriteBufferPoolInfo* pool)
{
    _WriteBufferDescriptor* descs = descriptorsOf(pool);
    for (UINT32 i = 0; i < pool->NumBuffers; ++i) {
        if (signatureReported(pool, &descs[i], i)) {
            return pool->NumBuffers;
        }
        if (atomicReleased(&descs[i])) {
            return i;
        }
    }
    return pool->NumBuffers;
}

// Rebuilds both free lists from the released descriptors, `first` the
// first of them; the caller holds the pool lock.
void refileReleased(const _WriteBufferPoolInfo* pool, UINT32 first)
{
    PoolAllocatorPrivateInfo* priv = pool->LxPrivate;
    _WriteBufferDescriptor* descs = descriptorsOf(pool);
    UINT32 count = pool->NumBuffers;
    priv->FreeListSingle = {nullptr, priv->FreeListSingle.ListSem, 0};
    priv->FreeListDouble = {nullptr, priv->FreeListDouble.ListSem, 0};
    ListBuilder singles{priv->FreeListSingle};
    ListBuilder doubles{priv->FreeListDouble};
    for (UINT32 i = first; i < count; ++i) {
        _WriteBufferDescriptor* d = &descs[i];
        if (signatureReported(pool, d, i)) {
            break;
        }
        if (!atomicReleased(d)) {
            continue;
        }
        // A partner must be released too: pairing with a buffer still in
        // use would hand it out twice.
        _WriteBufferDescriptor* partner = nullptr;
        if (i + 1 < count && signatureOk(&descs[i + 1], i + 1) && atomicReleased(&descs[i + 1])) {
            partner = &descs[i + 1];
        }
        collect(d);
        if (partner != nullptr) {
            collect(partner);
            partner->next = nullptr;
            partner->prev = nullptr;
            partner->buddy = nullptr;
            doubles.append(d);
            ++i;
        } else {
            singles.append(d);
        }
        d->buddy = partner;
    }
}

// The caller holds the pool lock throughout.
void freeScanHeld(_WriteBufferPoolInfo* pool)
{
    if (wholePoolFree(pool)) {
        return;
    }
    const UINT32 first = firstReleased(pool);
    if (first < pool->NumBuffers) {
        refileReleased(pool, first);
    }
    giveWaiters(pool->LxPrivate);
}

// The lock is taken for the skip test, and again only once a released
// descriptor shows that there is something to file.
void freeScanUnlocked(_WriteBufferPoolInfo* pool)
{
    if (wholePoolFreeUnlocked(pool)) {
        return;
    }
    const UINT32 first = firstReleased(pool);
    if (first == pool->NumBuffers) {
        giveWaiters(pool->LxPrivate);
        return;
    }
    PoolLock lock(pool->LxPrivate);
    refileReleased(pool, first);
    giveWaiters(pool->LxPrivate);
}

} // namespace

// --- Start-up ---

void j1Init()
{
    const char* fn = "j1Init";
    UINT32 virt = smGetVirtAddr(SM_ID_J1);
    UINT32 size = smGetSize(SM_ID_J1);
    printf("%s: J1 [virt 0x%08X for 0x%08X]\n", fn, virt, size);
    if (virt == 0) {
        printf("%s: Invalid J1 memory region; virtual address = 0x%08X, size = 0x%08X: Skipping J1 Dual Pool "
               "Initialisation\n",
               fn, virt, size);
        return;
    }
    if (const char* because = journalWipeReason()) {
        printf("%s: Wiping J1 [virt 0x%08X for 0x%08X] because %s\n", fn, virt, size, because);
        *reinterpret_cast<volatile UINT32*>(uintptr_t(virt)) = kWipeWord;
        UINT32 tags = smGetVirtAddr(SM_ID_NV_DRAM_SIM);
        UINT32 tagsSize = smGetSize(SM_ID_NV_DRAM_SIM);
        if (tags == 0) {
            printf("%s: Invalid J1 Tags memory region; virtual address = 0x%08X, size = 0x%08X: Skipping J1 Dual "
                   "Pool Initialisation\n",
                   fn, tags, tagsSize);
            return;
        }
        printf("%s: Wiping J1 Tags [virt 0x%08X for 0x%08X] because %s\n", fn, tags, tagsSize, because);
        if (!journalMemoryWipe(reinterpret_cast<void*>(uintptr_t(tags)), tagsSize)) {
            char message[128];
            snprintf(message, sizeof(message), "%s: J1/J1 Tag Wipe Failed: Disabling battery and rebooting", fn);
            journalWipeFailed(message);
        }
        printf("%s: J1 and J1 Tags Wipe succeeded\n", fn);
        journalValid(kJournalValidJ1);
    }
    j1DualPoolInit(reinterpret_cast<void*>(uintptr_t(virt)), size);
}

void j1DualPoolInit(void* region, UINT32 size)
{
    j1 = static_cast<_J1SharedPartitionInfoStruct*>(region);
    UINT32 fit = j1BulkBufferFit(size);
    UINT32 bulkCount = fit & ~1u;
    UINT32 descStart = kJ1BulkBufferStart + (fit / 2) * 2 * kJ1BulkBufferSize;
    UINT8* dataStart = static_cast<UINT8*>(region) + kJ1HeaderSize;
    j1->SharedPartitionSize = size;
    j1->SharedPartitionDataRegionSize = size - kJ1HeaderSize;
    j1->SharedPartitionBufferRegionSize = kJ1BulkBufferStart + bulkCount * kJ1BulkBufferSize;
    j1->LxSharedPartitionDataStart = dataStart;
    printf("J1 region size is %d bytes, totalBuffers = %d\n", int(size), int(fit + kJ1TransBufferCount));
    printf("J1 transBufCount is %d, bulkBufCount is %d\n", int(kJ1TransBufferCount), int(bulkCount));
    printf("J1 Bulk buf size is %d bytes, trans buf size is %d bytes\n", int(kJ1BulkBufferSize),
           int(kJ1TransBufferSize));
    printf("J1 sizeof (WriteBufferDescriptor) is %d\n", int(sizeof(_WriteBufferDescriptor)));
    printf("J1 TransBufferAreaSize is %d, BulkBufferAreaSize is %d\n", int(kJ1TransAreaSize),
           int(bulkCount * kJ1BulkStride));
    wbJ1PoolInit(&j1->TransPoolInfo, dataStart, 0, descStart, kJ1TransBufferSize, kJ1TransBufferCount,
                 WriteBufferType::Trans);
    const UINT32 bulkDescStart = descStart + kJ1TransBufferCount * sizeof(_WriteBufferDescriptor);
    wbJ1PoolInit(&j1->BulkPoolInfo, dataStart, kJ1BulkBufferStart, bulkDescStart, kJ1BulkBufferSize, bulkCount,
                 WriteBufferType::Bulk);
    j1Show(0);
}

void wbJ1PoolInit(_WriteBufferPoolInfo* pool, UINT8* dataStart, UINT32 bufferStartOffset, UINT32 descStartOffset,
                  UINT32 bufferSize, UINT32 count, WriteBufferType type)
{
    printf("%s: %u - Init J1 %s Pool\n", __func__, count, type == WriteBufferType::Trans ? "Transactional" : "Bulk");
    *pool = _WriteBufferPoolInfo{};
    pool->BufferStartOffset = bufferStartOffset;
    pool->BufferEndOffset = bufferStartOffset + count * bufferSize - 1;
    pool->DescStartOffset = descStartOffset;
    pool->DescEndOffset = descStartOffset + count * sizeof(_WriteBufferDescriptor) - 1;
    pool->Type = type;
    pool->NumBuffers = count;
    pool->BufferSize = bufferSize;
    _WriteBufferDescriptor* descs = descriptorsOf(pool, dataStart);
    memset(static_cast<void*>(descs), 0, count * sizeof(_WriteBufferDescriptor));
    pool->LxPrivate = privateInfo(type, false);
    pool->VxPrivate = privateInfo(type, true);
    UINT32 pairs = count / 2;
    for (UINT32 k = 0; k < pairs; ++k) {
        _WriteBufferDescriptor& first = descs[2 * k];
        _WriteBufferDescriptor& second = descs[2 * k + 1];
        first.prev = k == 0 ? nullptr : &descs[2 * (k - 1)];
        first.next = k + 1 == pairs ? nullptr : &descs[2 * (k + 1)];
        first.buddy = &second;
        first.writeBuffer = dataStart + bufferStartOffset + 2 * k * bufferSize;
        second.writeBuffer = first.writeBuffer + bufferSize;
        first.signature = kJ1DescriptorSignature + 2 * k;
        second.signature = kJ1DescriptorSignature + 2 * k + 1;
        first.releasedToAllocator = 1;
        second.releasedToAllocator = 1;
    }
    BufferDescListLocked& doubles = pool->LxPrivate->FreeListDouble;
    doubles.ListHead = pairs != 0 ? &descs[0] : nullptr;
    doubles.NumElements = pairs;
}

// --- Allocation and release ---

void* j1Allocate(UINT32 bytes)
{
    gAbortAllocation = 0;
    if (j1 == nullptr) {
        return nullptr;
    }
    _WriteBufferPoolInfo* pool = poolFor(bytes);
    UINT32 n = (bytes + pool->BufferSize - 1) / pool->BufferSize;
    if (n != 1 && n != 2) {
        printf("%s: ERROR: Cannot alloc %ld buffers in one alloc\n", __func__, long(n));
        return nullptr;
    }
    PoolAllocatorPrivateInfo* priv = pool->LxPrivate;
    UINT64 start = vx::timeBaseGet();
    UINT64 lastFlushRequest = 0;
    int retries = 0;
    _WriteBufferDescriptor* found = nullptr;
    for (;;) {
        (void)vx::semTake(priv->PoolSem, WAIT_FOREVER); // fails only for a deleted pool
        found = takeFromLists(priv, n);
        if (found != nullptr) {
            break;
        }
        ++retries;
        vx::semGive(priv->PoolSem);
        UINT64 now = vx::timeBaseGet();
        if (now - lastFlushRequest > kFlushRequestInterval) {
            (void)j1SendFlushDiskToRTP(); // a lost request goes again at the next interval
            lastFlushRequest = now;
        }
        // A time-out only means another look at the lists.
        (void)vx::semTake(n == 1 ? priv->noFreeSingle : priv->noFreeDouble, vx::sysClkRateGet());
        if (gAbortAllocation != 0) {
            break;
        }
    }
    recordAllocation(pool, start, retries);
    if (found == nullptr) {
        gAbortAllocation = 0;
        return nullptr;
    }
    void* buffer = found->writeBuffer;
    bool ok = markAllocated(found, "primary", buffer) &&
              (found->buddy == nullptr || markAllocated(found->buddy, "buddy", buffer));
    vx::semGive(priv->PoolSem);
    return ok ? buffer : nullptr;
}

void j1MarkReleased(void* buffer, UINT32 bytes)
{
    if (j1 == nullptr) {
        return;
    }
    _WriteBufferPoolInfo* pool = poolFor(bytes);
    UINT8* base =
        j1->VxSharedPartitionDataStart != nullptr ? j1->VxSharedPartitionDataStart : j1->LxSharedPartitionDataStart;
    UINT8* first = base + pool->BufferStartOffset;
    auto* at = static_cast<UINT8*>(buffer);
    if (at < first || UINT32(at - first) / pool->BufferSize >= pool->NumBuffers) {
        printf("%s:%s: Error - Attempting to free a buffer with no descriptor; buffer=%p, size=%u\n",
               vx::taskName(vx::taskIdSelf()), __func__, buffer, bytes);
        releaseFault("Freeing descriptor-less J1 write buffer");
    }
    UINT32 index = UINT32(at - first) / pool->BufferSize;
    _WriteBufferDescriptor* desc = descriptorsOf(pool, base) + index;
    PoolLock lock(pool->LxPrivate);
    _WriteBufferDescriptor* buddy = desc->buddy;
    const char* faultyRole = notInUse(desc);
    if (faultyRole != nullptr) {
        printf("%s:%s: Error - Attempting to free a non-in-use '%s' write buffer; buffer=%p, size=%u, desc=%p, "
               "buddy=%p, releasedToAllocator=%d\n",
               vx::taskName(vx::taskIdSelf()), __func__, faultyRole, buffer, bytes, static_cast<void*>(desc),
               static_cast<void*>(buddy), int(desc->releasedToAllocator));
        lock.release();
        releaseFault(strcmp(faultyRole, "primary") == 0 ? "Freeing already-freed J1 write primary buffer"
                                                        : "Freeing already-freed J1 write buddy buffer");
    }
    atomicSetReleased(desc, 1);
    if (buddy != nullptr) {
        atomicSetReleased(buddy, 1);
    }
}

// --- Scans ---

bool j1CheckIfCanSkipScan(_WriteBufferPoolInfo* pool, bool lockHeld)
{
    return lockHeld ? wholePoolFree(pool) : wholePoolFreeUnlocked(pool);
}

void j1FreeScanPool(_WriteBufferPoolInfo* pool, bool lockHeld)
{
    if (lockHeld) {
        freeScanHeld(pool);
        return;
    }
    freeScanUnlocked(pool);
}

void freeScanJ1(UINT32 bytes)
{
    if (gSkipRescan != 0 || j1 == nullptr) {
        return;
    }
    j1FreeScanPool(poolFor(bytes), false);
}

void j1AbortAllocation()
{
    gAbortAllocation = 1;
    if (j1 == nullptr) {
        return;
    }
    for (_WriteBufferPoolInfo* pool : {&j1->BulkPoolInfo, &j1->TransPoolInfo}) {
        vx::semGive(pool->LxPrivate->noFreeSingle);
        vx::semGive(pool->LxPrivate->noFreeDouble);
    }
}

UINT32 j1GetMaxBufferSize() { return 2 * kJ1BulkBufferSize; }

// --- Messages to the process ---

int j1SendMsgToRTP(UINT32 flags, UINT8 lun, _interfaceThreadCurrentCmdState commandState,
                   _interfaceThreadCurrentWaitState waitState)
{
    qvCmdBlock cmd{};
    cmd.flags = flags;
    cmd.numBlks = kJ1MessageNumBlks;
    cmd.reqID = ixoGetNextRequestID();
    cmd.lun = lun;
    _interfaceErrorDelayCondition& delay = j1Delay();
    delay.curCommandType = commandState;
    delay.curRequestType = waitState;
    return ixoManagementNotifyAsync(&cmd, &delay);
}

int j1SendFlushDiskToRTP()
{
    return j1SendMsgToRTP(QV_CMD_NO_PAY | QV_CMD_FLUSH_DISKS, 0, IF_WAITING_SYNC_CACHE_SEND, IF_NOT_WAITING);
}

int j1SendFlushCacheToRTP() { return hostTransportManagementCommand(QV_CMD_FUA); }

// --- Output ---

void j1PrintPoolInfo(const _WriteBufferPoolInfo* pool)
{
    UINT8* data = j1->LxSharedPartitionDataStart;
    const PoolAllocatorPrivateInfo* priv = pool->LxPrivate;
    printf("--------Buffer Pool: %s\n", poolName(pool));
    printf("Buffer start address: %p (%lx)\n", static_cast<void*>(data + pool->BufferStartOffset),
           static_cast<unsigned long>(pool->BufferStartOffset));
    printf("Descriptor start address: %p (%lx)\n", static_cast<void*>(data + pool->DescStartOffset),
           static_cast<unsigned long>(pool->DescStartOffset));
    printf("NumBuffers: %ld\n", long(pool->NumBuffers));
    printf("Free singles: %ld\n", long(priv->FreeListSingle.NumElements));
    printf("\tSingle head: 0x%08X\n", unsigned(uintptr_t(priv->FreeListSingle.ListHead)));
    printf("Free doubles: %ld\n", long(priv->FreeListDouble.NumElements));
    printf("\tDouble head: 0x%08X\n", unsigned(uintptr_t(priv->FreeListDouble.ListHead)));
    printf("Free total: %ld\n", long(priv->FreeListSingle.NumElements + 2 * priv->FreeListDouble.NumElements));
    printf("VxPrivate : 0x%08X\n", unsigned(uintptr_t(pool->VxPrivate)));
}

void j1ShowDesc(const _WriteBufferDescriptor* d, UINT32 index)
{
    printf("\t%u\t0x%08X  0x%08X  %-10s  %-6s  %6u  %6u   %-8s  0x%08X  0x%08X    0x%08X\n", index,
           unsigned(uintptr_t(d->writeBuffer)), unsigned(uintptr_t(d)), d->buddy != nullptr ? "Yes" : "No",
           atomicReleased(d) ? "Free" : "In Use", d->allocCount, d->collectCount, d->collectMe != 0 ? "Yes" : "No",
           unsigned(uintptr_t(d->next)), unsigned(uintptr_t(d->prev)), unsigned(uintptr_t(d->buddy)));
}

void j1ShowDescriptors(const _WriteBufferPoolInfo* pool)
{
    printf("%s: Dumping Descriptors for %s Pool\n", __func__, pool->Type == WriteBufferType::Trans ? "trans" : "bulk");
    printf("\tEntry\tBuffer\t  Descr\t      Has Buddy?  Free?  Allocs  Frees   Collect?    Next      Prev          "
           "Buddy\n");
    const _WriteBufferDescriptor* descs = descriptorsOf(pool);
    for (UINT32 i = 0; i < pool->NumBuffers; ++i) {
        j1ShowDesc(&descs[i], i);
    }
}

void j1Show(int showDescriptors)
{
    if (j1 == nullptr) {
        return;
    }
    for (const _WriteBufferPoolInfo* pool : {&j1->TransPoolInfo, &j1->BulkPoolInfo}) {
        j1PrintPoolInfo(pool);
        if (showDescriptors != 0) {
            j1ShowDescriptors(pool);
        }
    }
}

int zelkoPerfShowJ1(char* text, size_t size)
{
    PoolAllocatorPrivateInfo* bulk = j1 != nullptr ? j1->BulkPoolInfo.VxPrivate : nullptr;
    PoolAllocatorPrivateInfo* trans = j1 != nullptr ? j1->TransPoolInfo.VxPrivate : nullptr;
    if (bulk == nullptr || trans == nullptr) {
        return snprintf(text, size, "VxPrivate not initialized - allocator running on other core\n");
    }
    auto average = [](const PoolAllocatorPrivateInfo* p) {
        return p->numJ1Allocations != 0 ? p->totalJ1AllocationFastTicks / p->numJ1Allocations : 0;
    };
    UINT64 bulkAverage = average(bulk);
    UINT64 transAverage = average(trans);
    UINT64 ticksPerMicrosecond = vx::kTimeBaseFrequency / 1000000;
    int length = snprintf(
        text, size,
        "# of in-Vx-kernel J1 allocs: %llu bulk, %llu trans\n"
        "Total fast ticks spent in Vx kernel J1 allocs: %llu bulk, %llu trans\n"
        "Fast ticks per Vx kernel J1 alloc: %llu bulk (%lu us), %llu trans (%lu us)\n"
        "(Counters reset)\n",
        static_cast<unsigned long long>(bulk->numJ1Allocations),
        static_cast<unsigned long long>(trans->numJ1Allocations),
        static_cast<unsigned long long>(bulk->totalJ1AllocationFastTicks),
        static_cast<unsigned long long>(trans->totalJ1AllocationFastTicks),
        static_cast<unsigned long long>(bulkAverage), static_cast<unsigned long>(bulkAverage / ticksPerMicrosecond),
        static_cast<unsigned long long>(transAverage), static_cast<unsigned long>(transAverage / ticksPerMicrosecond));
    for (PoolAllocatorPrivateInfo* p : {bulk, trans}) {
        p->numJ1Allocations = 0;
        p->totalJ1AllocationFastTicks = 0;
    }
    return length;
}
