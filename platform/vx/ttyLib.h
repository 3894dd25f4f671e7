// Serial lines "/tyCo/0" to "/tyCo/2": the board's UART channels as tty
// devices. Each line has a far end: a board device model (the PMU on
// "/tyCo/2"), or the host's terminal for the console line "/tyCo/0". What the
// firmware writes reaches the far end as it is written; what the far end
// sends waits in the line's receive buffer (512 characters; more is lost, as
// on a UART) until the firmware reads it. Lines are raw: no echo, no line
// editing.
//
// A read waits for at least one character, except on a descriptor opened
// with O_NONBLOCK (or switched with FIONBIO), where it returns 0 when none
// waits. Control functions: FIONREAD (characters waiting), FIONWRITE (0:
// output never waits), FIOFLUSH and FIORFLUSH (discard what waits),
// FIOWFLUSH, FIOBAUDRATE, FIOISATTY, FIONBIO; the SIO_ codes go to the line's
// channel as sioIoctl does.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

struct SIO_CHAN; // one serial channel

constexpr int SIO_BAUD_SET = 0x1003;
constexpr int SIO_BAUD_GET = 0x1004;
constexpr int SIO_MODE_SET = 0x1007;
constexpr int SIO_MODE_GET = 0x1008;
constexpr int SIO_AVAIL_MODES_GET = 0x1009;

constexpr int SIO_MODE_POLL = 1;
constexpr int SIO_MODE_INT = 2;

namespace vx {

constexpr int kSerialChannels = 3;
constexpr size_t kSerialRxBufferSize = 512;
constexpr int kSerialDefaultBaud = 115200;

struct SerialFarEnd {
    // Receives what the firmware transmits, in the writing task; must not
    // block (it may answer at once with serialFarEndSend).
    void (*transmit)(void* context, const char* data, size_t length);
    void* context;
};

// Adds the lines to the I/O system (once).
STATUS ttyLinesCreate();
// Null for a channel the board does not have.
SIO_CHAN* sysSerialChanGet(int channel);
// SIO_BAUD_SET (arg: the rate), SIO_BAUD_GET and SIO_MODE_GET (arg: int*),
// SIO_MODE_SET (arg: the mode), SIO_AVAIL_MODES_GET (arg: int*). Returns OK,
// EIO for a bad argument, ENOSYS for another command.
int sioIoctl(SIO_CHAN* chan, int cmd, void* arg);
// Polled output and input (used with interrupts locked); input returns
// EAGAIN when no character waits.
int sioPollOutput(SIO_CHAN* chan, char c);
int sioPollInput(SIO_CHAN* chan, char* c);

// Connects (or, with null, disconnects) the far end of a line; a line
// without one transmits into nothing. The console line starts connected to
// the host's terminal (consoleTerminal).
STATUS serialFarEndAttach(int channel, const SerialFarEnd* farEnd);
// The far end sends characters to the firmware; returns how many fitted.
size_t serialFarEndSend(int channel, const char* data, size_t length);

} // namespace vx
