#include "kernel/disk/diskProcessSgl.h"

#include <algorithm>
#include <cstdint>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/rtpMemory.h"

namespace {

using zelko::abi::kDiskRawSglMax;

// The packet check stops the caller's task on a buffer off a cache line:
// a request from the process is refused before it gets there.
constexpr uintptr_t kBufferAlignment = 32;

size_t bufferBytes(const DiskSglElement& element) { return size_t(element.count) * kDiskSglUnitBytes; }

// The buffers of consecutive elements that touch or overlap, checked as one
// range: a pool's blocks usually lie end to end, and each check of a heap
// buffer costs a call to the host.
class BufferRun {
public:
    BufferRun(const std::vector<DiskSglElement>& list, int access) : mList(list), mAccess(access) {}

    // Element n joins the run, or ends it and starts the next; false when
    // the run it ended is not the process's, `bad` its first element that
    // is not.
    bool add(UINT32 n, UINT32& bad);
    // Checks the run still open.
    bool finish(UINT32& bad);

private:
    const std::vector<DiskSglElement>& mList;
    int mAccess;
    UINT32 mFirst = 0;
    UINT32 mEnd = 0; // elements [mFirst, mEnd)
    uintptr_t mStart = 0;
    UINT64 mStop = 0;
};

bool BufferRun::add(UINT32 n, UINT32& bad)
{
    const auto start = reinterpret_cast<uintptr_t>(mList[n].buffer);
    const UINT64 stop = std::max(mStop, UINT64(start) + bufferBytes(mList[n]));
    if (mEnd > mFirst && start >= mStart && start <= mStop && stop - mStart <= SIZE_MAX) {
        mStop = stop;
        mEnd = n + 1;
        return true;
    }
    if (!finish(bad)) {
        return false;
    }
    mFirst = n;
    mEnd = n + 1;
    mStart = start;
    mStop = UINT64(start) + bufferBytes(mList[n]);
    return true;
}

bool BufferRun::finish(UINT32& bad)
{
    const UINT32 first = mFirst;
    mFirst = mEnd;
    if (first == mEnd || rtpMemAccessible(reinterpret_cast<void*>(mStart), size_t(mStop - mStart), mAccess)) {
        return true;
    }
    // The elements cover the run without a gap: one of them is not the process's.
    bad = first;
    while (bad + 1 < mEnd && rtpMemAccessible(mList[bad].buffer, bufferBytes(mList[bad]), mAccess)) {
        ++bad;
    }
    return false;
}

DiskInterfaceReturnCode notAccessible(const std::vector<DiskSglElement>& list, UINT32 n)
{
    OxaPrintf("%s: element %u buffer %p of %u units not accessible\n", "diskTakeInProcessSgl", n, list[n].buffer,
              list[n].count);
    return DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS;
}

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
    BufferRun run(list, bufferAccess);
    UINT32 bad = 0;
    for (UINT32 n = 0; n < count; ++n) {
        if (UINT64(list[n].count) * kDiskSglUnitBytes > SIZE_MAX) {
            return run.finish(bad) ? notAccessible(list, n) : notAccessible(list, bad);
        }
        if (!run.add(n, bad)) {
            return notAccessible(list, bad);
        }
        if (reinterpret_cast<uintptr_t>(list[n].buffer) % kBufferAlignment != 0) {
            // An earlier element's bad address is reported first.
            if (!run.finish(bad)) {
                return notAccessible(list, bad);
            }
            OxaPrintf("%s: element %u buffer %p not on a cache line\n", __func__, n, list[n].buffer);
            return DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT;
        }
        units += list[n].count;
    }
    if (!run.finish(bad)) {
        return notAccessible(list, bad);
    }
    if (units < lengthInLba) {
        OxaPrintf("%s: list of %llu units for %u sectors\n", __func__, static_cast<unsigned long long>(units),
                  lengthInLba);
        return DISK_ERROR_COMMAND_BAD_PARAMS;
    }
    return DISK_OK;
}
