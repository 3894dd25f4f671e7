#include "kernel/services/ixoRegisterDma.h"

#include "kernel/base/rtpMemory.h"
#include "kernel/board/ixoRegisterDevice.h"
#include "platform/vx/physMem.h"

using namespace zelko::abi;

std::atomic<UINT32> allocatedChannels{0};

namespace {

// A longer list is taken for one that loops back on itself.
constexpr UINT32 kMaxSglElements = 4096;
constexpr UINT32 kOverrideWords = 4;

bool readable(UINT32 address, UINT32 bytes) { return rtpMemAccessible(rtpMemPointer(address), bytes, kRtpMemReadable); }
bool writable(UINT32 address, UINT32 bytes) { return rtpMemAccessible(rtpMemPointer(address), bytes, kRtpMemWritable); }

// Whether the transfer's two ranges are the caller's to read and to write.
bool transferReachable(const IxoDMATransferRecord& r) { return readable(r.src, r.size) && writable(r.dest, r.size); }

bool busRangeReachable(UINT32 bus, UINT32 bytes, int access)
{
    void* at = vx::physToVirt(bus, bytes == 0 ? 1 : bytes);
    return at != nullptr && rtpMemAccessible(at, bytes, access);
}

// Every element of the list, and every range it names, within the caller's
// reach; the engine walks the elements by bus address.
bool listReachable(UINT32 first)
{
    const void* at = rtpMemPointer(first);
    for (UINT32 n = 0; n < kMaxSglElements; ++n) {
        SglList element{};
        if (!rtpMemTakeIn(static_cast<const SglList*>(at), element) ||
            !busRangeReachable(element.source, element.size, kRtpMemReadable) ||
            !busRangeReachable(element.destination, element.size, kRtpMemWritable)) {
            return false;
        }
        if (element.next == 0) {
            return true;
        }
        at = vx::physToVirt(element.next, sizeof(SglList));
        if (at == nullptr) {
            return false;
        }
    }
    return false;
}

IxoDMAStatus transfer(IxoDMATransferRecord& r, bool wait)
{
    if (!transferReachable(r)) {
        return IXO_DMA_ADDRESS_OUT_OF_RANGE;
    }
    return wait ? ixoDoDMATransferAndBlock(r.channel, rtpMemPointer(r.src), rtpMemPointer(r.dest), r.size)
                : ixoDoDMATransfer(r.channel, rtpMemPointer(r.src), rtpMemPointer(r.dest), r.size);
}

IxoDMAStatus listTransfer(IxoDMATransferRecord& r, bool wait)
{
    if (!listReachable(r.src)) {
        return IXO_DMA_ADDRESS_OUT_OF_RANGE;
    }
    auto* list = static_cast<SglList*>(rtpMemPointer(r.src));
    return wait ? ixoDoSGLDMATransferAndBlock(r.channel, list) : ixoDoSGLDMATransfer(r.channel, list);
}

IxoDMAStatus initSpecial(IxoDMATransferRecord& r)
{
    UINT32 overrides[kOverrideWords];
    if (!rtpMemBytesIn(overrides, rtpMemPointer(r.src), sizeof(overrides))) {
        return IXO_DMA_ADDRESS_OUT_OF_RANGE;
    }
    return ixoInitDMATransfer(r.channel, r.transferMode, overrides);
}

IxoDMAStatus blockFill(IxoDMATransferRecord& r)
{
    if (!readable(r.src, ixoDMAFillSourceBytes(r.transferMode)) || !writable(r.dest, r.size)) {
        return IXO_DMA_ADDRESS_OUT_OF_RANGE;
    }
    return ixoDMABlockFill(rtpMemPointer(r.src), r.transferMode, rtpMemPointer(r.dest), r.size);
}

IxoDMAStatus blockCopy(IxoDMATransferRecord& r)
{
    if (!transferReachable(r)) {
        return IXO_DMA_ADDRESS_OUT_OF_RANGE;
    }
    return ixoDMABlockCopy(rtpMemPointer(r.src), rtpMemPointer(r.dest), r.size);
}

UINT32 serve(IxoDMATransferRecord& r)
{
    switch (r.request) {
    case DMA_TRANSFER_INIT:
        return ixoInitDMATransfer(r.channel, r.transferMode, nullptr);
    case DMA_TRANSFER_GET_NUMBER_OF_CHANNELS:
        return getNumberOfDMAChannels();
    case DMA_TRANSFER_START_TRANSFER_AND_WAIT:
        return transfer(r, true);
    case DMA_TRANSFER_START_TRANSFER:
        return transfer(r, false);
    case DMA_TRANSFER_CHECK_IF_CHANNEL_ACTIVE:
        return ixoDMACheckTransferComplete(r.channel);
    case DMA_TRANSFER_BLOCK_FILL:
        return blockFill(r);
    case DMA_TRANSFER_GRAB_CHANNEL:
        return ixoDMAGrabChannel(r.channel);
    case DMA_TRANSFER_GRAB_ANY_CHANNEL:
        return ixoDMAGrabAnyChannel(&r.channel);
    case DMA_TRANSFER_GIVE_CHANNEL:
        return ixoDMAGiveChannel(r.channel);
    case DMA_TRANSFER_BLOCK_COPY:
        return blockCopy(r);
    case DMA_TRANSFER_GET_MAX_TRANSFER_SIZE:
        return getMaxTransferSize();
    case DMA_TRANSFER_START_SGL_TRANSFER_AND_WAIT:
        return listTransfer(r, true);
    case DMA_TRANSFER_START_SGL_TRANSFER:
        return listTransfer(r, false);
    case DMA_TRANSFER_INIT_SPECIAL:
        return initSpecial(r);
    default:
        return IXO_DMA_FAILED;
    }
}

// A grabbed channel through a transfer that waits; it is given back on
// every path.
template <typename Transfer>
IxoDMAStatus onOwnChannel(UINT32 bytes, Transfer run)
{
    if (bytes > getMaxTransferSize()) {
        return IXO_DMA_BLOCK_SIZE_OUT_OF_RANGE;
    }
    UINT32 channel = 0;
    if (ixoDMAGrabAnyChannel(&channel) != IXO_DMA_OK) {
        return IXO_DMA_CHANNEL_NOT_AVAILABLE;
    }
    IxoDMAStatus status = run(channel);
    ixoDMAGiveChannel(channel);
    return status;
}

constexpr const char* kStatusNames[] = {
    "IXO_DMA_OK",
    "IXO_DMA_FAILED",
    "IXO_DMA_ADDRESS_OUT_OF_RANGE",
    "IXO_DMA_ACCESS_PROTECTED",
    "IXO_DMA_WRITE_PROTECTED",
    "IXO_DMA_DISCRIPTOR_RANGE_ERROR",
    "IXO_DMA_BAD_CHANNEL_NUMBER",
    "IXO_DMA_BAD_TRANSFER_MODE",
    "IXO_DMA_CHANNEL_ACTIVE",
    "IXO_DMA_CHANNEL_PAUSED",
    "IXO_DMA_SOME_BYTES_NOT_TRANSFERRED",
    "IXO_DMA_CHANNEL_NOT_READY",
    "IXO_DMA_CHANNEL_SEM_WAIT_FAILED",
    "IXO_DMA_CHANNEL_SEM_POST_FAILED",
    "IXO_DMA_CHANNEL_SEM_INIT_FAILED",
    "IXO_DMA_CHANNEL_NOT_AVAILABLE",
    "IXO_DMA_BLOCK_SIZE_OUT_OF_RANGE",
    "IXO_DMA_INVALID_FILL_SOURCE_BUFFER",
    "IXO_DMA_DISCRIPTOR_OWNERSHIP_ERROR",
};
static_assert(sizeof(kStatusNames) / sizeof(kStatusNames[0]) == IXO_DMA_NUMBER_OF_STATUS_VALUES);

} // namespace

