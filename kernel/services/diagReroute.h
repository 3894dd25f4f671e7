// The diagnostic re-route driver: the device "diagLog" becomes the global
// standard output and error, keeps every console byte in a ring (a heap
// buffer at first, then the persistent region "STDO", which outlives a
// warm reset and a power cut while the battery holds) and passes it on to
// the console. Read back, it gives the live console between two banners.
// The ring's text becomes a crash log (crashLogs.h).
#pragma once

#include <cstddef>

#include "platform/vx/iosLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

// The ring's start and end header in "STDO", little-endian. Both carry the
// same position; the writer updates them by turns, one per byte, so that a
// reset in the middle of an update leaves one of them consistent.
struct _drHeader {
    UINT32 drSignature;
    UINT32 drVersion;
    UINT32 drSize;         // the header's own size
    UINT32 drWritePointer; // offset in the ring of the next byte to write
    UINT32 drWrapped;      // BOOL: the ring has wrapped at least once
};
using DR_HEADER = _drHeader;
static_assert(sizeof(DR_HEADER) == 20);
static_assert(offsetof(DR_HEADER, drWritePointer) == 12);
static_assert(offsetof(DR_HEADER, drWrapped) == 16);

constexpr UINT32 kDrSignature = 0xFEEDBEEF;
constexpr UINT32 kDrVersion = 2;

constexpr const char* kDrDeviceName = "diagLog";
constexpr const char* kDrRegionName = "STDO";
// What "STDO" leaves of the arena's free space for the other persistent regions.
constexpr int kDrRegionReserve = 16384;
constexpr int kDrRegionMode = 1;
// The ring until "STDO" exists.
constexpr unsigned kDrEarlyBufferSize = 102400;
constexpr size_t kDrBannerSize = 80;
// Where the reader writes the time into a banner.
constexpr size_t kDrBannerTimeAt = 46;

enum DR_SWITCH {
    DR_PASS_THRU = 0,    // only to the console device
    DR_GOTO_PM_ONLY = 1, // only into the ring
    DR_SEND_TO_BOTH = 2, // into the ring, then to the console
};

// Control requests: the command, then its argument.
constexpr int kDrIoctlSwitch = 0x1000;
constexpr int kDrSwitchPmOnly = 0x1001;
constexpr int kDrSwitchBoth = 0x1002;
constexpr int kDrSwitchPassThru = 0x1004;
constexpr int kDrIoctlClear = 0x2000;
constexpr int kDrClearKeepEdr = 0x2001;
constexpr int kDrClearWithEdr = 0x2002;
constexpr int kDrIoctlClearOnly = 0x3000;

// The errno of a file entry whose driver has no write routine.
constexpr int kDrNoWriteRoutine = 35;

// Clear the error log after a crash log; a clear request sets it.
extern BOOL clear_edr;

struct drDev {
    DEV_HDR devHdr;
    BOOL created;
    SEM_ID QGuardSem;     // the ring and the read state
    SEM_ID IoctlGuardSem; // control requests
    DR_SWITCH whichWay;
    int free_space; // the arena's, when "STDO" was opened
    int sdo_region_no;
    UINT8* buf_start;
    unsigned buf_size;
    unsigned p;       // write position
    unsigned pAtOpen; // write position when the reader opened the device
    unsigned readPos;
    BOOL wrapped;
    BOOL bReadStage; // 0 start banner, 1 ring text, 2 end banner
    int readPosStr;  // position inside the banner being read
};
using DR_DEV = drDev;
extern DR_DEV drDevice;

extern DR_HEADER* drHeaderStart;
extern DR_HEADER* drHeaderEnd;
extern DR_HEADER* drHeaderCurrent; // the one to update next
extern int drDrvNum;
extern int _DEF_STD_OUT_;
extern int _DEF_STD_ERR_;
extern int _DR_FD_;
extern BOOL _DR_SUBSTITUTED;
extern FD_ENTRY* redirectDrv; // the standard output before the redirection
extern char diagLogStartString[kDrBannerSize];
extern char diagLogEndString[kDrBannerSize];

// Start-up of the root task: drInstall, then drStartLogging.
void drDrvLaunch();
// drDrv, then the device "diagLog" unit 0; 0 or -1.
int drInstall();
// Installs the driver once; 0 or -1.
int drDrv();
// Unit 0 only; fails when the driver is missing or the device exists.
int drCreate(const char* name, int unit);
// Makes the device the global standard output and error.
void drStartLogging();
// Moves the ring into "STDO". `lastRun` is called while the ring holds the
// last run's text alone (it makes the crash log of it); this run's text so
// far follows once it has returned.
void drRingMoveToPersistent(void (*lastRun)());

void* drOpen(DEV_HDR* device, const char* remainder, int flags, int mode);
STATUS drClose(void* device);
ssize_t drRead(void* device, char* buffer, size_t length);
ssize_t drWrite(void* device, const char* buffer, size_t length);
int drIoctl(void* device, int command, _Vx_ioctl_arg_t argument);

// Stores bytes into the ring; the count.
int drWrPM(DR_DEV* device, const char* buffer, int length);
// Stops the redirection into the ring and empties it.
void clearDumpIXO();
// The ring's text in order, oldest first (at most `size` bytes: the newest
// are kept); the byte count. The text a crash log holds.
size_t drRingCopy(char* out, size_t size);
// The bytes the ring holds.
unsigned drRingBytes();

// Header checks and repair.
bool drHdrValid(const DR_HEADER* header);
void drHdrPointerFixup(DR_HEADER* header, unsigned max);

// Set once console output is polled (enableForcePollPrint).
extern int forcePollPrint;
// From now on console text is written out within each print, not passed on
// later, so that what a bring-down prints survives the reset or power cut
// that ends it.
void enableForcePollPrint();

void drDrvShow();
void drFinalKernelInit();
// Calls the write routine of a file entry's driver with the entry's value;
// -1 (errno kDrNoWriteRoutine) when there is none.
ssize_t iosFdEntryWriteDR(FD_ENTRY* entry, const char* buffer, size_t length);
