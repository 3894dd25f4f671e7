// The requests of the kernel's "/disk" device: a 36-byte header common to
// all, then a body per command. Little-endian, fields aligned to at most 4
// bytes; the storage process and the kernel share these layouts exactly.
#pragma once

#include <cstddef>

#include "abi/abiTypes.h"
#include "abi/diskRawPacket.h"

namespace zelko::abi {

// Bits of `command.flags`.
constexpr UINT16 DISK_COMMAND_FLAG_DEBUG_TRACE = 0x1; // trace the request on the console
constexpr UINT16 DISK_COMMAND_FLAG_OXA_SGL = 0x10;    // carry out the data transfer

// The codes of `command.base`.
enum Disk2Command : UINT16 {
    DISK_2_GET_INTERFACE_CAPABILITIES_CMD = 4097,
    DISK_2_SET_INTERFACE_MODE_CMD = 4098,
    DISK_2_SLOT_POWER_CONTROL_CMD = 4101,
    DISK_2_GET_SLOT_STATUS_CMD = 4102,
    DISK_2_GET_DRIVE_INSERT_STATUS_CMD = 4103,
    DISK_2_READ_CMD = 4112,
    DISK_2_WRITE_CMD = 4113,
    DISK_2_RESET_DISK_CMD = 4114,
    DISK_2_FLUSH_WRITE_CACHE_CMD = 4115,
    DISK_2_CHECK_DRIVE_STATUS_CMD = 4116,
    DISK_2_FREE_BLOCKS_CMD = 4117,
    DISK_2_FREE_DISK_CMD = 4118,
    DISK_2_GET_DRIVE_CAPABILITIES_CMD = 4128,
    DISK_2_GET_DRIVE_STATUS_CMD = 4129,
    DISK_2_SET_DRIVE_MODE_CMD = 4130,
    DISK_2_SET_SMART_FEATURE_CMD = 4131,
    DISK_2_GET_SMART_CMD = 4132,
    DISK_2_BUILD_SGL_CMD = 4144,
};

// The drive-status attribute ids (indexes into `attributes`).
enum ZelkoMonitorId : UINT32 {
    ZELKO_MONITOR_ID_TEMPERATURE = 0,
    ZELKO_MONITOR_ID_SSD_LIFE_REMAINING = 1,
    ZELKO_MONITOR_ID_SSD_LBAS_WRITTEN = 2,
    ZELKO_MONITOR_ID_CAPABILITES_FLAGS = 3,
};
constexpr UINT32 kDisk2AttributeCount = 32;

struct Disk2CommandWord {
    UINT16 flags;
    UINT16 base;
};

struct Disk2RequestHeader {
    Disk2CommandWord command;
    Disk2CommandWord status; // status.base: the request's DiskInterfaceReturnCode
    UINT32 tag;
    UINT32 timeoutInSecs;
    UINT32 transactionId;
    UINT32 scratch[4];
};
static_assert(sizeof(Disk2RequestHeader) == 36 && offsetof(Disk2RequestHeader, status) == 4 &&
              offsetof(Disk2RequestHeader, tag) == 8 && offsetof(Disk2RequestHeader, timeoutInSecs) == 12 &&
              offsetof(Disk2RequestHeader, transactionId) == 16 && offsetof(Disk2RequestHeader, scratch) == 20);

struct Disk2InterfaceCapabilitiesRequest {
    Disk2RequestHeader header;
    UINT32 requestSize;
    UINT32 slotCount;
    UINT32 adapterCount;
    abi_u64 capabilitiesBitmap;
    UINT32 maxSGLLength;
    UINT32 defaultTimeout;
};
static_assert(sizeof(Disk2InterfaceCapabilitiesRequest) == 64 &&
              offsetof(Disk2InterfaceCapabilitiesRequest, requestSize) == 36 &&
              offsetof(Disk2InterfaceCapabilitiesRequest, slotCount) == 40 &&
              offsetof(Disk2InterfaceCapabilitiesRequest, adapterCount) == 44 &&
              offsetof(Disk2InterfaceCapabilitiesRequest, capabilitiesBitmap) == 48 &&
              offsetof(Disk2InterfaceCapabilitiesRequest, maxSGLLength) == 56 &&
              offsetof(Disk2InterfaceCapabilitiesRequest, defaultTimeout) == 60);

// The identity strings are packed, each terminated, into the caller's
// buffer; each pointer is set to where its string starts.
struct Disk2DiskCapabilitesRequest {
    Disk2RequestHeader header;
    UINT32 slot;
    UINT32 requestSize;
    UINT32 bufferSize;
    char* bufferPtr;
    abi_u64 size; // capacity in drive sectors
    char* vendorId;
    char* productId;
    char* driveType;
    char* fwRevision;
    char* serialNumber;
    char* wwName;
    UINT16 rotationalSpeed;
    UINT16 padding;
    UINT32 validAttributes;
};
static_assert(sizeof(void*) == 4, "the records carry 32-bit addresses");
static_assert(
    sizeof(Disk2DiskCapabilitesRequest) == 92 && offsetof(Disk2DiskCapabilitesRequest, slot) == 36 &&
    offsetof(Disk2DiskCapabilitesRequest, requestSize) == 40 &&
    offsetof(Disk2DiskCapabilitesRequest, bufferSize) == 44 && offsetof(Disk2DiskCapabilitesRequest, bufferPtr) == 48 &&
    offsetof(Disk2DiskCapabilitesRequest, size) == 52 && offsetof(Disk2DiskCapabilitesRequest, vendorId) == 60 &&
    offsetof(Disk2DiskCapabilitesRequest, productId) == 64 && offsetof(Disk2DiskCapabilitesRequest, driveType) == 68 &&
    offsetof(Disk2DiskCapabilitesRequest, fwRevision) == 72 &&
    offsetof(Disk2DiskCapabilitesRequest, serialNumber) == 76 && offsetof(Disk2DiskCapabilitesRequest, wwName) == 80 &&
    offsetof(Disk2DiskCapabilitesRequest, rotationalSpeed) == 84 &&
    offsetof(Disk2DiskCapabilitesRequest, validAttributes) == 88);

// A transfer's list: the element count, then the elements.
struct Disk2Sgl {
    UINT32 count;
    DiskSglElement elements[1]; // `count` in all
};
static_assert(offsetof(Disk2Sgl, elements) == 4);

struct Disk2TransferRequest {
    Disk2RequestHeader header;
    UINT32 slot;
    UINT32 lengthInLba; // 512-byte units
    abi_u64 startLba;
    Disk2Sgl* sgl;
};
static_assert(sizeof(Disk2TransferRequest) == 56 && offsetof(Disk2TransferRequest, slot) == 36 &&
              offsetof(Disk2TransferRequest, lengthInLba) == 40 && offsetof(Disk2TransferRequest, startLba) == 44 &&
              offsetof(Disk2TransferRequest, sgl) == 52);

struct Disk2FreeRequest {
    Disk2RequestHeader header;
    UINT32 slot;
    UINT32 lengthInLba; // drive sectors
    abi_u64 startLba;
};
static_assert(sizeof(Disk2FreeRequest) == 52 && offsetof(Disk2FreeRequest, slot) == 36 &&
              offsetof(Disk2FreeRequest, lengthInLba) == 40 && offsetof(Disk2FreeRequest, startLba) == 44);

struct Disk2Attribute {
    abi_i64 value;
    int valid;
};
static_assert(sizeof(Disk2Attribute) == 12 && offsetof(Disk2Attribute, valid) == 8);

struct Disk2DriveStatusRequest {
    Disk2RequestHeader header;
    UINT32 slot;
    UINT32 supportedAttributes; // bit i: attribute id i can be monitored
    Disk2Attribute attributes[kDisk2AttributeCount];
};
static_assert(sizeof(Disk2DriveStatusRequest) == 428 && offsetof(Disk2DriveStatusRequest, slot) == 36 &&
              offsetof(Disk2DriveStatusRequest, supportedAttributes) == 40 &&
              offsetof(Disk2DriveStatusRequest, attributes) == 44);

struct Disk2InsertStatusRequest {
    Disk2RequestHeader header;
    UINT32 slot;
    UINT32 reserved; // returned as 0
};
static_assert(sizeof(Disk2InsertStatusRequest) == 44 && offsetof(Disk2InsertStatusRequest, slot) == 36 &&
              offsetof(Disk2InsertStatusRequest, reserved) == 40);

struct Disk2FirmwareUpdateRequest {
    Disk2RequestHeader header;
    UINT32 slot;
    UINT32 sizeInBytes;
    Disk2Sgl* sgl;
};
static_assert(sizeof(Disk2FirmwareUpdateRequest) == 48 && offsetof(Disk2FirmwareUpdateRequest, slot) == 36 &&
              offsetof(Disk2FirmwareUpdateRequest, sizeInBytes) == 40 &&
              offsetof(Disk2FirmwareUpdateRequest, sgl) == 44);

} // namespace zelko::abi