void ixoDMAFunctionsAttach()
{
    ixoRegisterFunctionTable[kIxoDMAFunctions] = ixoDMAFunctions;
    ixoDMASystemInit();
    allocatedChannels = 0;
}

int ixoDMAFunctions(void* argument)
{
    auto& record = *static_cast<IxoDMATransferRecord*>(argument);
    record.returnValue = serve(record);
    return OK;
}

// One atomic fetch-or both tests and marks the channel, on any core.
IxoDMAStatus ixoDMAGrabChannel(UINT32 channel)
{
    if (channel >= getNumberOfDMAChannels()) {
        return IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    UINT32 bit = 1u << channel;
    return (allocatedChannels.fetch_or(bit) & bit) != 0 ? IXO_DMA_BAD_CHANNEL_NUMBER : IXO_DMA_OK;
}

IxoDMAStatus ixoDMAGrabAnyChannel(UINT32* channel)
{
    for (UINT32 n = 0; n < getNumberOfDMAChannels(); ++n) {
        if (ixoDMAGrabChannel(n) == IXO_DMA_OK) {
            *channel = n;
            return IXO_DMA_OK;
        }
    }
    return IXO_DMA_BAD_CHANNEL_NUMBER;
}

IxoDMAStatus ixoDMAGiveChannel(UINT32 channel)
{
    if (channel >= getNumberOfDMAChannels()) {
        return IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    allocatedChannels.fetch_and(~(1u << channel));
    return IXO_DMA_OK;
}

IxoDMAStatus ixoDMABlockFill(void* pattern, UINT32 mode, void* destination, UINT32 bytes)
{
    return onOwnChannel(bytes, [&](UINT32 channel) {
        IxoDMAStatus status = ixoInitDMATransfer(channel, mode | DMA_DST_INC_MODE, nullptr);
        if (status != IXO_DMA_OK) {
            return status;
        }
        void* source = ixoDMASetFillSource(channel, pattern, mode);
        if (source == nullptr) {
            return IXO_DMA_INVALID_FILL_SOURCE_BUFFER;
        }
        return ixoDoDMATransferAndBlock(channel, source, destination, bytes);
    });
}

IxoDMAStatus ixoDMABlockCopy(void* source, void* destination, UINT32 bytes)
{
    return onOwnChannel(bytes, [&](UINT32 channel) {
        IxoDMAStatus status = ixoInitDMATransfer(channel, DMA_SRC_INC_MODE | DMA_DST_INC_MODE, nullptr);
        return status != IXO_DMA_OK ? status : ixoDoDMATransferAndBlock(channel, source, destination, bytes);
    });
}

const char* getIxoDmaStatusAsString(UINT32 status)
{
    return status < IXO_DMA_NUMBER_OF_STATUS_VALUES ? kStatusNames[status] : "Unknown IXO_DMA_";
}
