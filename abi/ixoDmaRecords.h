// The kernel's DMA and XOR engine services as both programs see them: the
// status of every engine operation, the transfer mode flags of a channel's
// set-up and the scatter-gather list element of a chained IDMA transfer.
#pragma once

#include "platform/vx/vxTypes.h"

namespace zelko::abi {

enum IxoDMAStatus : UINT32 {
    IXO_DMA_OK = 0,
    IXO_DMA_FAILED = 1,
    IXO_DMA_ADDRESS_OUT_OF_RANGE = 2,
    IXO_DMA_ACCESS_PROTECTED = 3,
    IXO_DMA_WRITE_PROTECTED = 4,
    IXO_DMA_DISCRIPTOR_RANGE_ERROR = 5,
    IXO_DMA_BAD_CHANNEL_NUMBER = 6,
    IXO_DMA_BAD_TRANSFER_MODE = 7,
    IXO_DMA_CHANNEL_ACTIVE = 8,
    IXO_DMA_CHANNEL_PAUSED = 9,
    IXO_DMA_SOME_BYTES_NOT_TRANSFERRED = 10,
    IXO_DMA_CHANNEL_NOT_READY = 11,
    IXO_DMA_CHANNEL_SEM_WAIT_FAILED = 12,
    IXO_DMA_CHANNEL_SEM_POST_FAILED = 13,
    IXO_DMA_CHANNEL_SEM_INIT_FAILED = 14,
    IXO_DMA_CHANNEL_NOT_AVAILABLE = 15,
    IXO_DMA_BLOCK_SIZE_OUT_OF_RANGE = 16,
    IXO_DMA_INVALID_FILL_SOURCE_BUFFER = 17,
    IXO_DMA_DISCRIPTOR_OWNERSHIP_ERROR = 18,
    IXO_DMA_NUMBER_OF_STATUS_VALUES = 19,
};

// Transfer mode flags of a channel's set-up. Without the increment flag an
// address is held; the burst flags give the burst size of each side.
constexpr UINT32 DMA_SRC_HOLD_MODE = 0x0;
constexpr UINT32 DMA_SRC_INC_MODE = 0x1;
constexpr UINT32 DMA_SRC_BLOCK_SIZE_8 = 0x2;
constexpr UINT32 DMA_SRC_BLOCK_SIZE_16 = 0x4;
constexpr UINT32 DMA_SRC_BLOCK_SIZE_32 = 0x8;
constexpr UINT32 DMA_SRC_BLOCK_SIZE_64 = 0x10;
constexpr UINT32 DMA_SRC_BLOCK_SIZE_128 = 0x20;
constexpr UINT32 DMA_SRC_BLOCK_SIZE_MASK = 0x3E;
constexpr UINT32 DMA_USE_CHAIN_MODE = 0x200;
constexpr UINT32 DMA_DST_HOLD_MODE = 0x0;
constexpr UINT32 DMA_DST_INC_MODE = 0x10000;
constexpr UINT32 DMA_DST_BLOCK_SIZE_8 = 0x20000;
constexpr UINT32 DMA_DST_BLOCK_SIZE_16 = 0x40000;
constexpr UINT32 DMA_DST_BLOCK_SIZE_32 = 0x80000;
constexpr UINT32 DMA_DST_BLOCK_SIZE_64 = 0x100000;
constexpr UINT32 DMA_DST_BLOCK_SIZE_128 = 0x200000;
constexpr UINT32 DMA_DST_BLOCK_SIZE_MASK = 0x3E0000;

// One element of a chained IDMA transfer, laid out as the engine's own
// descriptor: bus addresses, `next` the bus address of the next element
// (0 ends the list).
struct SglList {
    UINT32 size;
    UINT32 source;
    UINT32 destination;
    UINT32 next;
};
static_assert(sizeof(SglList) == 16);

} // namespace zelko::abi
