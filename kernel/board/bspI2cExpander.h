// The board's I2C traffic: the 8-bit ports of the 16-bit I/O expanders that
// reach the drive bays (drive LEDs, drive power and presence) and the
// single-register transfers the capacity LED controller takes. The tables
// say which expander port and bit each slot's pins are on; the platform's
// wiring fills them at start-up.
#pragma once

#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

// One 8-bit expander port.
struct EXPANDER_DEF {
    UINT8 addr;    // 7-bit I2C address
    UINT8 type;    // address type
    UINT8 port;    // which half of the 16-bit chip
    UINT8 channel; // I2C controller
};

// One pin: its expander port, its bit, and whether it is an input.
struct I2C_FUNCTION_REF {
    UINT32 I2CExpanderNum;
    INT32 bitPosition;
    INT32 input;
};

struct SLOT_TO_I2C_EXPANDER_MAP {
    I2C_FUNCTION_REF greenLed;
    I2C_FUNCTION_REF redLed;
    I2C_FUNCTION_REF diskPower;
    I2C_FUNCTION_REF diskPresence;
};

// The register numbers of one port of a PCA9555-kind expander.
struct PCA_CONTROL {
    UINT8 input;
    UINT8 output;
    UINT8 invert;
    UINT8 config;
};

constexpr int kI2cExpandersMax = 10;
constexpr int kI2cSlotsMax = 10;

extern EXPANDER_DEF I2CExpanderTable[kI2cExpandersMax];
extern int i2cExpanderNum;
extern SLOT_TO_I2C_EXPANDER_MAP slotToI2CExpanderTable[kI2cSlotsMax];
extern int i2cExpanderTableSize;
extern const PCA_CONTROL pcaControl[2];

// Every I2C transaction holds twsiSem; read-modify-write of the expander
// ports that drive LEDs and drive power share holds drivePowerSem, taken
// before twsiSem. Both are made by the I/O set-up; null until then.
extern SEM_ID twsiSem;
extern SEM_ID drivePowerSem;

// Holds one of them for its lifetime; nothing while it does not exist yet.
class BspSemHold {
public:
    explicit BspSemHold(SEM_ID sem) : mSem(sem)
    {
        if (mSem != nullptr) {
            (void)vx::semTake(mSem, WAIT_FOREVER); // a mutex waited for without end is had
        }
    }
    ~BspSemHold()
    {
        if (mSem != nullptr) {
            vx::semGive(mSem);
        }
    }
    BspSemHold(const BspSemHold&) = delete;
    BspSemHold& operator=(const BspSemHold&) = delete;

private:
    SEM_ID mSem;
};

// Each returns 0 or the I2C driver's error, and tries a failed transfer
// once more. The expander is an index into I2CExpanderTable.
int bspI2cExpanderConfig(int expander, UINT8 bits); // direction: 1 = input
int bspI2cExpanderReadConfig(int expander, UINT8* bits);
int bspI2cExpanderWrite(int expander, UINT8 byte);
int bspI2cExpanderRead(int expander, UINT8* byte); // the pin levels

// One byte to or from register `reg` of the device at `addr` on `channel`,
// under twsiSem, tried twice; 0 or the driver's error.
int bspTwsiRegisterWrite(UINT8 channel, UINT32 addr, int type, UINT8 reg, UINT8 value);
int bspTwsiRegisterRead(UINT8 channel, UINT32 addr, int type, UINT8 reg, UINT8* value);
