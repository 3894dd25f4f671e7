// The IDMA half of the engine service: channel set-up, transfers of blocks
// and chains, fill sources, and the channel interrupt handlers.
#include <cstdio>
#include <cstring>

#include "kernel/base/osShims.h"
#include "kernel/services/ixoEngineChannels.h"
#include "kernel/services/ixoEngineServices.h"
#include "platform/board/socIntConnect.h"
#include "platform/vx/intLib.h"

using namespace zelko::abi;

namespace {

constexpr UINT32 kFillSourceBytes = 128;
constexpr int kCompletionVectorBase = 33;
constexpr int kCompletionCause = 0;
constexpr int kErrorCauses[] = {1, 2, 3, 4, 7};

// Control word fields.
constexpr UINT32 kControlBase = 0x80000E00;
constexpr UINT32 kSourceHold = 0x8;
constexpr UINT32 kDestinationHold = 0x20;
constexpr UINT32 kBlockMode = 0x200;
constexpr UINT32 kOverride3 = 1u << 17;
constexpr unsigned kOverrideShift[] = {21, 23, 25};

ixoengine::ChannelState gIdmaChannels[kIxoDmaChannels];
alignas(kFillSourceBytes) UINT8 gFillSources[kIxoDmaChannels][kFillSourceBytes];

const ixoengine::Engine& idma()
{
    static const ixoengine::Engine engine{nullptr,
                                          gIdmaChannels,
                                          vx::mvIdmaStateGet,
                                          vx::mvIdmaByteCountGet,
                                          vx::mvIdmaCausePending,
                                          vx::mvIdmaCauseClear,
                                          vx::mvIdmaCausesClear};
    return engine;
}

// Burst size in bytes of a burst field of the mode flags (field shifted
// down to the source position): 128 for 128 or none.
UINT32 burstBytes(UINT32 field)
{
    switch (field) {
    case 0:
    case DMA_SRC_BLOCK_SIZE_128:
        return 128;
    case DMA_SRC_BLOCK_SIZE_16:
        return 16;
    case DMA_SRC_BLOCK_SIZE_32:
        return 32;
    case DMA_SRC_BLOCK_SIZE_64:
        return 64;
    default:
        return 8;
    }
}

UINT32 sourceBurstCode(UINT32 bytes)
{
    switch (bytes) {
    case 128:
        return 0x100;
    case 16:
        return 0x40;
    case 32:
        return 0xC0;
    case 64:
        return 0x1C0;
    default:
        return 0;
    }
}

UINT32 destinationBurstCode(UINT32 bytes)
{
    switch (bytes) {
    case 128:
        return 0x4;
    case 16:
        return 0x1;
    case 32:
        return 0x3;
    case 64:
        return 0x7;
    default:
        return 0;
    }
}

UINT32 sourceBurst(UINT32 mode) { return burstBytes(mode & DMA_SRC_BLOCK_SIZE_MASK); }
UINT32 destinationBurst(UINT32 mode) { return burstBytes((mode & DMA_DST_BLOCK_SIZE_MASK) >> 16); }

UINT32 controlWord(UINT32 mode, const UINT32* overrides)
{
    UINT32 word = kControlBase;
    word |= (mode & DMA_SRC_INC_MODE) == 0 ? kSourceHold : 0;
    word |= (mode & DMA_DST_INC_MODE) == 0 ? kDestinationHold : 0;
    word |= sourceBurstCode(sourceBurst(mode)) | destinationBurstCode(destinationBurst(mode));
    if ((mode & DMA_USE_CHAIN_MODE) != 0) {
        word &= ~kBlockMode;
    }
    if (overrides != nullptr) {
        for (int i = 0; i < 3; ++i) {
            word |= (overrides[i] & 0x3) << kOverrideShift[i];
        }
        word |= overrides[3] != 0 ? kOverride3 : 0;
    }
    return word;
}

STATUS connectInterrupts(UINT32 channel)
{
    int ch = static_cast<int>(channel);
    for (int cause : kErrorCauses) {
        if (vx::vxIdmaIntConnect(ch, cause, reinterpret_cast<VOIDFUNCPTR>(ixoDMAErrorHandler), ch) != OK) {
            printf("%s: Failed while connecting IDMA Error Interrupts\n", "ixoInitDMATransfer");
            return ERROR;
        }
    }
    printf("---------------- CONNECTING DMA COMPLETE ROUTINE for CHANNEL %d\n", ch);
    for (int cause : kErrorCauses) {
        vx::vxIdmaIntEnable(ch, cause);
    }
    int vector = kCompletionVectorBase + ch;
    if (vx::intConnect(INUM_TO_IVEC(vector), reinterpret_cast<VOIDFUNCPTR>(ixoDMACompleteHandler), ch) != OK ||
        vx::intEnable(vector) != OK) {
        printf("%s: Failed to connect IDMA channel %u completion interrupt\n", "ixoInitDMATransfer", channel);
        return ERROR;
    }
    return OK;
}

IxoDMAStatus start(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes, UINT32 chain)
{
    ixoengine::prepareStart(idma(), channel);
    if (vx::mvIdmaTransfer(channel, source, destination, bytes, chain) != MV_OK) {
        ixoengine::markIdle(gIdmaChannels[channel], IXO_DMA_FAILED);
        return IXO_DMA_FAILED;
    }
    return IXO_DMA_OK;
}

IxoDMAStatus startChain(UINT32 channel, void* firstDescriptor)
{
    IxoDMAStatus checked = ixoengine::checkChainStart(idma(), channel);
    if (checked != IXO_DMA_OK) {
        return checked;
    }
    UINT32 chain = osVirt32ToPhys32(reinterpret_cast<UINT32>(firstDescriptor));
    return chain == 0 ? IXO_DMA_FAILED : start(channel, 0, 0, 0, chain);
}

} // namespace

