// Byte and line access to the board's serial EEPROMs over the SoC's TWSI
// controller 0, for the register device's EEPROM service.
#pragma once

#include "abi/ixoBoardServiceRecords.h"
#include "platform/board/twsiBus.h"
#include "platform/vx/vxTypes.h"

using zelko::abi::IXO_SEEPROM_FAILED;
using zelko::abi::IXO_SEEPROM_OK;

constexpr int SEEPROM_ADDR7_BIT = 0;
constexpr int SEEPROM_ADDR10_BIT = 1;

// The EEPROM's write buffer: a write never crosses a line.
constexpr UINT32 kSeepromLineBytes = 16;
// The EEPROM's write cycle, in ticks.
constexpr int kSeepromWriteCycleTicks = 2;

// Offsets are sent in offsetWidth bytes (1 or 2).
[[nodiscard]] int ixoSEEPROMWriteByteEx(int addressType, UINT32 slaveAddress, int offsetWidth, UINT32 offset,
                                        UINT8 value);
[[nodiscard]] int ixoSEEPROMReadByteEx(int addressType, UINT32 slaveAddress, int offsetWidth, UINT32 offset,
                                       UINT8* value);

// One TWSI transfer (direction 1 write, 0 read); the offset goes in two
// bytes once it does not fit in one.
[[nodiscard]] int ixoSEEPROMSendLine(int direction, int addressType, UINT32 slaveAddress, UINT32 offset, UINT8* buffer,
                                     UINT32 length);

// length bytes from the offset of one block of a device (slave address =
// device address * 8 + block), in pieces that never cross a line; stops at
// the first failing piece.
[[nodiscard]] int ixoSEEPROMTransfer(int direction, int addressType, UINT32 deviceAddress, UINT32 block, UINT32 offset,
                                     UINT8* buffer, UINT32 length);

void dumpCtrlStruct(const MV_TWSI_SLAVE* slave);
