// The boot line as the board support keeps it: in RAM, where the boot
// loader leaves it and the operating system parses it (here the platform's
// boot-line buffer, sysBootLine(), stands for the RAM at 0x1100, which the
// host cannot map), with a copy kept aside; and in SPI flash, the
// non-volatile copy the operating system reads and writes through
// sysNvRamGet and sysNvRamSet.
#pragma once

#include "platform/board/spiFlash.h"
#include "platform/vx/vxTypes.h"

constexpr int kBootLineCopySize = 255;
// The flash boot line: at most 256 bytes at 2 MiB into the SPI flash.
constexpr int kNvRamBootLineSize = 256;
constexpr UINT32 kNvRamBootLineOffset = 0x200000;
constexpr int kUbootVersionSize = 40;

extern char BL_Copy[kBootLineCopySize];
// The boot loader's version found in the boot line at start-up.
extern char UbootVersion[kUbootVersionSize];

// The SPI flash as start-up found it (sysHwInit initialises it).
MV_SFLASH_INFO* sysSFlashInfo();

void bootlineCopyGrab();
void bootlineCopyRestore();

// Reads length bytes of the flash boot line from offset into string and
// terminates it; -1 for a range outside the boot line or the flash, a
// failed read, or an empty RAM boot line afterwards.
[[nodiscard]] STATUS sysNvRamGet(char* string, int length, int offset);
// Writes length bytes of string at offset of the flash boot line (the
// sector is erased and rewritten, keeping what else it holds); terminates
// the caller's string after them.
[[nodiscard]] STATUS sysNvRamSet(char* string, int length, int offset);
// An erased flash boot line becomes an empty one.
void flashBootSectorInit();

// The default boot line (written when the boot loader left none). The
// addresses are build settings; the password is the board's setting
// (vx::boardBootPassword).
constexpr const char* kDefaultBootHostAddress = "192.168.10.1";
constexpr const char* kDefaultBootTargetAddress = "192.168.10.2";
constexpr const char* kDefaultBootNetmask = "ffffff00";
const char* sysDefaultBootLine();

// The boot line as it may be shown: the password field's value reads
// "****". At most size - 1 characters, terminated.
void sysBootLineForDisplay(const char* line, char* out, size_t size);
