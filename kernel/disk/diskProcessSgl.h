// A scatter-gather list the storage process hands to a disk device ("/sataNN"
// through the disk system call, or "/disk"), taken into the kernel.
#pragma once

#include <vector>

#include "kernel/disk/diskTypes.h"

// Copies the process's `count` elements at `listAddress` into `list` and
// checks them: 1 to 512 elements, each buffer the process's for
// `bufferAccess` over its count x 512 bytes and on a cache line, room for
// `lengthInLba` units in all. A bad address is
// DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS, a misaligned buffer
// DISK_ERROR_COMMAND_BUFFER_BAD_ALIGNMENT, a bad count or too little room
// DISK_ERROR_COMMAND_BAD_PARAMS.
DiskInterfaceReturnCode diskTakeInProcessSgl(const void* listAddress, UINT32 count, UINT32 lengthInLba,
                                             int bufferAccess, std::vector<DiskSglElement>& list);
