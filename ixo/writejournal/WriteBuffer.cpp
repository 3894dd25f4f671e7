/*
 * Finds the descriptors of a journal buffer in the region shared with the kernel and marks them
 * released there, and opens the semaphores and queues of the fast path. SetWPartitionStart must
 * run before SetupBuffer, which derives the buffer area and both pools from the pointer stored
 * there, and a release needs the results of both. WriteBufferMarkReleased checks the descriptors
 * through descriptorsOf before it changes one, so a refused release leaves no half-marked pair.
 * NotifyKernelBufferFreed touches no descriptor, so it belongs after the mark.
 */
#include "ixo/writejournal/WriteBuffer.h"

#include <cstdio>

#include "abi/nvramPartition.h"
#include "abi/objectNames.h"
#include "abi/sharedMemoryIds.h"
#include "abi/syscallGroup.h"
#include "abi/systemCallArgs.h"
#include "ixo/diskmanager/DiskCompletionQueues.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/Trace.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/objLib.h"

namespace writebuffer {

SEM_ID SharedCommandSem = nullptr;
SEM_ID SharedResponseSem = nullptr;
SEM_ID SharedMultiResponseSem = nullptr;
RtpKernelNativeRequestQueue SharedMultiCommandNativeQ = nullptr;
RtpKernelNativeRequestQueue SharedMultiResourceReleaseNativeQ = nullptr;

_J1SharedPartitionInfoStruct* SharedPartitionInfo = nullptr;
unsigned char* SharedOtherPartitionPtr = nullptr;
unsigned char* gDataRegionStart = nullptr;
_WriteBufferPoolInfo* gTransPool = nullptr;
_WriteBufferPoolInfo* gBulkPool = nullptr;

namespace {

Trace WBTraceErrorFlow("writebuffer", "error", "flow", true);

constexpr UINT32 kAllocatorRegionSize = 4096;
constexpr unsigned long kOneBulkBufferBytes = kJ1BulkBufferSize;

QV_ATOMIC32 refusedReleases = 0;

// Without an exclusive flag, OM_CREATE opens a semaphore that already exists. The given state
// therefore counts only when this call creates it. Waiting tasks are queued by priority.
SEM_ID openBinary(const char* name, vx::SEM_B_STATE state)
{
    return vx::semOpen(name, vx::SEM_TYPE_BINARY, state, vx::SEM_Q_PRIORITY, vx::OM_CREATE, nullptr);
}

// The first of the `count` consecutive descriptors of the buffer in its
// pool, or null when the address is not one of the pool's buffers or a
// descriptor does not carry its index's signature (a pair must not run
// into the next pool's descriptors).
_WriteBufferDescriptor* descriptorsOf(unsigned char* buffer, unsigned long count)
{
    const UINT32 area = SharedPartitionInfo->SharedPartitionBufferRegionSize;
    // The lower bound is tested first so that the subtraction cannot go negative. An offset equal
    // to the area's size is already outside.
    if (buffer < gDataRegionStart || UINT32(buffer - gDataRegionStart) >= area) {
        return nullptr;
    }
    const UINT32 offset = UINT32(buffer - gDataRegionStart);
    // The trans pool has to lie below the bulk pool, since an offset under the bulk start is taken
    // as trans. An offset below the chosen pool's own start is in neither pool's buffers.
    _WriteBufferPoolInfo* pool = offset < gBulkPool->BufferStartOffset ? gTransPool : gBulkPool;
    if (pool == nullptr || offset < pool->BufferStartOffset) {
        return nullptr;
    }
    // The division rounds down, so an address inside a buffer gives that buffer's index: with
    // buffers of 16,384 bytes, 20,000 bytes past the pool's start is index 1.
    const UINT32 index = (offset - pool->BufferStartOffset) / pool->BufferSize;
    auto* first = reinterpret_cast<_WriteBufferDescriptor*>(gDataRegionStart + pool->DescStartOffset) + index;
    for (UINT32 i = 0; i < count; ++i) {
        // The index is tested before the descriptor is read. For a pair that starts at the pool's
        // last buffer, the second step has index + 1 equal to NumBuffers and the whole pair is
        // refused.
        if (index + i >= pool->NumBuffers || first[i].signature != kJ1DescriptorSignature + index + i) {
            return nullptr;
        }
    }
    return first;
}

void refuse(unsigned char* buffer, unsigned long length)
{
    qvAtomicInc32(&refusedReleases);
    WBTraceErrorFlow << "WriteBufferMarkReleased: no descriptor for buffer " << static_cast<void*>(buffer) << " length "
                     << length << "; nothing released" << std::endl;
}

} // namespace

void SetWPartitionStart(unsigned char* start, unsigned long size, unsigned char* other)
{
    void* words = nullptr;
    const char* name = sharedRegionIdTable[SM_ID_ALLOC].name;
    const bool opened = SD_OPEN(name, 0, 0, kAllocatorRegionSize, 0, vx::SD_ATTR_RW, &words) != nullptr;
    if (!opened || words == nullptr) {
        std::printf("Failed to open shared data region for '%s'\n", name);
    }
    // Stops here before the stores below would go through a null pointer.
    IXO_ASSERT("id", opened && words != nullptr);
    // No partition of the kernel's block-allocator format exists here.
    auto* record = static_cast<volatile NvramAllocatorRegion*>(words);
    record->partition = 0;
    record->size = 0;
    record->otherMapping = 0;
    SharedPartitionInfo = reinterpret_cast<_J1SharedPartitionInfoStruct*>(start);
    SharedPartitionInfo->SharedPartitionSize = UINT32(size);
    SharedOtherPartitionPtr = other;
}

void SetupBuffer()
{
    QV_ASSERT(SharedPartitionInfo != nullptr);
    // The buffers begin behind the header, and the pools' start offsets count from this address,
    // not from the partition's start.
    auto* start = reinterpret_cast<UINT8*>(SharedPartitionInfo) + kJ1HeaderSize;
    // The kernel's release path reads it; published before the pools are used.
    __atomic_store_n(&SharedPartitionInfo->VxSharedPartitionDataStart, start, __ATOMIC_RELEASE);
    gDataRegionStart = SharedPartitionInfo->VxSharedPartitionDataStart;
    gTransPool = &SharedPartitionInfo->TransPoolInfo;
    gBulkPool = &SharedPartitionInfo->BulkPoolInfo;
    std::printf("SharedPartitionDataStart 0x%lX, SharedpartitionDataRegionSize 0x%lX\n",
                static_cast<unsigned long>(uintptr_t(gDataRegionStart)),
                static_cast<unsigned long>(SharedPartitionInfo->SharedPartitionDataRegionSize));
}

unsigned long WriteBufferDescriptorCount(unsigned long length)
{
    // One trans buffer holds 16,384 bytes and one bulk buffer 262,144. So 16,384 bytes give 1,
    // 20,000 give 2 (a trans pair), 40,000 give 1 (a bulk buffer) and 300,000 give 2 (a bulk
    // pair).
    const bool transPair = length > kJ1TransBufferSize && length <= kJ1TransMaxBytes;
    return transPair || length > kOneBulkBufferBytes ? 2 : 1;
}

unsigned long WriteBufferMarkReleased(unsigned char* buffer, unsigned long length)
{
    QV_ASSERT(gDataRegionStart != nullptr);
    // The count follows from the length alone, so the caller must pass the length the buffer was
    // placed with. A different one could cover one descriptor too many or too few.
    const unsigned long count = WriteBufferDescriptorCount(length);
    _WriteBufferDescriptor* desc = descriptorsOf(buffer, count);
    if (desc == nullptr) {
        // A count returned here would say released a buffer that stays held.
        refuse(buffer, length);
        return 0;
    }
    // The exchange writes 1 only over a 0 and then leaves expected at 0. If the descriptor was
    // already released, expected takes the 1 found there and the assertion fails.
    for (unsigned long i = 0; i < count; ++i) {
        // The kernel's allocator clears it concurrently on another core.
        UINT32 expected = 0;
        (void)__atomic_compare_exchange_n(&desc[i].releasedToAllocator, &expected, 1u, false, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE); // expected holds what was there
        IXO_ASSERT_CMP("releasedToAllocator", expected, ==, "0", 0u);
    }
    return count;
}

UINT32 WriteBufferRefusedReleases() { return qvAtomicGet32(&refusedReleases); }

void NotifyKernelBufferFreed(unsigned char* buffer, unsigned long length)
{
    using namespace zelko::abi;
    (void)ixoSyscall(kFreeWJBufferSlot, ixoSyscallArg(buffer), static_cast<_Vx_usr_arg_t>(length));
}

int CreateDataFastPathSemaphoresAndNativeQueues()
{
    // Created full, so the first take succeeds at once. A failure here or below returns 0 straight
    // away, and the handles opened so far stay open.
    SharedCommandSem = openBinary(zelko::abi::kCommandSemName, vx::SEM_FULL);
    if (SharedCommandSem == nullptr) {
        std::printf("!!!!!! ERROR opening COMMAND semaphore\n");
        return 0;
    }
    SharedResponseSem = openBinary(zelko::abi::kResponseSemName, vx::SEM_FULL);
    if (SharedResponseSem == nullptr) {
        std::printf("!!!!!! ERROR RESPONSE semaphore\n");
        return 0;
    }
    RtpKernelNativeRequestQueueInit(zelko::abi::kMultiCommandNativeQName, &SharedMultiCommandNativeQ);
    RtpKernelNativeRequestQueueInit(zelko::abi::kMultiResRelNativeQName, &SharedMultiResourceReleaseNativeQ);
    diskcompletion::OpenDiskCompletionQueues();
    // Created empty, unlike the two above: the first take waits until a response has been given.
    SharedMultiResponseSem = openBinary(zelko::abi::kMultiResponseSemName, vx::SEM_EMPTY);
    if (SharedMultiResponseSem == nullptr) {
        std::printf("!!!!!! ERROR opening MULTI I/O RESPONSE semaphore\n");
        return 0;
    }
    return 1;
}

} // namespace writebuffer
