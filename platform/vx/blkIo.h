// The operating system's block device: a driver's record of a disk as a
// sequence of fixed-size blocks, with the routines that read and write them.
// An extended block device (xbdLib.h) wraps one to publish it by name.
#pragma once

#include <cstdint>

#include "platform/vx/vxTypes.h"

struct BLK_DEV;

using BLK_RW_PTR = STATUS (*)(BLK_DEV* pDev, UINT64 lba, int numBlks, char* buffer);
using BLK_IOCTL_PTR = STATUS (*)(BLK_DEV* pDev, int function, intptr_t arg);
using BLK_DEV_PTR = STATUS (*)(BLK_DEV* pDev);

struct BLK_DEV {
    BLK_RW_PTR bd_blkRd;
    BLK_RW_PTR bd_blkWrt;
    BLK_IOCTL_PTR bd_ioctl;
    BLK_DEV_PTR bd_reset;
    BLK_DEV_PTR bd_statusChk;
    BOOL bd_removable;
    UINT32 bd_nBlocks;
    UINT32 bd_bytesPerBlk;
    UINT32 bd_blksPerTrack;
    UINT32 bd_nHeads;
    int bd_retry;
    int bd_mode; // the open modes of <fcntl.h>: O_RDWR for a writable disk
    BOOL bd_readyChanged;
};
