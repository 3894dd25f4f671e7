// Who the board is. One kernel image serves a family of controller boards;
// each identifies itself through a 16-bit hardware revision register, from
// which the board type (0 to 12) follows, and from the board type every
// per-platform choice: the names printed at start-up and answered to the
// host and to the storage process, the disk slot types, and the platform
// predicates.
#pragma once

#include "platform/vx/vxTypes.h"

enum OX3BoardType {
    ZELKO_PARVOLINE = 0,
    ZELKO_DURAKO = 1,
    ZELKO_GLIMMERTO = 2,
    ZELKO_BALOSK = 3,
    ZELKO_CINDRALO = 4,
    ZELKO_MIROSK = 5,
    ZELKO_TUL = 6,
    ZELKO_PIXOL = 7,
    ZELKO_QUENTO = 8,
    ZELKO_TOLVEN = 9,
    ZELKO_OSK = 10,
    ZELKO_VORUMP = 11,
    ZELKO_FENN_O = 12,
};

enum OX3BoardRev { OX_3_EVT = 0, OX_3_DVT = 1, OX_3_MVT = 2, OX_3_MP = 3 };

enum OX3BoardStuff { DEV_DEBUG_ETHERNET = 0, DEV_NO_DEBUG_ETHERNET = 1 };

// The hardware revision register, a read-only 16-bit device on the SoC's
// device bus, and its fields (shift, mask).
constexpr UINT32 kHwRevisionRegisterAddress = 0xF4000000;
constexpr UINT32 kHwRevStuffShift = 0;
constexpr UINT32 kHwRevSpinShift = 3;
constexpr UINT32 kHwRevRevShift = 6;
constexpr UINT32 kHwRevTypeShift = 9;
constexpr UINT32 kHwRevDebugShift = 12;
constexpr UINT32 kHwRevFieldMask = 0x7;
constexpr UINT32 kHwRevDebugMask = 0xF;

// The register is read once and kept; erasing the copy makes the next
// access read the hardware again (the board type stays as first found).
UINT32 hwRevRead();
UINT32 hwRevReadField(UINT32 shift, UINT32 mask);
void hwRevStashErase();

UINT32 hwBoardStuff();
UINT32 hwBoardSpin();
UINT32 hwBoardRev();
UINT32 hwBoardType();
UINT32 hwDebugBits();
int getBoardStuffingNumber();
int getOXBoardStuffingNumber();
int getBoardVersionNumber();
int getOXBoardVersionNumber();
int getBoardDebugBits();

// Fixed by the first call for the life of the kernel.
int getOXBoardType();
int getBoardDebugModeEnabled();
void bspInitialiseBoardInformationStructures();

// Each true when the board type is the platform's.
BOOL opTypeIsParvoLine();
BOOL opTypeIsDurako();
BOOL opTypeIsGlimmerto();
BOOL opTypeIsBalosk();
BOOL opTypeIsCindralo();
BOOL opTypeIsMirosk();
BOOL opTypeIsTul();
BOOL opTypeIsPixol();
BOOL opTypeIsTolven();

// The name tables, each a pure function of its number.
const char* opProjectName(int boardType);
const char* opProductName(int boardType);
const char* opProductOnlyName(int boardType);
const char* opVendorName(int boardType);
// The per-platform line printed at start-up under the names.
const char* opProjectTagline(int boardType);
const char* opRevName(int boardVersion);
const char* opStuffDescr(int stuffing);

// The platform code the storage process knows the board by: board type + 1
// for the known types, 14 otherwise.
constexpr UINT32 kPlatformCodeUnknown = 14;
UINT32 opPlatformCode(int boardType);

// The SoC stepping: 1 (A0) or 2 (B0).
constexpr UINT32 kSocDeviceIdRegister = 0xD0042008;
int getCpuRevision();

// Disk slot types of slots 0 to 5: 1 an ordinary bay; 2 and 3 the bays the
// storage process treats apart (3 the cache-module slot).
constexpr int kDiskSlotTypeSlots = 6;
constexpr UINT32 kDiskSlotOrdinary = 1;
constexpr UINT32 kDiskSlotCache = 3;
void diskSlotTypesGet(int boardType, UINT32 types[kDiskSlotTypeSlots]);

// The board's I2C expanders (7-bit addresses, address type 0).
int mvBoardRedGrnLedTwsiAddrGet();
int mvBoardRedGrnLedTwsiAddrTypeGet();
int mvBoardBlueLedTwsiAddrGet();
int mvBoardBlueLedTwsiAddrTypeGet();
int mvBoardDrivePwrTwsiAddrGet();
int mvBoardDrivePwrTwsiAddrTypeGet();
