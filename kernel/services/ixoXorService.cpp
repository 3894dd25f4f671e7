// The XOR half of the engine service: channel set-up with burst limits and
// address overrides, copies through the engine, descriptor chains in any
// operation, and the channel interrupt handlers.
#include <cstdio>

#include "kernel/base/osShims.h"
#include "kernel/services/ixoEngineChannels.h"
#include "kernel/services/ixoEngineServices.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/cacheLib.h"
#include "platform/vx/intLib.h"

using namespace zelko::abi;

namespace {

constexpr int kCompletionVectors[kIxoXorChannels] = {51, 52, 94, 95};
constexpr int kErrorCauses[] = {4, 5, 6, 7, 8, 9};
constexpr int kEndOfChainCause = 1;
constexpr UINT32 kDescriptorOwned = 0x80000000;

ixoengine::ChannelState gXorChannels[kIxoXorChannels];
// The descriptors of simple copies, one per channel so that channels with
// different owners never share one.
MV_CRC_DMA_DESC* gCopyDescriptors = nullptr;

const ixoengine::Engine& xorEngine()
{
    static const ixoengine::Engine engine{"xorSemaphore",        gXorChannels,          vx::mvXorStateGet,
                                          vx::mvXorByteCountGet, vx::mvXorCausePending, vx::mvXorCauseClear,
                                          vx::mvXorCausesClear};
    return engine;
}

// Burst limit code from the mode's source burst bits: 64-byte bursts 3,
// 128-byte bursts or none 4, anything else 2 (32 bytes).
UINT32 burstLimit(UINT32 mode)
{
    UINT32 bursts = mode & (DMA_SRC_BLOCK_SIZE_32 | DMA_SRC_BLOCK_SIZE_64 | DMA_SRC_BLOCK_SIZE_128);
    if (bursts == DMA_SRC_BLOCK_SIZE_64) {
        return 3;
    }
    return bursts == DMA_SRC_BLOCK_SIZE_128 || bursts == 0 ? 4 : 2;
}

bool allocateCopyDescriptors()
{
    if (gCopyDescriptors == nullptr) {
        printf("Allocating MV_CRC_DMA_DESC Buffer\n");
        gCopyDescriptors = static_cast<MV_CRC_DMA_DESC*>(mallocAlignedERZ(
            sizeof(MV_CRC_DMA_DESC) * kIxoXorChannels, sizeof(MV_CRC_DMA_DESC), "ixoInitXORTransfer", "dmaDescriptor"));
    }
    return gCopyDescriptors != nullptr;
}

bool createSemaphore(UINT32 channel)
{
    if (!ixoengine::ensureSemaphore(gXorChannels[channel])) {
        printf("Failed to initialize xorSemaphore[%u]\n", channel);
        return false;
    }
    return true;
}

STATUS connectInterrupts(UINT32 channel)
{
    int ch = static_cast<int>(channel);
    for (int cause : kErrorCauses) {
        if (vx::vxXorIntConnect(ch, cause, reinterpret_cast<VOIDFUNCPTR>(ixoXORErrorHandler), ch) != OK) {
            printf("%s: Failed while connecting XOR Error Interrupts\n", "ixoInitXORTransfer");
            return ERROR;
        }
    }
    printf("---------------- CONNECTING XOR COMPLETE ROUTINE for CHANNEL %d\n", ch);
    for (int cause : kErrorCauses) {
        vx::vxXorIntEnable(ch, cause);
    }
    int vector = kCompletionVectors[channel];
    if (vx::intConnect(INUM_TO_IVEC(vector), reinterpret_cast<VOIDFUNCPTR>(ixoXORCompleteHandler), ch) != OK ||
        vx::intEnable(vector) != OK) {
        printf("%s: Failed to connect XOR channel %u completion interrupt\n", "ixoInitXORTransfer", channel);
        return ERROR;
    }
    return OK;
}

IxoDMAStatus start(UINT32 channel, MV_XOR_TYPE operation, UINT32 firstDescriptor)
{
    ixoengine::prepareStart(xorEngine(), channel);
    if (firstDescriptor == 0 || vx::mvXorTransfer(channel, operation, firstDescriptor) != MV_OK) {
        ixoengine::markIdle(gXorChannels[channel], IXO_DMA_FAILED);
        return IXO_DMA_FAILED;
    }
    return IXO_DMA_OK;
}

// A checked channel copies through its own descriptor.
IxoDMAStatus startCopy(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes)
{
    if (gCopyDescriptors == nullptr) {
        printf("%s: ERROR - dmaDescriptor is NULL\n", "ixoDoXORTransfer");
        return IXO_DMA_FAILED;
    }
    if (source == 0 || destination == 0) {
        return IXO_DMA_FAILED;
    }
    MV_CRC_DMA_DESC* d = &gCopyDescriptors[channel];
    *d = {kDescriptorOwned, 0, 0, 0, bytes, destination, source, 0};
    vx::cacheFlush(DATA_CACHE, d, sizeof(*d));
    return start(channel, MV_DMA, osVirt32ToPhys32(reinterpret_cast<UINT32>(d)));
}

UINT32 physical(void* address) { return osVirt32ToPhys32(reinterpret_cast<UINT32>(address)); }

} // namespace

