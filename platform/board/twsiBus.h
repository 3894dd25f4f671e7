// The SoC's two TWSI (I2C) controllers and the SoC vendor's driver calls for
// them. Device models attach at their slave addresses; a transfer to an
// address where no device answers fails as a missing acknowledge would.
// Each controller carries one transfer at a time.
#pragma once

#include "platform/board/socHal.h"

// Slave address types.
constexpr int ADDR7_BIT = 0;
constexpr int ADDR10_BIT = 1;

struct MV_TWSI_ADDR {
    UINT32 address;
    int type;
};

// A transfer's target: the slave, and the offset sent before the data
// (when `validOffset`), in two bytes when `moreThen256`.
struct MV_TWSI_SLAVE {
    MV_TWSI_ADDR slaveAddr;
    BOOL validOffset;
    UINT32 offset;
    BOOL moreThen256;
};

namespace vx {

constexpr unsigned kTwsiChannels = 2;

MV_STATUS mvTwsiRead(UINT8 channel, const MV_TWSI_SLAVE* slave, UINT8* data, UINT32 size);
MV_STATUS mvTwsiWrite(UINT8 channel, const MV_TWSI_SLAVE* slave, const UINT8* data, UINT32 size);

// A device model on a TWSI bus. The callbacks receive the slave address the
// transfer used (a device may answer several) and return FALSE for no
// acknowledge.
struct TwsiDevice {
    const char* name;
    void* context;
    BOOL (*read)(void* context, UINT32 address, const MV_TWSI_SLAVE* slave, UINT8* data, UINT32 size);
    BOOL (*write)(void* context, UINT32 address, const MV_TWSI_SLAVE* slave, const UINT8* data, UINT32 size);
};

// Attaches a device answering `count` consecutive addresses from
// `firstAddress`; fails when any of them is taken.
STATUS twsiDeviceAttach(unsigned channel, int addressType, UINT32 firstAddress, UINT32 count, const TwsiDevice& device);
STATUS twsiDeviceDetach(unsigned channel, int addressType, UINT32 firstAddress);

} // namespace vx