UINT32 getNumberOfDMAChannels() { return kIxoDmaChannels; }
UINT32 getMaxTransferSize() { return kIxoMaxTransferSize; }

void ixoDMASystemInit()
{
    printf("ixoDMASystemInit\n");
    for (ixoengine::ChannelState& state : gIdmaChannels) {
        ixoengine::ensureSemaphore(state);
        ixoengine::markIdle(state, IXO_DMA_OK);
        state.bytesNotTransferred = 0;
    }
}

IxoDMAStatus ixoInitDMATransfer(UINT32 channel, UINT32 mode, const UINT32* overrides)
{
    printf("ixoInitDMATransfer for channel %d\n", static_cast<int>(channel));
    if (!ixoengine::validChannel(channel)) {
        return IXO_DMA_BAD_CHANNEL_NUMBER;
    }
    if (vx::mvIdmaStateGet(channel) != MV_IDLE) {
        printf("Err. IXO_DMA_CHANNEL_ACTIVE\n");
        return IXO_DMA_CHANNEL_ACTIVE;
    }
    if (!ixoengine::ensureSemaphore(gIdmaChannels[channel])) {
        return IXO_DMA_CHANNEL_SEM_INIT_FAILED;
    }
    if (vx::mvIdmaCtrlLowSet(channel, controlWord(mode, overrides)) != MV_OK || connectInterrupts(channel) != OK) {
        return IXO_DMA_FAILED;
    }
    vx::mvIdmaRegs(channel);
    return IXO_DMA_OK;
}

IxoDMAStatus ixoDoDMATransferWithPhysicalAddresses(UINT32 channel, UINT32 source, UINT32 destination, UINT32 bytes)
{
    IxoDMAStatus checked = ixoengine::checkStart(idma(), channel, bytes);
    return checked != IXO_DMA_OK ? checked : start(channel, source, destination, bytes, 0);
}

IxoDMAStatus ixoDoDMATransfer(UINT32 channel, void* source, void* destination, UINT32 bytes)
{
    IxoDMAStatus checked = ixoengine::checkStart(idma(), channel, bytes);
    if (checked != IXO_DMA_OK) {
        return checked;
    }
    UINT32 src = osVirt32ToPhys32(reinterpret_cast<UINT32>(source));
    UINT32 dst = osVirt32ToPhys32(reinterpret_cast<UINT32>(destination));
    return src == 0 || dst == 0 ? IXO_DMA_FAILED : start(channel, src, dst, bytes, 0);
}

