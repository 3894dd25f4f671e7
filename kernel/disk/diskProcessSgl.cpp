#include "kernel/disk/diskProcessSgl.h"

#include <cstdint>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/rtpMemory.h"

namespace {

using zelko::abi::kDiskRawSglMax;

// The packet check stops the caller's task on a buffer off a cache line:
// a request from the process is refused before it gets there.
constexpr uintptr_t kBufferAlignment = 32;

} // namespace

DiskInterfaceReturnCode diskTakeInProcessSgl(const void* listAddress, UINT32 count, UINT32 lengthInLba,
                                             int bufferAccess, std::vector<DiskSglElement>& list)
{
    if (count == 0 || count > kDiskRawSglMax) {
        OxaPrintf("%s: %u scatter-gather elements, at most %u\n", __func__, count, kDiskRawSglMax);
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    list.resize(count);
    if (!rtpMemBytesIn(list.data(), listAddress, count * sizeof(DiskSglElement))) {
        OxaPrintf("%s: scatter-gather list %p not readable\n", __func__, listAddress);
        return DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS;
    }
    UINT64 units = 0;
    for (UINT32 n = 0; n < count; ++n) {
        const UINT64 bytes = UINT64(list[n].count) * kDiskSglUnitBytes;
        if (bytes > SIZE_MAX || !rtpMemAccessible(list[n].buffer, size_t(bytes), bufferAccess)) {
            OxaPrintf("%s: element %u buffer %p of %u units not accessible\n", __func__, n, list[n].buffer,
                      list[n].count);
            return DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS;
        }
        if (reinterpret_cast<uintptr_t>(list[n].buffer) % kBufferAlignment != 0) {
            OxaPrintf("%s: element %u buffer %p not on a cache line\n", __func__, n, list[n].buffer);
            return DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT;
        }
        units += list[n].count;
    }
    if (units < lengthInLba) {
        OxaPrintf("%s: list of %llu units for %u sectors\n", __func__, static_cast<unsigned long long>(units),
                  lengthInLba);
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    return DISK_OK;
}
