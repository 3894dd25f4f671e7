#include "kernel/board/seepromStub.h"

#include <cstdio>

#include "platform/vx/taskLib.h"

namespace {

constexpr UINT8 kTwsiChannel = 0;
constexpr UINT32 kLargestOneByteOffset = 0xFF;

bool validAddressType(int addressType) { return addressType == SEEPROM_ADDR7_BIT || addressType == SEEPROM_ADDR10_BIT; }

MV_TWSI_SLAVE slaveOf(int addressType, UINT32 slaveAddress, UINT32 offset, bool twoByteOffset)
{
    return MV_TWSI_SLAVE{{slaveAddress, addressType}, TRUE, offset, twoByteOffset ? TRUE : FALSE};
}

int transfer(int direction, const MV_TWSI_SLAVE& slave, UINT8* buffer, UINT32 length)
{
    MV_STATUS status = direction != 0 ? vx::mvTwsiWrite(kTwsiChannel, &slave, buffer, length)
                                      : vx::mvTwsiRead(kTwsiChannel, &slave, buffer, length);
    return status == MV_OK ? IXO_SEEPROM_OK : IXO_SEEPROM_FAILED;
}

int byteTransfer(int direction, int addressType, UINT32 slaveAddress, int offsetWidth, UINT32 offset, UINT8* value)
{
    if (!validAddressType(addressType) || (offsetWidth != 1 && offsetWidth != 2)) {
        return IXO_SEEPROM_FAILED;
    }
    return transfer(direction, slaveOf(addressType, slaveAddress, offset, offsetWidth == 2), value, 1);
}

} // namespace

int ixoSEEPROMWriteByteEx(int addressType, UINT32 slaveAddress, int offsetWidth, UINT32 offset, UINT8 value)
{
    int result = byteTransfer(1, addressType, slaveAddress, offsetWidth, offset, &value);
    if (result == IXO_SEEPROM_OK) {
        vx::taskDelay(kSeepromWriteCycleTicks);
    }
    return result;
}

int ixoSEEPROMReadByteEx(int addressType, UINT32 slaveAddress, int offsetWidth, UINT32 offset, UINT8* value)
{
    return byteTransfer(0, addressType, slaveAddress, offsetWidth, offset, value);
}

int ixoSEEPROMSendLine(int direction, int addressType, UINT32 slaveAddress, UINT32 offset, UINT8* buffer, UINT32 length)
{
    if (!validAddressType(addressType)) {
        return IXO_SEEPROM_FAILED;
    }
    // An offset of 256 in one byte would land on offset 0.
    MV_TWSI_SLAVE slave = slaveOf(addressType, slaveAddress, offset, offset > kLargestOneByteOffset);
    dumpCtrlStruct(&slave);
    return transfer(direction, slave, buffer, length);
}

int ixoSEEPROMTransfer(int direction, int addressType, UINT32 deviceAddress, UINT32 block, UINT32 offset, UINT8* buffer,
                       UINT32 length)
{
    UINT32 slaveAddress = deviceAddress * 8 + block;
    while (length > 0) {
        UINT32 piece = kSeepromLineBytes - offset % kSeepromLineBytes;
        piece = piece < length ? piece : length;
        if (ixoSEEPROMSendLine(direction, addressType, slaveAddress, offset, buffer, piece) != IXO_SEEPROM_OK) {
            return IXO_SEEPROM_FAILED;
        }
        offset += piece;
        buffer += piece;
        length -= piece;
    }
    return IXO_SEEPROM_OK;
}

void dumpCtrlStruct(const MV_TWSI_SLAVE* slave)
{
    printf("Dumping TWSI control structure\n");
    printf("Slave Address = 0x%x\n", slave->slaveAddr.address);
    printf("Address type = (0x%x) %s\n", slave->slaveAddr.type,
           slave->slaveAddr.type == SEEPROM_ADDR7_BIT ? "SEEPROM_ADDR7_BIT" : "SEEPROM_ADDR10_BIT");
    printf("Valid offset = 0x%x\n", slave->validOffset);
    printf("Offset > 256 = 0x%x\n", slave->moreThen256);
    printf("Offset = 0x%x\n", slave->offset);
}
