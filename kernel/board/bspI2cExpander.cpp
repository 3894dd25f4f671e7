/*
 * Reads and writes single registers of I2C port expanders over the TWSI bus. An expander index is
 * looked up in I2CExpanderTable for its channel, address and port, the port selects the register
 * number, and the transfer runs under twsiSem with a second attempt on failure.
 */
#include "kernel/board/bspI2cExpander.h"

#include "platform/board/twsiBus.h"

EXPANDER_DEF I2CExpanderTable[kI2cExpandersMax] = {};
int i2cExpanderNum = 0;
SLOT_TO_I2C_EXPANDER_MAP slotToI2CExpanderTable[kI2cSlotsMax] = {};
int i2cExpanderTableSize = 0;
// Port 0 uses the even register numbers and port 1 the odd ones, each one higher.
const PCA_CONTROL pcaControl[2] = {{0, 2, 4, 6}, {1, 3, 5, 7}};
SEM_ID twsiSem = nullptr;
SEM_ID drivePowerSem = nullptr;

namespace {

// Counts the first try, so a failed transfer is repeated once.
constexpr int kTwsiAttempts = 2;

MV_TWSI_SLAVE slaveOf(UINT32 addr, int type, UINT8 reg)
{
    MV_TWSI_SLAVE slave{};
    slave.slaveAddr.address = addr;
    slave.slaveAddr.type = type;
    slave.validOffset = TRUE;
    slave.offset = reg;
    slave.moreThen256 = FALSE;
    return slave;
}

template <typename Transfer>
int tried(Transfer&& transfer)
{
    // Held over both attempts, so no other transfer made through this helper comes between them.
    BspSemHold hold(twsiSem);
    // Starts as a failure so that the loop is entered; the caller gets the status of the last
    // attempt.
    int status = MV_FAIL;
    for (int attempt = 0; attempt < kTwsiAttempts && status != MV_OK; ++attempt) {
        status = transfer();
    }
    return status;
}

// The index is not range-checked: it must be from 0 to kI2cExpandersMax - 1.
const EXPANDER_DEF& expanderOf(int expander) { return I2CExpanderTable[expander]; }

int expanderWrite(int expander, UINT8 PCA_CONTROL::*reg, UINT8 byte)
{
    const EXPANDER_DEF& e = expanderOf(expander);
    // Only the lowest bit of the port counts, which keeps the index within the two entries: port 3
    // uses entry 1.
    return bspTwsiRegisterWrite(e.channel, e.addr, e.type, pcaControl[e.port & 1].*reg, byte);
}

int expanderRead(int expander, UINT8 PCA_CONTROL::*reg, UINT8* byte)
{
    const EXPANDER_DEF& e = expanderOf(expander);
    return bspTwsiRegisterRead(e.channel, e.addr, e.type, pcaControl[e.port & 1].*reg, byte);
}

} // namespace

int bspTwsiRegisterWrite(UINT8 channel, UINT32 addr, int type, UINT8 reg, UINT8 value)
{
    MV_TWSI_SLAVE slave = slaveOf(addr, type, reg);
    return tried([&] { return vx::mvTwsiWrite(channel, &slave, &value, 1); });
}

int bspTwsiRegisterRead(UINT8 channel, UINT32 addr, int type, UINT8 reg, UINT8* value)
{
    MV_TWSI_SLAVE slave = slaveOf(addr, type, reg);
    return tried([&] { return vx::mvTwsiRead(channel, &slave, value, 1); });
}

int bspI2cExpanderConfig(int expander, UINT8 bits) { return expanderWrite(expander, &PCA_CONTROL::config, bits); }

int bspI2cExpanderReadConfig(int expander, UINT8* bits) { return expanderRead(expander, &PCA_CONTROL::config, bits); }

int bspI2cExpanderWrite(int expander, UINT8 byte) { return expanderWrite(expander, &PCA_CONTROL::output, byte); }

// Reads the input register, not the output register that bspI2cExpanderWrite fills.
int bspI2cExpanderRead(int expander, UINT8* byte) { return expanderRead(expander, &PCA_CONTROL::input, byte); }
