// The flash upgrade device "fl": on boards that boot from NOR flash it
// writes a new firmware image (header, then data, in any chunking) into the
// slot of the image that is not running, checks it, and only then writes
// its header, so an interrupted upgrade leaves the running image intact and
// the other slot without a valid header. The same code clears boot-failure
// counts, validates and invalidates images and copies the running image to
// the other slot. This board has no NOR flash: the boot loader publishes no
// layout, so the device is installed but refuses to open and every image
// operation fails.
#pragma once

#include "abi/firmwareImageHeader.h"
#include "platform/vx/iosLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/vxTypes.h"

// The image the board started from: 1 is image 1, any other value image 2.
extern UINT8 fwActiveImageNum;
// Set when the device is installed with duplication on.
extern int gEnableImageDuplication;
// A duplication has been decided.
extern int gDupImage;
// 1: an image must pass the authenticity check before its header is written.
extern int enableSignatureCheck;
// The firmware package producer's key; the first word is the one checked.
extern UINT32 imageKey[1];
constexpr UINT32 kImageKeyDefault = 0x5A4C4B31;

// The transfer states and the regions of the device record.
enum FlState { kFlIdle = 100, kFlHeader = 101, kFlData = 102, kFlPartialData = 103 };

struct FlDev {
    DEV_HDR devHdr;
    bool created;
    SEM_ID IoctlSem;
    SEM_ID mutex; // held by the task that opened the device until it closes it
    UINT32 sector_size;
    int current_state;
    int imageToFlash;
    UINT8* sectorBuf;  // one image sector, allocated at open
    UINT32 sectorAddr; // the next flash sector to program
    UINT32 imageLength;
    UINT32 numBytesRemainingInSectorBuf;
    UINT32 numImageBytesRemaining; // 0 between transfers
    UINT8* hdrBuf;                 // the incoming header, hdr_length bytes
    UINT32 hdr_length;
};

constexpr const char* kFlDeviceName = "fl";
constexpr UINT32 kFlDefaultSectorSize = 8192;

// Ioctl codes.
constexpr int FL_IOCTL_RESET_1 = 0x2001;
constexpr int FL_IOCTL_RESET_2 = 0x2002;
constexpr int FL_IOCTL_RESET_4 = 0x2004;
constexpr int FL_IOCTL_CLEAR_BOOT_COUNT = 0x2005;

// Header check results.
constexpr int kFlashHeaderOk = 0;
constexpr int kFlashHeaderBadMagic = 2;
constexpr int kFlashHeaderTooLong = 3;
constexpr int kFlashHeaderBadCrc = 4;

int flUpgradeInstall(int enableDuplication);
int flDrv();
// The device is "fl" followed by the unit; only unit 0 exists.
int flCreate(const char* name, int unit);

void* flOpen(DEV_HDR* device, const char* name, int flags, int mode);
STATUS flClose(void* value);
ssize_t flWrite(void* value, const char* buffer, size_t bytes);
int flIoctl(void* value, int code, _Vx_ioctl_arg_t argument);

// 0; -1 without a layout, -5 when the erase and -6 when the program fails.
int flClearBootCount(int image);
// 1 valid, 0 not, -1 without a layout.
int flImageValid(int image);
// A header in memory: kFlashHeader..., or -1 without a layout.
int flashCheckHeader(const UINT8* header, UINT32 bytes);
// 1 when the header's authenticity word matches the key.
int flashCheckSignature(const QV_IMAGE_H* header);
// 0, -1 without a layout, -5 when the erase fails.
int flInvalidateImage(int image);
// 0, or -1 when no duplication is due.
int flDecideOnDupImage();
int flDupImage();
bool FlashImageDuplicationEnabled();
// Whether this is the NOR-flash model whose SoC model text holds "78200".
bool IsFlashForZelkoVex();
