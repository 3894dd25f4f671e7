// The records of the register device's two board services, DMA transfers
// (IXO_REGISTER_DMA_TRANSFER) and serial EEPROM access
// (IXO_REGISTER_SEEPROM), as the storage process lays them in its own
// memory (little-endian, 28 bytes each). Addresses are the process's own;
// the kernel checks them before it uses them.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace zelko::abi {

enum IxoDMARequest : UINT32 {
    DMA_TRANSFER_INIT = 0,
    DMA_TRANSFER_GET_NUMBER_OF_CHANNELS = 1,
    DMA_TRANSFER_START_TRANSFER_AND_WAIT = 2,
    DMA_TRANSFER_START_TRANSFER = 3,
    DMA_TRANSFER_CHECK_IF_CHANNEL_ACTIVE = 4,
    DMA_TRANSFER_BLOCK_FILL = 5,
    DMA_TRANSFER_GRAB_CHANNEL = 6,
    DMA_TRANSFER_GRAB_ANY_CHANNEL = 7,
    DMA_TRANSFER_GIVE_CHANNEL = 8,
    DMA_TRANSFER_BLOCK_COPY = 9,
    DMA_TRANSFER_GET_MAX_TRANSFER_SIZE = 10,
    DMA_TRANSFER_START_SGL_TRANSFER_AND_WAIT = 11,
    DMA_TRANSFER_START_SGL_TRANSFER = 12,
    DMA_TRANSFER_INIT_SPECIAL = 13,
};

struct IxoDMATransferRecord {
    UINT32 request; // IxoDMARequest
    UINT32 channel; // in; out for DMA_TRANSFER_GRAB_ANY_CHANNEL
    UINT32 src;     // address (a pattern, a list or the special source)
    UINT32 dest;    // address
    UINT32 size;
    UINT32 transferMode; // DMA_SRC_... | DMA_DST_... flags
    UINT32 returnValue;  // out: IxoDMAStatus, or the number asked for
};
static_assert(sizeof(IxoDMATransferRecord) == 28 && offsetof(IxoDMATransferRecord, src) == 8 &&
              offsetof(IxoDMATransferRecord, size) == 16 && offsetof(IxoDMATransferRecord, returnValue) == 24);

enum IxoSEEPROMRequest : UINT32 {
    SEEPROM_7BIT_WRITE_BYTE = 0,
    SEEPROM_7BIT_READ_BYTE = 1,
    SEEPROM_7BIT_WRITE_BUFFER = 2,
    SEEPROM_7BIT_READ_BUFFER = 3,
    SEEPROM_10BIT_WRITE_BYTE = 4,
    SEEPROM_10BIT_READ_BYTE = 5,
    SEEPROM_10BIT_WRITE_BUFFER = 6,
    SEEPROM_10BIT_READ_BUFFER = 7,
};

enum IxoSEEPROMStatus : UINT32 {
    IXO_SEEPROM_OK = 0,
    IXO_SEEPROM_FAILED = 1,
    IXO_SEEPROM_BAD_ADDRESS = 2,
    IXO_SEEPROM_BAD_PAGENUMBER = 3,
    IXO_SEEPROM_BAD_OFFSET = 4,
    IXO_SEEPROM_BAD_TRANSFER_RANGE = 5,
    IXO_SEEPROM_BAD_REQUEST = 6,
    IXO_SEEPROM_CANT_ALLOCATE = 7,
    IXO_SEEPROM_OFFSET_OUT_OF_REGION = 8,
    IXO_SEEPROM_REGION_ID_OUT_OF_RANGE = 9,
};

struct IxoSEEPROMRecord {
    UINT32 request;        // IxoSEEPROMRequest
    UINT32 fourBitAddress; // device address: slave address = this * 8 + page
    UINT32 threeBitPageNumber;
    UINT32 byteOffset;
    UINT32 data; // the byte, or the address of the buffer
    UINT32 transferSize;
    UINT32 status; // out: IxoSEEPROMStatus
};
static_assert(sizeof(IxoSEEPROMRecord) == 28 && offsetof(IxoSEEPROMRecord, data) == 16 &&
              offsetof(IxoSEEPROMRecord, status) == 24);

} // namespace zelko::abi
