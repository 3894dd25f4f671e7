// The process's client of the kernel's "/disk" device, one device for all
// slots: the interface's capabilities, a drive's capabilities and
// identity, its start (insertion) state, its attribute values (temperature,
// SSD life, capability flags) and freeing a block range. Beside it, the
// board facts read from the kernel's named information items: the board
// type, each slot's type and the kernel diagnostics mode.
#pragma once

#include "abi/diskDeviceRecords.h"
#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

using zelko::abi::Disk2DiskCapabilitesRequest;

// The process's copy of a drive status answer: bit n of
// `supportedAttributes` tells that attribute n is present.
struct DiskAttributeTable {
    UINT32 supportedAttributes;
    zelko::abi::Disk2Attribute attributes[zelko::abi::kDisk2AttributeCount];
};
static_assert(sizeof(DiskAttributeTable) == 388);

class DiskInterface {
public:
    // The identity strings "/disk" packs for a drive, each terminated.
    struct DiskConfigIdentifyBuffer {
        char vendorId[41];
        char productId[41];
        char driveType[7];
        char fwRevision[9];
        char serialNumber[21];
        char wwName[18];
    };
    static_assert(sizeof(DiskConfigIdentifyBuffer) == 137);

    static DiskInterface& GetInstance();
    ~DiskInterface();
    DiskInterface(const DiskInterface&) = delete;
    DiskInterface& operator=(const DiskInterface&) = delete;

    // Opens "/disk" and loads the capabilities; DiskError when either fails.
    StatusCode Initialize();
    bool loadInterfaceCapabilities();

    // Each answers the request's DiskInterfaceReturnCode, or 1 when the
    // control call itself failed (the start state: 14).
    UINT32 diskGetCapabilities(UINT32 slot, Disk2DiskCapabilitesRequest& request, DiskConfigIdentifyBuffer& identity);
    UINT32 diskCheckStartState(const UINT32 slot);
    // The table is left alone when the call fails, cleared on a failed
    // request, and filled on DISK_OK.
    UINT32 diskStatus(const UINT32 slot, DiskAttributeTable& table, const UINT16 flags);
    UINT32 freeBlocks(UINT32 slot, UINT64 lba, UINT32 count, UINT16 flags);

    UINT32 SlotCount() const { return slotCount; }
    UINT64 CapabilitiesBitmap() const { return capabilitiesBitmap; }
    UINT32 MaxSGLLength() const { return maxSGLLength; }
    UINT32 DefaultTimeout() const { return defaultTimeout; }

private:
    DiskInterface() = default;
    // The control call's result for a request record.
    int send(void* request);

    int handle = -1;
    UINT32 slotCount = 0;
    UINT64 capabilitiesBitmap = 0;
    UINT32 maxSGLLength = 0;
    UINT32 defaultTimeout = 0;
};

// The board variant the kernel reports; -1 for the call whose read failed,
// 0 for every later one.
UINT32 rtpGetBoardType();
// The type of slot 0 to 5 (1 for most slots); -1 while the types cannot be
// read, asking again at the next call.
UINT32 rtpGetSlotType(unsigned slot);
