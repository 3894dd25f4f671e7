// The registers of the SoC's UARTs 0 and 1 (16550-compatible, a 4-byte
// stride): the register-level face of the serial lines "/tyCo/0" and
// "/tyCo/1" (platform/vx/ttyLib.h), for polled drivers that bypass the
// operating system's channels. A character written to the transmitter goes
// to the line's far end at once; the receiver holds the next character
// that waits on the line, with data-ready set while it does. The divisor
// latch and the other registers keep what was written. A transmitter can
// be held busy, as a line under flow control would be.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr unsigned kSocUarts = 2;
constexpr UINT32 socUartBase(unsigned unit) { return 0xD0012000 + 0x100 * unit; }
constexpr UINT32 kSocUartSize = 0x20;

// Line status bits.
constexpr UINT8 kUartLsrDataReady = 0x01;
constexpr UINT8 kUartLsrThrEmpty = 0x20;
constexpr UINT8 kUartLsrTransmitterEmpty = 0x40;
// Line control: divisor latch access.
constexpr UINT8 kUartLcrDlab = 0x80;
// Modem status as a connected terminal shows it: CTS, DSR and DCD.
constexpr UINT8 kUartMsrConnected = 0xB0;

// Holds the transmitter busy (holding register full, nothing sent) or lets
// it go.
void socUartTransmitterHold(unsigned unit, BOOL held);

namespace detail {
void socUartsAttach();
} // namespace detail

} // namespace vx
