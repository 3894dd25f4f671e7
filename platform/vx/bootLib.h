// The boot line: the text in which the boot loader hands the kernel its boot
// device, network addresses, flags and startup script, and its parser. The
// syntax, fields separated by blanks:
//   dev(unit,proc)host:file e=addr[:mask] b=addr h=addr g=addr u=user
//   pw=password f=flags tn=targetName s=startupScript o=other
// Everything after the device is optional; values hold no blanks.
#pragma once

#include <cstddef>

#include "platform/vx/vxTypes.h"

namespace vx {

constexpr size_t BOOT_LINE_SIZE = 255;

constexpr size_t BOOT_DEV_LEN = 40;
constexpr size_t BOOT_HOST_LEN = 40;
constexpr size_t BOOT_ADDR_LEN = 40;
constexpr size_t BOOT_FILE_LEN = 160;
constexpr size_t BOOT_USR_LEN = 40;
constexpr size_t BOOT_PASSWORD_LEN = 40;
constexpr size_t BOOT_OTHER_LEN = 160;

// Boot flags (f=).
constexpr int SYSFLG_SYS_MODE_DEBUG = 0x400; // error reporting starts in lab mode

struct BOOT_PARAMS {
    char bootDev[BOOT_DEV_LEN];
    char hostName[BOOT_HOST_LEN];
    char targetName[BOOT_HOST_LEN]; // tn=
    char ead[BOOT_ADDR_LEN];        // e=, own address with optional ":mask"
    char bad[BOOT_ADDR_LEN];        // b=, own backplane address
    char had[BOOT_ADDR_LEN];        // h=, host address
    char gad[BOOT_ADDR_LEN];        // g=, gateway address
    char bootFile[BOOT_FILE_LEN];
    char startupScript[BOOT_FILE_LEN]; // s=
    char usr[BOOT_USR_LEN];            // u=
    char passwd[BOOT_PASSWORD_LEN];    // pw=
    char other[BOOT_OTHER_LEN];        // o=
    int unitNum;
    int procNum;
    int flags; // f=, decimal or 0x-hexadecimal
};

// Parses a boot line into `params` (cleared first). Returns where parsing
// stopped: the terminating NUL when the whole line was understood, else the
// start of the field that was not (unknown key, bad number, value too long
// for its field). Null arguments return null.
const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* params);

// The processes to launch: the startup script's text after its first "#",
// or null when it holds none.
const char* bootRtpListGet(const BOOT_PARAMS* params);

// The boot line as the boot loader reads it from a host file (a symbolic
// link is not followed): up to the first line end, at most BOOT_LINE_SIZE
// characters, into `line` (BOOT_LINE_SIZE + 1 bytes, terminated). Sets
// `cut` when the line was longer. -1 with errno when the file cannot be
// read; 0 when it is empty; 1 otherwise.
int bootLineFileRead(const char* path, char* line, bool* cut);

} // namespace vx
