// The polled driver of the board's two 16550 UARTs, for the console's early
// set-up and the debug loops: the UART table, the character I/O entries
// that make each UART a device of the character I/O layer, and the
// register-level routines.
#pragma once

#include "kernel/services/chrIO.h"
#include "platform/vx/vxTypes.h"

// One UART: the addresses of its registers and its input clock.
struct Ws16550 {
    const char* name;
    UINT32 transmitter;
    UINT32 receiver;
    UINT32 divLow;
    UINT32 divHigh;
    UINT32 iir;
    UINT32 lcr;
    UINT32 mcr;
    UINT32 lsr;
    UINT32 msr;
    UINT32 dma;
    UINT32 inputFreqInHz;
};

constexpr UINT8 kUart16550LcrDivisorAccess = 0x80;
constexpr UINT8 kUart16550Lcr8N1 = 0x03;
constexpr UINT8 kUart16550LsrDataReady = 0x01;
constexpr UINT8 kUart16550LsrThrEmpty = 0x20;

// The UART count, and the starts of the two tables.
int getNumberOfUarts();
ChrIOTable* getChrIOTableStart();
Ws16550* getWs16550TableStart();
// Sets every UART's input clock to the SoC's core clock.
void initWs16550Table();

// Sets up the tables, registers the driver with the character I/O layer
// (once) and returns the first UART's handle, or 0 without UARTs.
ChrIOHandle uart16550Initialise();
// Divisor latch from the input clock, then 8 data bits, 1 stop bit, no parity.
void uart16550InitUART(ChrIOHandle handle, UINT32 baud);

// The driver's character I/O functions. Attach answers the first UART
// whatever the name.
ChrIOHandle uart16550DeviceAttach(const char* name);
void uart16550SendCharacter(ChrIOHandle handle, char c);
void uart16550WaitAndSendCharacter(ChrIOHandle handle, char c);
UINT8 uart16550ReadCharacter(ChrIOHandle handle);
UINT8 uart16550WaitAndReadCharacter(ChrIOHandle handle);
UINT8 uart16550ReadLSR(ChrIOHandle handle);
void uart16550SetLCR(ChrIOHandle handle, UINT8 value);
// Line status in bits 24-31, modem status in 16-23, OUTPUT_BUFFER_FULL
// while the holding register is not empty, CHARACTER_WAITING on data ready.
UINT32 uart16550CheckDeviceStatus(ChrIOHandle handle);

UINT8 read16550UartRegister(UINT32 address);
void write16550UartRegister(UINT32 address, UINT8 value);
