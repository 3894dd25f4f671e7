#include "kernel/disk/diskVx2.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/base/oxaPrintf.h"
#include "kernel/base/rtpMemory.h"
#include "kernel/disk/diskAtaCommands.h"
#include "kernel/disk/diskDataCommands.h"
#include "kernel/disk/diskModel.h"
#include "kernel/disk/diskNames.h"
#include "kernel/disk/diskProcessSgl.h"
#include "kernel/disk/diskRequest.h"
#include "platform/vx/iosLib.h"

using namespace zelko::abi;

namespace {

// The largest piece one free command takes, in drive sectors.
constexpr UINT64 kFreePieceMax = 0xFFFFFFFF;
// Freeing a whole drive starts with this fraction of its capacity.
constexpr UINT64 kFreeDiskFirstPassDivisor = 1024;

void setStatus(Disk2RequestHeader* header, DiskInterfaceReturnCode status) { header->status.base = UINT16(status); }

int traceOf(const Disk2RequestHeader* header) { return (header->command.flags & DISK_COMMAND_FLAG_DEBUG_TRACE) != 0; }

bool transferRequested(const Disk2RequestHeader* header)
{
    return (header->command.flags & DISK_COMMAND_FLAG_OXA_SGL) != 0;
}

// The process's request: the whole body must be its to read and write.
template <typename Request>
Request* requestBody(Disk2RequestHeader* header, size_t bytes = sizeof(Request))
{
    return rtpMemAccessible(header, bytes, kRtpMemWritable) ? reinterpret_cast<Request*>(header) : nullptr;
}

bool slotHoldsDrive(UINT32 slot) { return slot < deviceSlotTotalCount && diskCheckDrivePresent(slot); }

// The request's body when the process can hand it over and it names a slot
// holding a drive; null otherwise, with the request's status set.
template <typename Request>
Request* driveRequestBody(Disk2RequestHeader* header, size_t bytes = sizeof(Request))
{
    auto* request = requestBody<Request>(header, bytes);
    if (request == nullptr) {
        setStatus(header, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
        return nullptr;
    }
    if (!slotHoldsDrive(request->slot)) {
        setStatus(header, DISK_ERROR_DISK_NOT_PRESENT);
        return nullptr;
    }
    return request;
}

const DiskDriveConfiguration* driveConfigOf(UINT32 slot)
{
    DiskDriveInformationStructure* info = diskGetDriveInfo(slot, 0);
    return info != nullptr ? &info->driveConfig : nullptr;
}

// --- Interface capabilities ---

void diskGetInterfaceCapabilities(DiskVx2DeviceStructure* driver, Disk2RequestHeader* header)
{
    constexpr size_t kRequestSizeEnd = offsetof(Disk2InterfaceCapabilitiesRequest, requestSize) + 4;
    auto* request = requestBody<Disk2InterfaceCapabilitiesRequest>(header, kRequestSizeEnd);
    if (request == nullptr) {
        setStatus(header, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
        return;
    }
    UINT32 given = request->requestSize;
    request->requestSize = sizeof(Disk2InterfaceCapabilitiesRequest);
    if (given < sizeof(Disk2InterfaceCapabilitiesRequest)) {
        OxaPrintf("%s: Buffer is too small.  request size: %d  sizeof(Disk2InterfaceCapabilitiesRequest): %d\n",
                  __func__, int(given), int(sizeof(Disk2InterfaceCapabilitiesRequest)));
        setStatus(header, DISK_ERROR_COMMAND_BAD_PARAMS);
        return;
    }
    if (requestBody<Disk2InterfaceCapabilitiesRequest>(header) == nullptr) {
        setStatus(header, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
        return;
    }
    request->slotCount = *driver->slotCount;
    request->adapterCount = *driver->adapterCount;
    request->capabilitiesBitmap = driver->capabilitiesBitmap;
    request->maxSGLLength = driver->maxSGLLength;
    request->defaultTimeout = driver->defaultTimeout;
    setStatus(header, DISK_OK);
}

// --- Drive capabilities ---

// Packs one terminated string into the caller's buffer while it has room;
// every byte is counted, so the count says the room needed.
class VariableStringPacker {
public:
    VariableStringPacker(char* buffer, UINT32 size) : mBuffer(buffer), mSize(size) {}

    char* diskProcessVariableString(const char* text, size_t fieldSize)
    {
        char* start = mBuffer + mCount;
        size_t length = strnlen(text, fieldSize);
        for (size_t i = 0; i <= length; ++i, ++mCount) {
            if (mCount < mSize) {
                mBuffer[mCount] = i < length ? text[i] : '\0';
            }
        }
        return start;
    }

    UINT32 count() const { return mCount; }

private:
    char* mBuffer;
    UINT32 mSize;
    UINT32 mCount = 0;
};

void packIdentity(Disk2DiskCapabilitesRequest* request, const DiskConfigIdentifyBuffer& identify)
{
    VariableStringPacker packer(request->bufferPtr, request->bufferSize);
    request->vendorId = packer.diskProcessVariableString(identify.vendorId, sizeof(identify.vendorId));
    request->productId = packer.diskProcessVariableString(identify.productId, sizeof(identify.productId));
    request->driveType = packer.diskProcessVariableString(identify.driveType, sizeof(identify.driveType));
    request->fwRevision = packer.diskProcessVariableString(identify.fwRevision, sizeof(identify.fwRevision));
    request->serialNumber = packer.diskProcessVariableString(identify.serialNumber, sizeof(identify.serialNumber));
    request->wwName = packer.diskProcessVariableString(identify.wwName, sizeof(identify.wwName));
    if (packer.count() > request->bufferSize) {
        OxaPrintf("%s: Buffer was too small.  request size: %d  bytescopied: %d\n", "diskGetDriveCapabilities",
                  int(request->bufferSize), int(packer.count()));
        request->bufferSize = packer.count();
        setStatus(&request->header, DISK_ERROR_COMMAND_BAD_PARAMS);
        return;
    }
    setStatus(&request->header, DISK_OK);
}

void diskGetDriveCapabilities(Disk2RequestHeader* header)
{
    constexpr size_t kRequestSizeEnd = offsetof(Disk2DiskCapabilitesRequest, requestSize) + 4;
    auto* request = driveRequestBody<Disk2DiskCapabilitesRequest>(header, kRequestSizeEnd);
    if (request == nullptr) {
        return;
    }
    UINT32 given = request->requestSize;
    request->requestSize = sizeof(Disk2DiskCapabilitesRequest);
    if (given < sizeof(Disk2DiskCapabilitesRequest)) {
        OxaPrintf("%s: Buffer is too small.  request size: %d  sizeof(Disk2DiskCapabilitesRequest): %d\n", __func__,
                  int(given), int(sizeof(Disk2DiskCapabilitesRequest)));
        setStatus(header, DISK_ERROR_COMMAND_BAD_PARAMS);
        return;
    }
    if (requestBody<Disk2DiskCapabilitesRequest>(header) == nullptr ||
        !rtpMemAccessible(request->bufferPtr, request->bufferSize, kRtpMemWritable)) {
        setStatus(header, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
        return;
    }
    const DiskDriveConfiguration* config = driveConfigOf(request->slot);
    request->size = config->capacity;
    request->rotationalSpeed = config->rpm;
    packIdentity(request, config->identify);
}

// --- Read and write ---

// The process's list in a kernel copy, checked for a transfer of
// `lengthInLba` units; false, with the request's status set, when it is bad.
bool takeInSgl(Disk2RequestHeader* header, const Disk2Sgl* sgl, UINT32 lengthInLba, int bufferAccess,
               std::vector<DiskSglElement>& list)
{
    UINT32 count = 0;
    if (!rtpMemTakeIn(&sgl->count, count)) {
        setStatus(header, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
        return false;
    }
    DiskInterfaceReturnCode checked = diskTakeInProcessSgl(sgl->elements, count, lengthInLba, bufferAccess, list);
    if (checked != DISK_OK) {
        setStatus(header, checked);
        return false;
    }
    return true;
}

using SlotTransfer = DiskInterfaceReturnCode (*)(UINT32, UINT64, UINT32, UINT32, DiskSglElement*, UINT32, int,
                                                 DiskQueueId, DiskIOSeqno);

void diskTransfer(Disk2RequestHeader* header, SlotTransfer transfer, int bufferAccess)
{
    auto* request = driveRequestBody<Disk2TransferRequest>(header);
    if (request == nullptr) {
        return;
    }
    if (!transferRequested(header)) {
        return;
    }
    std::vector<DiskSglElement> list;
    if (!takeInSgl(header, request->sgl, request->lengthInLba, bufferAccess, list)) {
        return;
    }
    setStatus(header, transfer(request->slot, request->startLba, request->lengthInLba, UINT32(list.size()), list.data(),
                               header->transactionId, traceOf(header), DISK_QUEUE_ID_UNSPECIFIED, 0));
}

void diskRead(Disk2RequestHeader* header) { diskTransfer(header, diskReadDataBySlot, kRtpMemWritable); }

void diskWrite(Disk2RequestHeader* header) { diskTransfer(header, diskWriteDataBySlot, kRtpMemReadable); }

// --- Freeing blocks ---

void diskFreeBlocks(Disk2RequestHeader* header)
{
    auto* request = driveRequestBody<Disk2FreeRequest>(header);
    if (request == nullptr) {
        return;
    }
    setStatus(header, diskFreeLbaBySlot(request->slot, request->startLba, request->lengthInLba,
                                        driveConfigOf(request->slot), traceOf(header)));
}

// Frees [0, length) in pieces one command can take; the first failure ends it.
DiskInterfaceReturnCode freeFromStart(UINT32 slot, UINT64 length, const DiskDriveConfiguration* config, int trace)
{
    for (UINT64 start = 0; start < length;) {
        UINT64 piece = length - start < kFreePieceMax ? length - start : kFreePieceMax;
        DiskInterfaceReturnCode result = diskFreeLbaBySlot(slot, start, UINT32(piece), config, trace);
        if (result != DISK_OK) {
            OxaPrintf("%s: Transaction failed with return value %s(0x%04X)\n", "diskFreeAllBlocks",
                      getDiskReturnStatusAsString(result), unsigned(result));
            return result;
        }
        start += piece;
    }
    return DISK_OK;
}

// Passes of growing length from LBA 0, each double the last, so that the
// start of the drive is freed first.
void diskFreeAllBlocks(Disk2RequestHeader* header)
{
    auto* request = driveRequestBody<Disk2FreeRequest>(header);
    if (request == nullptr) {
        return;
    }
    const DiskDriveConfiguration* config = driveConfigOf(request->slot);
    UINT64 capacity = config->capacity;
    UINT64 chunk = capacity / kFreeDiskFirstPassDivisor;
    DiskInterfaceReturnCode result = DISK_OK;
    for (UINT64 length = chunk; chunk != 0; length *= 2) {
        result = freeFromStart(request->slot, length, config, traceOf(header));
        if (length > capacity / 2) {
            break; // the next pass would pass the capacity (or wrap)
        }
    }
    setStatus(header, result);
}

// --- Drive status and insertion status ---

void zeroAttributes(Disk2DriveStatusRequest* request) { memset(request->attributes, 0, sizeof(request->attributes)); }

void diskGetDriveStatus(Disk2RequestHeader* header)
{
    auto* request = requestBody<Disk2DriveStatusRequest>(header);
    if (request == nullptr) {
        setStatus(header, DISK_ERROR_COMMAND_BAD_BUFFER_ADDRESS);
        return;
    }
    if (!slotHoldsDrive(request->slot)) {
        zeroAttributes(request);
        setStatus(header, DISK_ERROR_DISK_NOT_PRESENT);
        return;
    }
    const DiskDriveConfiguration* config = driveConfigOf(request->slot);
    request->supportedAttributes = config->ataSmart | config->scsiSense;
    for (UINT32 id = 0; id < kDisk2AttributeCount; ++id) {
        DiskAttributeValue value{};
        if (diskGetAttributeValueBySlot(request->slot, id, &value, traceOf(header), 1) == DISK_ERROR_DISK_NOT_PRESENT) {
            zeroAttributes(request);
            setStatus(header, DISK_ERROR_DISK_NOT_PRESENT);
            return;
        }
        request->attributes[id].value = value.value;
        request->attributes[id].valid = value.valid;
    }
    setStatus(header, DISK_OK);
}

void diskGetDriveInsertStatus(Disk2RequestHeader* header)
{
    auto* request = driveRequestBody<Disk2InsertStatusRequest>(header);
    if (request == nullptr) {
        return;
    }
    request->reserved = 0;
    bool issue = (diskGetDiskAttributes(request->slot) & DISK_ATTRIB_CAPABLE_INSERT_ISSUE) != 0;
    setStatus(header, issue ? DISK_ERROR_DISK_START_FAILED : DISK_OK);
}

void dispatch(DiskVx2DeviceStructure* driver, Disk2RequestHeader* header)
{
    switch (header->command.base) {
    case DISK_2_GET_INTERFACE_CAPABILITIES_CMD:
        return diskGetInterfaceCapabilities(driver, header);
    case DISK_2_GET_DRIVE_INSERT_STATUS_CMD:
        return diskGetDriveInsertStatus(header);
    case DISK_2_READ_CMD:
        return diskRead(header);
    case DISK_2_WRITE_CMD:
        return diskWrite(header);
    case DISK_2_FREE_BLOCKS_CMD:
        return diskFreeBlocks(header);
    case DISK_2_FREE_DISK_CMD:
        return diskFreeAllBlocks(header);
    case DISK_2_GET_DRIVE_CAPABILITIES_CMD:
        return diskGetDriveCapabilities(header);
    case DISK_2_GET_DRIVE_STATUS_CMD:
        return diskGetDriveStatus(header);
    default:
        return; // known by name only
    }
}

// --- Start-up ---

DiskVx2DeviceStructure* allocateDevice()
{
    auto* device = static_cast<DiskVx2DeviceStructure*>(calloc(1, sizeof(DiskVx2DeviceStructure)));
    if (device == nullptr) {
        return nullptr;
    }
    device->slotTable = diskSlotTable;
    device->adapterTable = diskAdapterTable;
    device->adapterCount = &diskAdapterTotalCount;
    device->slotCount = &diskSlotTotalCount;
    device->capabilitiesBitmap = 0;
    device->maxSGLLength = kDiskVx2MaxSglLength;
    device->defaultTimeout = kDiskVx2DefaultTimeout;
    return device;
}

bool giveDeviceRecord(UINT32 slot)
{
    diskSlotTable[slot].device = diskInitDeviceHeader(slot);
    return diskSlotTable[slot].device != nullptr;
}

bool giveSlotsDeviceRecords()
{
    for (UINT32 slot = 0; slot < deviceSlotTotalCount; ++slot) {
        if (diskSlotTable[slot].device == nullptr && !giveDeviceRecord(slot)) {
            OxaPrintf("%s: Failed to allocate device header for slot %u\n", "diskVx2InterfaceInitialise", slot);
            return false;
        }
    }
    return true;
}

void registerSlotsWithAdapters()
{
    for (UINT32 slot = 0; slot < diskSlotTotalCount; ++slot) {
        DiskSlotData& data = diskSlotTable[slot];
        if (data.initialised != 0 || data.instanceIndex >= diskAdapterTotalCount) {
            continue;
        }
        DiskAdapterInstance& adapter = diskAdapterTable[data.instanceIndex];
        data.initialised = adapter.functions->diskControllerRegister(&adapter, &data);
    }
}

bool installDevice(DiskVx2DeviceStructure* device)
{
    int driver = vx::iosDrvInstall(nullptr, nullptr, diskVx2DriverOpen, diskVx2DriverClose, nullptr, nullptr,
                                   diskVx2DriverIoctl);
    if (driver == ERROR) {
        OxaPrintf("%s: iosDrvInstall failed\n", "diskVx2InterfaceInitialise");
        return false;
    }
    registerSlotsWithAdapters();
    if (vx::iosDevAdd(&device->devHdr, kDiskVx2DeviceName, driver) != OK) {
        OxaPrintf("%s: Error - Failed to create driver: %s\n", "diskVx2InterfaceInitialise", kDiskVx2DeviceName);
        return false;
    }
    return true;
}

} // namespace

int diskVx2InterfaceInitialise()
{
    OxaPrintf("%s: Starting Disk Driver Vx2 Initialisation\n", __func__);
    DiskVx2DeviceStructure* device = allocateDevice();
    bool done = false;
    if (device != nullptr) {
        OxaPrintf("%s: Allocated DiskVx2DeviceStructure for '%s' at 0x%08X\n", __func__, kDiskVx2DeviceName,
                  unsigned(uintptr_t(device)));
        done = giveSlotsDeviceRecords() && installDevice(device);
    }
    OxaPrintf("%s: Completed Disk Driver Initialisation: %s\n", __func__, done ? "SUCCESS" : "FAILED");
    return done ? 1 : 0;
}

void* diskVx2DriverOpen(DEV_HDR* device, const char*, int, int) { return device; }

STATUS diskVx2DriverClose(void*) { return 0; }

int diskVx2DriverIoctl(void* device, int, _Vx_ioctl_arg_t request)
{
    auto* header = reinterpret_cast<Disk2RequestHeader*>(request);
    if (!rtpMemAccessible(header, sizeof(*header), kRtpMemWritable)) {
        OxaPrintf("%s: request at 0x%08X is not the caller's\n", __func__, unsigned(request));
        return ERROR;
    }
    int trace = traceOf(header);
    if (trace != 0) {
        OxaPrintf("%s: Entering with driver = 0x%08X; request = 0x%08X\n", __func__, unsigned(uintptr_t(device)),
                  unsigned(request));
    }
    dispatch(static_cast<DiskVx2DeviceStructure*>(device), header);
    if (trace != 0) {
        OxaPrintf("%s: Leaving with status of %s(0x%04X)\n", __func__, getDiskReturnStatusAsString(header->status.base),
                  unsigned(header->status.base));
    }
    return 0;
}

void diskFirmwareUpdate(DiskVx2DeviceStructure*, Disk2FirmwareUpdateRequest* request)
{
    if (!rtpMemAccessible(request, sizeof(*request), kRtpMemWritable)) {
        return;
    }
    UINT32 slot = request->slot;
    if (!slotHoldsDrive(slot)) {
        setStatus(&request->header, DISK_ERROR_DISK_NOT_PRESENT);
        return;
    }
    DiskFlags flags = diskGetDiskFlags(slot);
    if ((flags & (DISK_FLAG_DRIVE_SAS_DRIVE | DISK_FLAG_DRIVE_STP_DRIVE)) != 0) {
        OxaPrintf("%s: DISK_FLAG_DRIVE_SAS_DRIVE/DISK_FLAG_DRIVE_STP_DRIVE not implemented yet!", __func__);
        return;
    }
    if ((flags & DISK_FLAG_DRIVE_SATA_DRIVE) == 0) {
        OxaPrintf("%s: Unknown Drive Type!", __func__);
        return;
    }
    if (!transferRequested(&request->header)) {
        return;
    }
    UINT32 sectors = UINT32((UINT64(request->sizeInBytes) + 511) / 512);
    std::vector<DiskSglElement> list;
    if (!takeInSgl(&request->header, request->sgl, sectors, kRtpMemReadable, list)) {
        return;
    }
    setStatus(&request->header, diskSATADownloadMicrocodeBySlot(slot, request->sizeInBytes, UINT32(list.size()),
                                                                list.data(), traceOf(&request->header)));
}
