// The process's side of the J1 data region "/SHJ1" and of the data fast
// path that the kernel creates. The kernel's transports place host write
// data in the region's buffers (two pools, one 128-byte descriptor per
// buffer); the process tells the kernel where it sees the region, learns
// the pools from the region's header and hands each buffer back by marking
// its descriptor released. The fast path's semaphores, native queues and
// the slots' completion queues (diskcompletion::DiskIOCompleteQ) are opened
// once at start-up and kept for the life of the process.
//
// The partition globals are set at every pack load (SetWPartitionStart,
// then SetupBuffer) before any buffer is released, and only read after.
#pragma once

#include "abi/j1PartitionLayout.h"
#include "abi/rtpKernelNativeQueue.h"
#include "platform/vx/semLib.h"

namespace writebuffer {

extern SEM_ID SharedCommandSem;
extern SEM_ID SharedResponseSem;
extern SEM_ID SharedMultiResponseSem;
extern RtpKernelNativeRequestQueue SharedMultiCommandNativeQ;
extern RtpKernelNativeRequestQueue SharedMultiResourceReleaseNativeQ;

// "/SHJ1" as the process maps it; its header is the kernel's.
extern _J1SharedPartitionInfoStruct* SharedPartitionInfo;
// A second partition; none in this system.
extern unsigned char* SharedOtherPartitionPtr;
// The buffer area: the partition plus its 512-byte header.
extern unsigned char* gDataRegionStart;
extern _WriteBufferPoolInfo* gTransPool;
extern _WriteBufferPoolInfo* gBulkPool;

// Records the write-buffer partition and its size (written into the
// partition's header). The kernel's "/allocator" record describes a
// block-allocator partition, which this region is not: its three words are
// written as zeros so that the kernel's allocator queries stay neutral. A
// missing "/allocator" is an assertion failure.
void SetWPartitionStart(unsigned char* start, unsigned long size, unsigned char* other);

// Publishes the buffer area's start to the kernel (VxSharedPartitionDataStart)
// and takes the two pools from the partition's header.
void SetupBuffer();

// Hands the buffer (one or two consecutive buffers of its pool, by length)
// back to the kernel's allocator; the descriptors marked, 1 or 2. A buffer
// outside the buffer area or whose descriptor does not carry its index's
// signature marks nothing: 0, traced and counted. A descriptor already
// released is an assertion failure.
unsigned long WriteBufferMarkReleased(unsigned char* buffer, unsigned long length);

// The descriptors a release of `length` bytes covers: 2 for 16,385 to
// 32,768 bytes and above 262,144, else 1.
unsigned long WriteBufferDescriptorCount(unsigned long length);

// Releases refused since start-up (outside the buffer area, bad signature).
UINT32 WriteBufferRefusedReleases();

// Tells the kernel that journal buffer space was freed (the buffer and its
// length), so that transfers waiting for buffers go on; the result is not
// used. The transport's freeWriteBuffer and the journal memory pool share it.
void NotifyKernelBufferFreed(unsigned char* buffer, unsigned long length);

// Opens (creating them when absent) the fast path's semaphores, native
// queues and the slots' completion queues; 1 when everything was opened, 0
// otherwise.
int CreateDataFastPathSemaphoresAndNativeQueues();

} // namespace writebuffer
