// The layout of the J1 write-buffer region "/SHJ1": a partition header in
// its first 512 bytes, then the data area with the Trans pool's buffers
// (2048 x 16 KiB), the Bulk pool's buffers (256 KiB each) and one 128-byte
// descriptor per buffer. The kernel owns the free lists; the storage
// process owns each descriptor's release flag.
#pragma once

#include "abi/abiTypes.h"

enum class WriteBufferType : UINT32 { None = 0, Bulk = 1, Trans = 2 };

// Kernel-heap records named by the pool information; opaque to the process.
struct PoolAllocatorPrivateInfo;

struct _WriteBufferPoolInfo {
    UINT32 BufferStartOffset; // first buffer, from the data start
    UINT32 BufferEndOffset;   // last byte of the buffers
    UINT32 DescStartOffset;   // first descriptor, from the data start
    UINT32 DescEndOffset;     // last byte of the descriptors
    WriteBufferType Type;
    UINT32 NumBuffers;
    UINT32 BufferSize;
    abi_u64 miss_counter_single;
    abi_u64 miss_counter_double;
    abi_u64 hit_counter_single;
    abi_u64 hit_counter_double;
    PoolAllocatorPrivateInfo* LxPrivate; // the free lists
    PoolAllocatorPrivateInfo* VxPrivate; // the allocation statistics
};
static_assert(sizeof(_WriteBufferPoolInfo) == 68);
static_assert(offsetof(_WriteBufferPoolInfo, Type) == 16 && offsetof(_WriteBufferPoolInfo, miss_counter_single) == 28);
static_assert(offsetof(_WriteBufferPoolInfo, LxPrivate) == 60 && offsetof(_WriteBufferPoolInfo, VxPrivate) == 64);

// Named after the J1 partition so that it does not clash with the NVRAM
// allocator's partition header.
struct _J1SharedPartitionInfoStruct {
    UINT32 SharedPartitionSize;
    UINT32 SharedPartitionDataRegionSize;   // size - 512
    UINT32 SharedPartitionBufferRegionSize; // 32 MiB + bulk count x 256 KiB
    _WriteBufferPoolInfo TransPoolInfo;
    _WriteBufferPoolInfo BulkPoolInfo;
    UINT8* LxSharedPartitionDataStart; // written by the kernel
    UINT8* VxSharedPartitionDataStart; // written by the process; the kernel's release path reads it
};
static_assert(sizeof(_J1SharedPartitionInfoStruct) == 156);
static_assert(offsetof(_J1SharedPartitionInfoStruct, TransPoolInfo) == 12);
static_assert(offsetof(_J1SharedPartitionInfoStruct, BulkPoolInfo) == 80);
static_assert(offsetof(_J1SharedPartitionInfoStruct, LxSharedPartitionDataStart) == 148);
static_assert(offsetof(_J1SharedPartitionInfoStruct, VxSharedPartitionDataStart) == 152);

struct _WriteBufferDescriptor {
    UINT32 releasedToAllocator; // 1: free, or released and waiting to be collected; 0: allocated
    UINT32 signature;           // kJ1DescriptorSignature + index within the pool
    _WriteBufferDescriptor* next;
    _WriteBufferDescriptor* prev;
    _WriteBufferDescriptor* buddy; // first of a free pair: the second; else null
    UINT8* writeBuffer;
    UINT32 allocCount;
    UINT32 collectCount;
    UINT32 collectMe; // 1 while allocated
    UINT8 reservedForAllocator[28];
    UINT32 pacingDelay;
    UINT32 allocTime;
    UINT32 releaseTime;
    UINT32 threadID;
    UINT8 padding[48];
};
static_assert(sizeof(_WriteBufferDescriptor) == 128);
static_assert(offsetof(_WriteBufferDescriptor, buddy) == 16 && offsetof(_WriteBufferDescriptor, writeBuffer) == 20);
static_assert(offsetof(_WriteBufferDescriptor, collectMe) == 32 && offsetof(_WriteBufferDescriptor, pacingDelay) == 64);
static_assert(offsetof(_WriteBufferDescriptor, threadID) == 76 && offsetof(_WriteBufferDescriptor, padding) == 80);

constexpr UINT32 kJ1DescriptorSignature = 0xFEED0000;

// Geometry.
constexpr UINT32 kJ1HeaderSize = 512;
constexpr UINT32 kJ1TransBufferSize = 16384;
constexpr UINT32 kJ1TransBufferCount = 2048;
constexpr UINT32 kJ1BulkBufferSize = 0x40000;
constexpr UINT32 kJ1TransAreaSize = kJ1TransBufferCount * (kJ1TransBufferSize + sizeof(_WriteBufferDescriptor));
constexpr UINT32 kJ1BulkStride = kJ1BulkBufferSize + sizeof(_WriteBufferDescriptor);
constexpr UINT32 kJ1BulkBufferStart = kJ1TransBufferCount * kJ1TransBufferSize;
// Writes up to this size go to the Trans pool.
constexpr UINT32 kJ1TransMaxBytes = 2 * kJ1TransBufferSize;
static_assert(kJ1TransAreaSize == 0x2040000 && kJ1BulkStride == 0x40080 && kJ1BulkBufferStart == 0x2000000);

// Bulk buffers that fit a region of `size` bytes (before rounding to pairs).
constexpr UINT32 j1BulkBufferFit(UINT32 size)
{
    return size > kJ1TransAreaSize ? (size - kJ1TransAreaSize) / kJ1BulkStride : 0;
}
