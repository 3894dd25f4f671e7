// The character I/O layer: polled character devices (the board's UARTs)
// behind one table of functions, so that early start-up code and debug
// loops can talk to a serial line without the operating system's drivers.
// A device handle is its table entry.
#pragma once

#include "platform/vx/vxTypes.h"

struct ChrIOTable;
using ChrIOHandle = ChrIOTable*;

struct ChrIOTable {
    ChrIOHandle (*chrIODeviceAttach)(const char* name);
    void (*chrIOSendCharacter)(ChrIOHandle handle, char c);
    UINT8 (*chrIOReadCharacter)(ChrIOHandle handle);
    UINT32 (*chrIOCheckDeviceStatus)(ChrIOHandle handle);
    void* workSpace;
};

// Device status bits.
constexpr UINT32 ERROR_CONDITION = 1;
constexpr UINT32 OUTPUT_BUFFER_FULL = 16;
constexpr UINT32 CHARACTER_WAITING = 32;

constexpr int kChrIOMaxDrivers = 10;

// Appends a driver (a record whose attach function the layer asks); a
// driver already registered, or one beyond the tenth, is ignored.
void registerChrIODevice(const ChrIOTable* driver);

// The first non-zero handle of the registered drivers' attach functions,
// in registration order; 0 when none answers.
ChrIOHandle chrIODeviceAttach(const char* name);

// Without waiting.
void chrIOSendCharacter(ChrIOHandle handle, char c);
UINT8 chrIOReadCharacter(ChrIOHandle handle);
UINT32 chrIOCheckDeviceStatus(ChrIOHandle handle);

// Time-outs in microseconds, 0 for none. 0 when done, 1 when timed out.
[[nodiscard]] int chrIOWaitAndSendCharacterWithTimeout(ChrIOHandle handle, char c, UINT32 timeoutUs);
void chrIOWaitAndSendCharacter(ChrIOHandle handle, char c);
[[nodiscard]] int chrIOWaitAndReadCharacterWithTimeout(ChrIOHandle handle, UINT8* c, UINT32 timeoutUs);
UINT8 chrIOWaitAndReadCharacter(ChrIOHandle handle);

void chrIOSendString(ChrIOHandle handle, const char* text);
// A line feed, then a carriage return.
void chrIOSendNL(ChrIOHandle handle);
// "0x" and eight upper-case hexadecimal digits.
void chrIOSend32BitHexNumber(ChrIOHandle handle, UINT32 value);

// A small formatter over up to six 32-bit arguments: "%c", "%d" and "%ll"
// (unsigned decimal), "%l" before any other character (unsigned decimal,
// the character then sent as text), "%s", "%x" ("0x" and 8 digits); '%'
// before anything else is sent as it is. A conversion beyond the sixth
// argument sends nothing.
void chrIOSendMsg(ChrIOHandle handle, const char* format, UINT32 a1 = 0, UINT32 a2 = 0, UINT32 a3 = 0, UINT32 a4 = 0,
                  UINT32 a5 = 0, UINT32 a6 = 0);