UINT32 getNumberOfXORChannels() { return kIxoXorChannels; }
UINT32 getXORMaxTransferSize() { return kIxoMaxTransferSize; }

void ixoXORSystemInit()
{
    printf("ixoXORSystemInit\n");
    gCopyDescriptors = nullptr;
    for (ixoengine::ChannelState& state : gXorChannels) {
        state.semaphore = nullptr;
        ixoengine::markIdle(state, IXO_DMA_OK);
        state.bytesNotTransferred = 0;
    }
    printf("ixoXORSystemInit...done\n");
}

IxoDMAStatus ixoInitXORTransfer(UINT32 channel, UINT32 mode, const UINT32* overrides)
{
    printf("ixoInitXORTransfer for channel %d\n", static_cast<int>(channel));
    if (!ixoengine::validChannel(channel)) {
        return IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    if (!allocateCopyDescriptors()) {
        return IXO_DMA_FAILED;
    }
    if (!createSemaphore(channel)) {
        return IXO_DMA_CHANNEL_SEM_INIT_FAILED;
    }
    UINT32 limit = burstLimit(mode);
    vx::xorSetSrcBurstLimit(channel, limit);
    vx::xorSetDstBurstLimit(channel, limit);
    if (overrides != nullptr) {
        ixoSetupXOROverride(channel, overrides);
    }
    return connectInterrupts(channel) == OK ? IXO_DMA_OK : IXO_DMA_FAILED;
}

void ixoSetupXOROverride(UINT32 channel, const UINT32* overrides)
{
    constexpr UINT32 kSourceEntry = 0;
    constexpr UINT32 kDestinationEntry = 8;
    constexpr UINT32 kNextDescriptorEntry = 9;
    vx::mvXorOverrideSet(channel, kDestinationEntry, overrides[1], overrides[1] != 0);
    vx::mvXorOverrideSet(channel, kSourceEntry, overrides[0], overrides[0] != 0);
    if (overrides[2] != 0) {
        vx::mvXorOverrideSet(channel, kNextDescriptorEntry, overrides[2], TRUE);
    }
}

IxoDMAStatus ixoDoXORTransferWithPhysicalAddresses(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes)
{
    IxoDMAStatus checked = ixoengine::checkStart(xorEngine(), channel, bytes);
    return checked != IXO_DMA_OK ? checked : startCopy(channel, source, destination, bytes);
}

IxoDMAStatus ixoDoXORTransfer(UINT32 channel, void* source, void* destination, UINT32 bytes)
{
    IxoDMAStatus checked = ixoengine::checkStart(xorEngine(), channel, bytes);
    return checked != IXO_DMA_OK ? checked : startCopy(channel, physical(source), physical(destination), bytes);
}

IxoDMAStatus ixoDoSGLXORTransfer(UINT32 channel, MV_XOR_TYPE operation, MV_XOR_DESC* chain)
{
    IxoDMAStatus checked = ixoengine::checkChainStart(xorEngine(), channel);
    if (checked == IXO_DMA_FAILED) {
        printf("%s: unknown state\n", __func__);
    }
    return checked != IXO_DMA_OK ? checked : start(channel, operation, physical(chain));
}

IxoDMAStatus ixoDoXORTransferWithSGL(UINT32 channel, MV_XOR_DESC* chain)
{
    return ixoDoSGLXORTransfer(channel, MV_DMA, chain);
}

IxoDMAStatus ixoDoXORTransferAndBlock(UINT32 channel, void* source, void* destination, UINT32 bytes)
{
    return ixoengine::startAndWait(xorEngine(), channel, __func__,
                                   [&] { return ixoDoXORTransfer(channel, source, destination, bytes); });
}

IxoDMAStatus ixoDoXORTransferWithPhysicalAddressesAndBlock(UINT32 channel, UINT32 source, UINT32 destination,
                                                           UINT32 bytes)
{
    return ixoengine::startAndWait(xorEngine(), channel, __func__, [&] {
        return ixoDoXORTransferWithPhysicalAddresses(channel, source, destination, bytes);
    });
}

IxoDMAStatus ixoDoSGLXORTransferAndBlock(UINT32 channel, MV_XOR_TYPE operation, MV_XOR_DESC* chain)
{
    return ixoengine::startAndWait(xorEngine(), channel, __func__,
                                   [&] { return ixoDoSGLXORTransfer(channel, operation, chain); });
}

IxoDMAStatus ixoDoXORTransferWithSGLAndBlock(UINT32 channel, MV_XOR_DESC* chain)
{
    return ixoDoSGLXORTransferAndBlock(channel, MV_DMA, chain);
}

IxoDMAStatus ixoDoXORTransferWithSGLAsync(UINT32 channel, MV_XOR_DESC* chain)
{
    if (!ixoengine::validChannel(channel)) {
        return IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    if ((vx::mvXorByteCountGet(channel) & ixoengine::kBytesLeftFlag) != 0) {
        return IXO_DMA_CHANNEL_NOT_READY;
    }
    return ixoDoXORTransferWithSGL(channel, chain);
}

IxoDMAStatus ixoXORWaitForCompletion(UINT32 channel)
{
    if (!ixoengine::validChannel(channel)) {
        return IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    return ixoengine::waitForEnd(xorEngine(), channel, __func__);
}

IxoDMAStatus ixoXORCheckTransferComplete(UINT32 channel) { return ixoengine::checkComplete(xorEngine(), channel); }

UINT32 getXORBytesNotTransferred(UINT32 channel)
{
    return ixoengine::validChannel(channel) ? gXorChannels[channel].bytesNotTransferred.load() : 0;
}

void* ixoXORSetFillSource(UINT32, void*, UINT32) { return nullptr; }

void ixoXORCompleteHandler(int channel)
{
    UINT32 ch = static_cast<UINT32>(channel);
    if (!ixoengine::claim(xorEngine(), ch, kEndOfChainCause)) {
        return;
    }
    UINT32 byteCount = vx::mvXorByteCountGet(ch);
    if (vx::mvXorStateGet(ch) == MV_ACTIVE) {
        vx::mvOsVxwPrintf("%s: channel %d is still active\n", __func__, channel);
    }
    ixoengine::recordCompletion(gXorChannels[ch], byteCount);
}

void ixoXORErrorHandler(int channel, int cause)
{
    vx::mvOsVxwPrintf("ixoXORErrorHandler(%d, 0x%X)\n", channel, static_cast<unsigned>(cause));
    struct Mapping {
        int cause;
        IxoDMAStatus status;
        const char* name;
    };
    static constexpr Mapping kMappings[] = {
        {4, IXO_DMA_DISCRIPTOR_RANGE_ERROR, "XOR_ADDR_DEC"},
        {5, IXO_DMA_ACCESS_PROTECTED, "XOR_ACCPROT"},
        {6, IXO_DMA_WRITE_PROTECTED, "XOR_WRPROT"},
        {7, IXO_DMA_DISCRIPTOR_OWNERSHIP_ERROR, "XOR_OWN"},
        {8, IXO_DMA_FAILED, "XOR_PAR_ERR"},
        {9, IXO_DMA_FAILED, "XOR_XBAR_ERR"},
    };
    IxoDMAStatus status = IXO_DMA_FAILED;
    const char* name = nullptr;
    for (const Mapping& m : kMappings) {
        if (m.cause == cause) {
            status = m.status;
            name = m.name;
        }
    }
    if (name != nullptr) {
        vx::mvOsVxwPrintf("%s: Error: %s\n", __func__, name);
    } else {
        vx::mvOsVxwPrintf("%s: Error: UNKNOWN (0x%X)\n", __func__, static_cast<unsigned>(cause));
    }
    UINT32 ch = static_cast<UINT32>(channel);
    if (ixoengine::claim(xorEngine(), ch, cause)) {
        ixoengine::recordError(gXorChannels[ch], status);
    }
}
