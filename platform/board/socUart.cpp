/*
 * Emulates the UART registers on top of the serial channels that sysSerialChanGet returns. Bus
 * accesses enter through readRegister and writeRegister, which split the offset into unit and
 * register and use that unit's state under its mutex. Input is pulled from the line when the
 * status or data register is read. Output is decided under the mutex and sent after its release.
 */
#include "platform/board/socUart.h"

#include <mutex>

#include "platform/board/boardModels.h"
#include "platform/vx/ttyLib.h"

namespace vx {
namespace {

// Register offsets (a 4-byte stride).
constexpr UINT32 kData = 0x00; // receiver / transmitter, divisor low
constexpr UINT32 kIer = 0x04;  // interrupt enable, divisor high
constexpr UINT32 kIir = 0x08;
constexpr UINT32 kLcr = 0x0C;
constexpr UINT32 kMcr = 0x10;
constexpr UINT32 kLsr = 0x14;
constexpr UINT32 kMsr = 0x18;
constexpr UINT32 kScr = 0x1C;
constexpr UINT32 kUnitStride = 0x100;
// Interrupt identification with nothing pending.
constexpr UINT8 kIirNonePending = 0x01;

struct Uart {
    std::mutex mutex;
    bool held = false;
    bool received = false; // the receiver holds a character
    char receiver = 0;
    UINT16 divisor = 0;
    UINT8 ier = 0;
    UINT8 lcr = 0;
    UINT8 mcr = 0;
    UINT8 scr = 0;
};

// The modulo keeps any unit number inside the array, so 2 selects unit 0. The array is never
// freed.
Uart& uart(unsigned unit)
{
    static auto* uarts = new Uart[kSocUarts];
    return uarts[unit % kSocUarts];
}

// While this bit is set, offsets 0x00 and 0x04 reach the two divisor bytes instead of the data and
// interrupt enable registers.
bool latched(const Uart& u) { return (u.lcr & kUartLcrDlab) != 0; }

// Moves the next waiting character of the line into the receiver.
void receive(Uart& u, unsigned unit)
{
    SIO_CHAN* line = sysSerialChanGet(static_cast<int>(unit));
    // A full receiver is not polled, so an unread character is not overwritten and later ones stay
    // on the line.
    if (!u.received && line != nullptr && sioPollInput(line, &u.receiver) == 0) {
        u.received = true;
    }
}

UINT8 lineStatus(Uart& u, unsigned unit)
{
    receive(u, unit);
    UINT8 status = u.received ? kUartLsrDataReady : 0;
    // An idle transmitter reads 0x60, or 0x61 with a character waiting; a held one shows only the
    // data-ready bit.
    return u.held ? status : status | kUartLsrThrEmpty | kUartLsrTransmitterEmpty;
}

UINT8 takeReceived(Uart& u, unsigned unit)
{
    // Polling here too lets a driver read data without asking for the status first. With nothing
    // waiting, the previous character is returned again.
    receive(u, unit);
    u.received = false;
    return static_cast<UINT8>(u.receiver);
}

UINT8 readByte(Uart& u, unsigned unit, UINT32 offset)
{
    switch (offset) {
    case kData:
        return latched(u) ? static_cast<UINT8>(u.divisor & 0xFF) : takeReceived(u, unit);
    case kIer:
        return latched(u) ? static_cast<UINT8>(u.divisor >> 8) : u.ier;
    case kIir:
        return kIirNonePending;
    case kLcr:
        return u.lcr;
    case kMcr:
        return u.mcr;
    case kLsr:
        return lineStatus(u, unit);
    case kMsr:
        return kUartMsrConnected;
    case kScr:
        return u.scr;
    default:
        return 0;
    }
}

// True when the value is a character to transmit.
bool writeByte(Uart& u, UINT32 offset, UINT8 value)
{
    switch (offset) {
    case kData:
        if (!latched(u)) {
            // A character written while the transmitter is held is dropped, not queued for later.
            return !u.held;
        }
        // Each write replaces one half of the divisor: 0x0D here and 0x01 at the next register
        // give 0x010D.
        u.divisor = static_cast<UINT16>((u.divisor & 0xFF00) | value);
        return false;
    case kIer:
        if (latched(u)) {
            u.divisor = static_cast<UINT16>((u.divisor & 0x00FF) | (value << 8));
        } else {
            u.ier = value;
        }
        return false;
    case kLcr:
        u.lcr = value;
        return false;
    case kMcr:
        u.mcr = value;
        return false;
    case kScr:
        u.scr = value;
        return false;
    default:
        return false; // FIFO control and the status registers take nothing
    }
}

// Only the low byte of each register exists.
bool isRegister(UINT32 offset) { return offset % 4 == 0 && offset % kUnitStride < kSocUartSize; }

UINT32 readRegister(void*, UINT32 offset, unsigned)
{
    if (!isRegister(offset)) {
        return 0;
    }
    unsigned unit = offset / kUnitStride;
    Uart& u = uart(unit);
    std::lock_guard<std::mutex> lock(u.mutex);
    return readByte(u, unit, offset % kUnitStride);
}

void writeRegister(void*, UINT32 offset, UINT32 value, unsigned)
{
    if (!isRegister(offset)) {
        return;
    }
    unsigned unit = offset / kUnitStride;
    Uart& u = uart(unit);
    bool send = false;
    {
        std::lock_guard<std::mutex> lock(u.mutex);
        send = writeByte(u, offset % kUnitStride, static_cast<UINT8>(value));
    }
    SIO_CHAN* line = sysSerialChanGet(static_cast<int>(unit));
    if (send && line != nullptr) {
        // Outside the model's lock: the far end may answer at once.
        sioPollOutput(line, static_cast<char>(value));
    }
}

} // namespace

void socUartTransmitterHold(unsigned unit, BOOL held)
{
    Uart& u = uart(unit);
    std::lock_guard<std::mutex> lock(u.mutex);
    u.held = held != FALSE;
}

namespace detail {
void socUartsAttach()
{
    // One range of 0x120 bytes covers both units and the gap between them, which isRegister
    // filters out.
    regBusAttachBuiltin(
        {"UARTs", socUartBase(0), kUnitStride * (kSocUarts - 1) + kSocUartSize, nullptr, readRegister, writeRegister});
}
} // namespace detail

} // namespace vx
