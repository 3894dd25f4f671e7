#include "tests/support/J1HarnessKernel.h"

#include <gtest/gtest.h>

#include <atomic>

#include "abi/sharedMemoryIds.h"
#include "kernel/services/boardAccessStubs.h"
#include "kernel/services/customSystemCallRoutines.h"
#include "kernel/services/hostInterfaceRegistry.h"
#include "kernel/services/j1BufferPools.h"
#include "kernel/services/sharedMemoryRegions.h"
#include "platform/vx/sdLib.h"
#include "tests/support/KernelStandIn.h"

namespace j1harness {

namespace {

// The kernel's table begins with the journal memory's high regions, carved
// downward from the top in this order: "/nvramPSRAM", "/SHJ1",
// "/nvramDRAMSim".
constexpr int kJournalHighRows = 3;
constexpr UINT32 kAllocatorSize = 0x1000;

std::atomic<unsigned> notices{0};

// The active transport's buffer-freed callback: transfers waiting for
// buffers find them once the pools are scanned. Both: the process tells
// of freed space in batches, naming only the last buffer.
void rescanFreed(void*, UINT32)
{
    notices.fetch_add(1);
    rescanFreedBuffers();
}

// Each at its place of the kernel's carve; one the process's tests made
// already (tests/support/NvramRegions.h makes two of them at the same
// places) is taken as it is.
bool journalHighRegions()
{
    UINT32 top = smStubFixupRegionTable();
    for (int i = 0; i < kJournalHighRows; ++i) {
        SharedRegionTableEntry& row = sharedMemoryRegionTable[i];
        EXPECT_TRUE(row.id == SM_ID_J2 || row.id == SM_ID_J1 || row.id == SM_ID_NV_DRAM_SIM) << i << ": " << row.id;
        top -= (row.sizeInBytes + row.alignment - 1) / row.alignment * row.alignment;
        row.physicalAddress = top;
        void* base = nullptr;
        if (vx::sdOpen(sharedRegionIdTable[row.id].name, 0, 0, 0, 0, vx::SD_ATTR_RW, &base) != nullptr) {
            row.virtualAddress = UINT32(uintptr_t(base));
        } else if (smCreateSharedMemoryRegion(&row) != 0) {
            return false;
        }
    }
    return true;
}

// The kernel's record of the process's NVRAM allocator partition; outside
// the journal memory.
bool allocatorRegion()
{
    void* base = nullptr;
    if (vx::sdOpen("/allocator", 0, 0, 0, 0, vx::SD_ATTR_RW, &base) != nullptr) {
        return true;
    }
    return vx::sdCreate("/allocator", vx::SD_LINGER, kAllocatorSize, 0, vx::SD_ATTR_RW, &base) != nullptr;
}

_WriteBufferPoolInfo& poolOf(WriteBufferType type)
{
    return type == WriteBufferType::Trans ? j1Region().TransPoolInfo : j1Region().BulkPoolInfo;
}

} // namespace

bool startKernelJournal()
{
    static const bool started = [] {
        if (!journalHighRegions() || !allocatorRegion()) {
            ADD_FAILURE() << "the journal memory's regions could not be made";
            return false;
        }
        // j1Init's wipe follows the battery and the hibernation of a real
        // boot; the pools it then lays out are the ones made here.
        j1DualPoolInit(reinterpret_cast<void*>(uintptr_t(smGetVirtAddr(SM_ID_J1))), smGetSize(SM_ID_J1));
        freeJ1Buffer = rescanFreed;
        kernelstandin::freeWJBufferRoutine = freeWJBuffer;
        kernelstandin::printWJInfoRoutine = printWJInfo;
        return true;
    }();
    return started;
}

_J1SharedPartitionInfoStruct& j1Region() { return *j1; }

UINT32 j1RegionSize() { return smGetSize(SM_ID_J1); }

UINT8* allocateBuffer(UINT32 bytes) { return static_cast<UINT8*>(j1Allocate(bytes)); }

UINT32 freeBuffers(WriteBufferType type)
{
    const PoolAllocatorPrivateInfo& lists = *poolOf(type).LxPrivate;
    return lists.FreeListSingle.NumElements + 2 * lists.FreeListDouble.NumElements;
}

bool allocationWouldWait(UINT32 bytes)
{
    const WriteBufferType type = bytes <= kJ1TransMaxBytes ? WriteBufferType::Trans : WriteBufferType::Bulk;
    const PoolAllocatorPrivateInfo& lists = *poolOf(type).LxPrivate;
    const bool pair = (bytes + poolOf(type).BufferSize - 1) / poolOf(type).BufferSize == 2;
    return pair ? lists.FreeListDouble.ListHead == nullptr
                : lists.FreeListSingle.ListHead == nullptr && lists.FreeListDouble.ListHead == nullptr;
}

void rescanFreedBuffers()
{
    freeScanJ1(kJ1TransMaxBytes);
    freeScanJ1(kJ1TransMaxBytes + 1);
}

unsigned freedSpaceNotices() { return notices.load(); }

} // namespace j1harness