IxoDMAStatus ixoDoSGLDMATransfer(UINT32 channel, SglList* list) { return startChain(channel, list); }

IxoDMAStatus ixoDoDMATransferWithSGL(UINT32 channel, MV_DMA_DESC* chain) { return startChain(channel, chain); }

IxoDMAStatus ixoDoDMATransferAndBlock(UINT32 channel, void* source, void* destination, UINT32 bytes)
{
    return ixoengine::startAndWait(idma(), channel, __func__,
                                   [&] { return ixoDoDMATransfer(channel, source, destination, bytes); });
}

IxoDMAStatus ixoDoDMATransferWithPhysicalAddressesAndBlock(UINT32 channel, UINT32 source, UINT32 destination,
                                                           UINT32 bytes)
{
    return ixoengine::startAndWait(idma(), channel, __func__, [&] {
        return ixoDoDMATransferWithPhysicalAddresses(channel, source, destination, bytes);
    });
}

IxoDMAStatus ixoDoSGLDMATransferAndBlock(UINT32 channel, SglList* list)
{
    return ixoengine::startAndWait(idma(), channel, __func__, [&] { return startChain(channel, list); });
}

IxoDMAStatus ixoDoDMATransferWithSGLAndBlock(UINT32 channel, MV_DMA_DESC* chain)
{
    return ixoengine::startAndWait(idma(), channel, __func__, [&] { return startChain(channel, chain); });
}

IxoDMAStatus ixoDMACheckTransferComplete(UINT32 channel) { return ixoengine::checkComplete(idma(), channel); }

UINT32 getBytesNotTransferred(UINT32 channel)
{
    return ixoengine::validChannel(channel) ? gIdmaChannels[channel].bytesNotTransferred.load() : 0;
}

void* ixoDMASetFillSource(UINT32 channel, void* pattern, UINT32 mode)
{
    if (!ixoengine::validChannel(channel)) {
        return nullptr;
    }
    UINT32 alignment = sourceBurst(mode);
    if (reinterpret_cast<uintptr_t>(pattern) % alignment == 0) {
        return pattern;
    }
    memcpy(gFillSources[channel], pattern, alignment);
    return gFillSources[channel];
}

UINT32 ixoDMAFillSourceBytes(UINT32 mode) { return sourceBurst(mode); }

void ixoDMACompleteHandler(int channel)
{
    UINT32 ch = static_cast<UINT32>(channel);
    if (ixoengine::claim(idma(), ch, kCompletionCause)) {
        ixoengine::recordCompletion(gIdmaChannels[ch], vx::mvIdmaByteCountGet(ch));
    }
}

void ixoDMAErrorHandler(int channel, int cause)
{
    vx::mvOsVxwPrintf("ixoDMAErrorHandler(%d, 0x%X)\n", channel, static_cast<unsigned>(cause));
    UINT32 ch = static_cast<UINT32>(channel);
    if (!ixoengine::claim(idma(), ch, cause)) {
        return;
    }
    IxoDMAStatus status;
    switch (cause) {
    case 1:
        status = IXO_DMA_ADDRESS_OUT_OF_RANGE;
        break;
    case 2:
        status = IXO_DMA_ACCESS_PROTECTED;
        break;
    case 3:
        status = IXO_DMA_WRITE_PROTECTED;
        break;
    case 4:
        status = IXO_DMA_DISCRIPTOR_OWNERSHIP_ERROR;
        break;
    case 7:
        status = IXO_DMA_DISCRIPTOR_RANGE_ERROR;
        break;
    default:
        status = IXO_DMA_FAILED;
        break;
    }
    vx::mvOsVxwPrintf("Error address: 0x%08X\n", vx::mvIdmaErrorAddressGet());
    ixoengine::recordError(gIdmaChannels[ch], status);
}
