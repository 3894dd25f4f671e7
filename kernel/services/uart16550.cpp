#include "kernel/services/uart16550.h"

#include "platform/board/regBus.h"
#include "platform/board/socHal.h"

namespace {

constexpr int kUarts = 2;
constexpr UINT32 kCoreClockBeforeInit = 166000000;

// A UART's registers at the standard 16550 positions with a 4-byte stride.
constexpr Ws16550 uartAt(const char* name, UINT32 base)
{
    return {name,        base,        base,        base,        base + 0x04, base + 0x08,
            base + 0x0C, base + 0x10, base + 0x14, base + 0x18, base,        kCoreClockBeforeInit};
}

Ws16550 myUartArray[kUarts] = {uartAt("16550 UART 0", 0xD0012000), uartAt("16550 UART 1", 0xD0012100)};
ChrIOTable uart16500ChrIOTable[kUarts];

const ChrIOTable uart16550ChrIOTable = {uart16550DeviceAttach, uart16550SendCharacter, uart16550ReadCharacter,
                                        uart16550CheckDeviceStatus, nullptr};

int uartCount = 0;

const Ws16550& uartOf(ChrIOHandle handle) { return *static_cast<const Ws16550*>(handle->workSpace); }

} // namespace

int getNumberOfUarts() { return kUarts; }

ChrIOTable* getChrIOTableStart() { return uart16500ChrIOTable; }

Ws16550* getWs16550TableStart() { return myUartArray; }

void initWs16550Table()
{
    for (Ws16550& uart : myUartArray) {
        uart.inputFreqInHz = vx::mvBoardTclkGet();
    }
}

ChrIOHandle uart16550Initialise()
{
    uartCount = getNumberOfUarts();
    ChrIOTable* entries = getChrIOTableStart();
    Ws16550* uarts = getWs16550TableStart();
    initWs16550Table();
    for (int i = 0; i < uartCount; ++i) {
        entries[i] = uart16550ChrIOTable;
        entries[i].workSpace = &uarts[i];
    }
    registerChrIODevice(&uart16550ChrIOTable);
    return uartCount > 0 ? &entries[0] : nullptr;
}

void uart16550InitUART(ChrIOHandle handle, UINT32 baud)
{
    const Ws16550& uart = uartOf(handle);
    UINT32 divisor = (uart.inputFreqInHz / 16) / baud;
    write16550UartRegister(uart.lcr, kUart16550LcrDivisorAccess);
    write16550UartRegister(uart.divLow, static_cast<UINT8>(divisor & 0xFF));
    write16550UartRegister(uart.divHigh, static_cast<UINT8>((divisor >> 8) & 0xFF));
    write16550UartRegister(uart.lcr, kUart16550Lcr8N1);
}

ChrIOHandle uart16550DeviceAttach(const char*) { return uartCount > 0 ? &uart16500ChrIOTable[0] : nullptr; }

void uart16550SendCharacter(ChrIOHandle handle, char c)
{
    write16550UartRegister(uartOf(handle).transmitter, static_cast<UINT8>(c));
}

void uart16550WaitAndSendCharacter(ChrIOHandle handle, char c)
{
    while ((uart16550ReadLSR(handle) & kUart16550LsrThrEmpty) == 0) {}
    uart16550SendCharacter(handle, c);
}

UINT8 uart16550ReadCharacter(ChrIOHandle handle) { return read16550UartRegister(uartOf(handle).receiver); }

UINT8 uart16550WaitAndReadCharacter(ChrIOHandle handle)
{
    while ((uart16550ReadLSR(handle) & kUart16550LsrDataReady) == 0) {}
    return uart16550ReadCharacter(handle);
}

UINT8 uart16550ReadLSR(ChrIOHandle handle) { return read16550UartRegister(uartOf(handle).lsr); }

void uart16550SetLCR(ChrIOHandle handle, UINT8 value) { write16550UartRegister(uartOf(handle).lcr, value); }

UINT32 uart16550CheckDeviceStatus(ChrIOHandle handle)
{
    const Ws16550& uart = uartOf(handle);
    UINT32 lsr = read16550UartRegister(uart.lsr);
    UINT32 msr = read16550UartRegister(uart.msr);
    UINT32 status = (lsr << 24) | (msr << 16);
    if ((lsr & kUart16550LsrThrEmpty) == 0) {
        status |= OUTPUT_BUFFER_FULL;
    }
    if ((lsr & kUart16550LsrDataReady) != 0) {
        status |= CHARACTER_WAITING;
    }
    return status;
}

UINT8 read16550UartRegister(UINT32 address) { return vx::read8(address); }

void write16550UartRegister(UINT32 address, UINT8 value) { vx::write8(address, value); }
